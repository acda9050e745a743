// The media reader opening a 1 GB file and telling its duration: an MPEG program stream, whose
// header holds none (the reader reads the time stamps at the end of the file), and an MP4
// with its index at the end, against ffprobe telling the same file's duration.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/BenchTable.h"
#include "bench/ReaderModule.h"

namespace {

constexpr double kClipSeconds = 8.0;
constexpr std::uintmax_t kTargetBytes = std::uintmax_t(1) << 30;

// The inputs take a while to make, so they are kept in the build tree between runs.
std::string CacheDir() { return bench::BuildDir() + "/bench-cache"; }

struct BigFile {
    const char* name;    // of the 1 GB file
    const char* clip;    // the short clip it repeats
    const char* encode;  // ffmpeg output options of the clip
    int repeats = 0;     // clips in the big file, known once it is made
};

BigFile g_ps{"big.vob", "clip.vob",
             "-c:v mpeg2video -b:v 40M -maxrate 40M -bufsize 9M -g 12 -c:a mp2 -b:a 224k -f vob"};
BigFile g_mp4{"big.mp4", "clip.mp4", "-c:v mpeg4 -b:v 40M -g 25 -c:a aac -b:a 160k"};

bool Run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Makes (once) a high-rate clip and the file of about 1 GB that copies it end to end.
bool Make(BigFile* f) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(CacheDir(), ec);
    const std::string clip = CacheDir() + "/" + f->clip;
    const std::string big = CacheDir() + "/" + f->name;
    if (!fs::exists(clip) &&
        !Run("ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi "
             "-i sine=frequency=440:sample_rate=48000 -t " +
             std::to_string(kClipSeconds) + " " + f->encode + " -y " + clip))
        return false;
    const std::uintmax_t clipBytes = fs::file_size(clip, ec);
    if (ec || clipBytes == 0) return false;
    f->repeats = static_cast<int>((kTargetBytes + clipBytes - 1) / clipBytes);
    if (fs::exists(big) && fs::file_size(big, ec) >= kTargetBytes) return true;
    return Run("ffmpeg -nostdin -v error -stream_loop " + std::to_string(f->repeats - 1) + " -i " +
               clip + " -c copy -y " + big);
}

bool OpenAndTellDuration(const BigFile& f) {
    com::ComPtr<IMediaReader> r = bench::NewReader();
    if (!r || bench::OpenReaderFile(r.get(), CacheDir() + "/" + f.name) != S_OK) return false;
    double duration = 0.0;
    const bool ok = r->GetDuration(&duration) == S_OK && duration > (f.repeats - 1) * kClipSeconds;
    r->CloseFile();
    return ok;
}

std::string Ffprobe(const BigFile& f) {
    return "ffprobe -v error -show_entries format=duration -of csv=p=0 " + CacheDir() + "/" +
           f.name + " > /dev/null";
}

const bench::Register kPsRow({
    .name = "media reader: open and duration of a 1 GB MPEG-PS",
    .mediaSeconds = 1.0,
    .prepare = [] { return Make(&g_ps); },
    .ours = [] { return OpenAndTellDuration(g_ps); },
    .theirs = Ffprobe(g_ps),
});

const bench::Register kMp4Row({
    .name = "media reader: open and duration of a 1 GB MP4",
    .mediaSeconds = 1.0,
    .prepare = [] { return Make(&g_mp4); },
    .ours = [] { return OpenAndTellDuration(g_mp4); },
    .theirs = Ffprobe(g_mp4),
});

}  // namespace
