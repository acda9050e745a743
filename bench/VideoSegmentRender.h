// What the video-segment benchmarks share: test files made with ffmpeg, the reader module
// registered in a registry of the benchmark's own, and a whole file rendered through a video
// segment in 0.1 s spans at 320 x 240, as a host renders its timeline.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace videobench {

inline constexpr double kSpan = 0.1;

// Where the test file of a length lives in dir.
inline std::string H264Path(const std::string& dir, double seconds) {
    return dir + "/h264-1080p30-" + std::to_string(int(seconds)) + "s.mp4";
}

// A 1920 x 1080, 30 fps H.264 file with AAC sound of the given length in dir, made by ffmpeg
// unless it is there already; empty on failure.
inline std::string MakeH264File(const std::string& dir, double seconds) {
    const std::string path = H264Path(dir, seconds);
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > 0) return path;
    const std::string cmd =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
        "sine=frequency=1000:sample_rate=44100 -t " +
        std::to_string(seconds) +
        " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 60 -c:a aac -f mp4 -y '" + path +
        ".part' && mv '" + path + ".part' '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// The reader module beside this program's build (bin/../lib), registered in dir's registry.
inline bool RegisterReader(const std::string& dir) {
    ::setenv("ZORVAN_REGISTRY", (dir + "/registry.reg").c_str(), 1);
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    const auto module = exe.parent_path().parent_path() / "lib" / "libzorvan_reader.so";
    void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return false;
    auto reg = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllRegisterServer"));
    return reg && reg() == S_OK;
}

// A 20-second 1920 x 1080, 30 fps test picture in dir, coded by the ffmpeg output options
// given, in the file named; empty on failure.
inline std::string MakeVideoFile(const std::string& dir, const std::string& name,
                                 const std::string& options, double seconds) {
    const std::string path = dir + "/" + name;
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) > 0) return path;
    const std::string ext = std::filesystem::path(name).extension().string();
    const std::string cmd =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -f lavfi -i "
        "sine=frequency=1000:sample_rate=44100 -t " +
        std::to_string(seconds) + " " + options + " -y '" + path + ".part" + ext + "' && mv '" +
        path + ".part" + ext + "' '" + path + "'";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

// Renders seconds of the file through a new video segment; false on any failure.
inline bool RenderSegment(const std::string& path, double seconds, int width = 320,
                          int height = 240) {
    com::ComPtr<IVideoSegment> segment;
    if (zm::CreateCatalogueObject(CLSID_VideoSegment, &segment) != S_OK) return false;
    const std::u16string wide = com::Utf8ToUtf16(path);
    if (segment->CreateFromFile(const_cast<BSTR>(wide.c_str())) != S_OK) return false;
    com::ComPtr<IMediaSampleSource> source;
    if (segment.As(&source) != S_OK) return false;
    if (source->SetImageFormat(width, height) != S_OK || source->BeginRender() != S_OK)
        return false;
    const int spans = int(seconds / kSpan + 0.5);
    for (int i = 0; i < spans; ++i) {
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        if (source->GetSamples(&image, &audio, i * kSpan, (i + 1) * kSpan) != S_OK) return false;
        if (image) image->Release();
        if (audio) audio->Release();
    }
    return source->EndRender() == S_OK;
}

// The ffmpeg command line doing the same decoding and scaling of the file's video; threads: the
// decoder's (0: ffmpeg's own choice).
inline std::string FfmpegCommand(const std::string& path, int width = 320, int height = 240,
                                 int threads = 0) {
    const std::string t = threads > 0 ? "-threads " + std::to_string(threads) + " " : "";
    return "ffmpeg -nostdin -v error " + t + "-i '" + path +
           "' -vf fps=10,scale=" + std::to_string(width) + ":" + std::to_string(height) +
           ":flags=neighbor -f rawvideo -pix_fmt bgr24 -y /dev/null";
}

// The ffmpeg command line decoding the file's video alone, the bound of any path through the
// same decoder.
inline std::string DecodeOnlyCommand(const std::string& path, int threads = 0) {
    const std::string t = threads > 0 ? "-threads " + std::to_string(threads) + " " : "";
    return "ffmpeg -nostdin -v error " + t + "-i '" + path + "' -an -f null -";
}

}  // namespace videobench
