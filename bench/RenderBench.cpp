// The whole render: `zmhost render` of a 20-second project (a 10-second 1080p H.264 clip with
// its sound, a 24-megapixel JPEG still for 5 s, a 5-second title, a 20-second WAV under it all)
// to a 1280 x 720 MP4, against one ffmpeg command that decodes, scales, places and mixes the
// same inputs and encodes them with the movie writer's H.264 preset and rate factor and its AAC
// bit rate. Both are whole processes; the runs alternate, and the load average is printed.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchTable.h"
#include "bench/CameraJpeg.h"
#include "bench/VideoSegmentRender.h"
#include "platform/writers/AudioEncoder.h"
#include "platform/writers/MovieWriter.h"

namespace {

constexpr double kClipSeconds = 10.0, kStillSeconds = 5.0, kTitleSeconds = 5.0;
constexpr double kSeconds = kClipSeconds + kStillSeconds + kTitleSeconds;
constexpr int kRate = 44100;

std::string Dir() { return bench::WorkDir() + "/render"; }
std::string Zmhost() {
    std::error_code ec;
    return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "zmhost").string();
}
std::string Env() { return "ZORVAN_REGISTRY='" + Dir() + "/registry.reg' "; }

void PrintLoad() {
    double load[3] = {};
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("  load average %.2f %.2f %.2f on %ld processors\n", load[0], load[1], load[2],
                ::sysconf(_SC_NPROCESSORS_ONLN));
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null").c_str()) == 0; }

bool MakeProject() {
    std::filesystem::create_directories(Dir());
    const std::string clip = videobench::MakeH264File(Dir(), kClipSeconds);
    if (clip.empty()) return false;
    std::filesystem::rename(clip, Dir() + "/clip.mp4");
    if (!bench::MakeCameraJpeg(Dir() + "/still.jpg")) return false;
    std::vector<float> tone(std::size_t(kSeconds * kRate) * 2);
    for (std::size_t i = 0; i < tone.size() / 2; ++i)
        tone[2 * i] = tone[2 * i + 1] =
            0.3f * float(std::sin(2 * M_PI * 440.0 * double(i) / kRate));
    if (!platform::WriteWavFile(Dir() + "/tone.wav", platform::WavEncoding::Pcm16, 2, kRate, tone))
        return false;
    const std::string z = Env() + "'" + Zmhost() + "' ";
    const std::string p = " '" + Dir() + "/p.zmp' ";
    const bool made = Run(z + "register") && Run(z + "project create" + p) &&
                      Run(z + "project add" + p + "'" + Dir() + "/clip.mp4'") &&
                      Run(z + "project add" + p + "'" + Dir() + "/still.jpg' --length 5") &&
                      Run(z + "project add" + p + "--title 'The End'") &&
                      Run(z + "project add" + p + "'" + Dir() + "/tone.wav' --start 0");
    if (made) PrintLoad();
    return made;
}

bool Ours() {
    return Run(Env() + "'" + Zmhost() + "' render '" + Dir() + "/p.zmp' -o '" + Dir() +
               "/ours.mp4' --size 1280x720 --quiet");
}

// The clip scaled to the frame; the still fitted into a 320 x 240 box, centred on black, decoded
// once and repeated; the title as white bold text on the title's blue; the clip's sound mixed
// with the WAV without scaling, as the timeline mixes.
std::string Theirs() {
    const std::string d = Dir();
    const std::string font = "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf";
    char filters[1024];
    std::snprintf(filters, sizeof filters,
                  "[0:v]fps=25,scale=1280:720,setsar=1[a];"
                  "[1:v]scale=320:-2,pad=1280:720:(ow-iw)/2:(oh-ih)/2,setsar=1,"
                  "loop=loop=%d:size=1[b];"
                  "[2:v]drawtext=fontfile=%s:text='The End':fontcolor=white:fontsize=150:"
                  "x=(w-tw)/2:y=(h-th)/2,setsar=1[c];"
                  "[a][b][c]concat=n=3:v=1:a=0,format=yuv420p[v];"
                  "[0:a][3:a]amix=inputs=2:duration=longest:normalize=0[m]",
                  int(kStillSeconds * 25) - 1, font.c_str());
    return "ffmpeg -nostdin -v error -i " + d + "/clip.mp4 -framerate 25 -i " + d +
           "/still.jpg -f lavfi -i color=c=0x002060:s=1280x720:r=25:d=" +
           std::to_string(int(kTitleSeconds)) + " -i " + d + "/tone.wav -filter_complex \"" +
           filters + "\" -map '[v]' -map '[m]' -c:v libx264 -preset " + platform::kH264Preset +
           " -crf " + std::to_string(platform::kH264Crf) + " -c:a aac -b:a " +
           std::to_string(platform::kAacBitRate / 1000) + "k -t " + std::to_string(int(kSeconds)) +
           " -y " + d + "/theirs.mp4";
}

const bench::Register kRow({
    .name = "zmhost render 20 s project -> 1280x720 MP4",
    .mediaSeconds = kSeconds,
    .prepare = MakeProject,
    .ours = Ours,
    .theirs = Theirs(),
});

}  // namespace
