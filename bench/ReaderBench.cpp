// The media reader: a 60-second 720p H.264 + AAC file read to its end (every frame as 24-bit
// rows, every audio block as 16-bit PCM, the two pulled in time order as a render does),
// against the ffmpeg command line decoding the same file to the same formats.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "ZorvanReader.h"
#include "bench/BenchTable.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace {

constexpr double kSeconds = 60.0;

std::string InputPath() { return bench::WorkDir() + "/in720p.mp4"; }

bool MakeInput() {
    const std::string cmd =
        "ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi "
        "-i sine=frequency=440:sample_rate=48000 -t 60 -c:v libx264 -preset veryfast -g 60 "
        "-c:a aac -ac 2 -y " + InputPath();
    return std::system(cmd.c_str()) == 0;
}

// The reader module beside this program's build: bin/../lib.
com::ComPtr<IMediaReader> NewReader() {
    static void* module = [] {
        char self[PATH_MAX] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
        dir = dir.substr(0, dir.find_last_of('/'));
        return dlopen((dir + "/../lib/libzorvan_reader.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
    com::ComPtr<IMediaReader> reader;
    if (!module) return reader;
    auto get = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(dlsym(module, "DllGetClassObject"));
    com::ComPtr<IClassFactory> factory;
    if (!get || get(CLSID_MediaReader, IID_IClassFactory, factory.put_void()) != S_OK) return reader;
    factory->CreateInstance(nullptr, IID_IMediaReader, reader.put_void());
    return reader;
}

bool ReadToTheEnd() {
    com::ComPtr<IMediaReader> r = NewReader();
    if (!r) return false;
    const std::u16string path = com::Utf8ToUtf16(InputPath());
    BSTR name = SysAllocString(path.c_str());
    const HRESULT opened = r->OpenFile(name);
    SysFreeString(name);
    if (opened != S_OK || r->StartReading() != S_OK) return false;
    double videoAt = 0.0, audioAt = 0.0;
    bool videoDone = false, audioDone = false;
    while (!videoDone || !audioDone) {
        // Whichever stream is behind is read next.
        const int kind = !videoDone && (audioDone || videoAt <= audioAt) ? 1 : 2;
        void* data = nullptr;
        LONG size = 0;
        double start = 0, end = 0;
        const HRESULT hr = r->ReadSample(kind, &data, &size, &start, &end);
        CoTaskMemFree(data);
        if (hr == S_OK) {
            (kind == 1 ? videoAt : audioAt) = end;
        } else if (hr == MakeHr(0xa0010022)) {
            (kind == 1 ? videoDone : audioDone) = true;
        } else if (hr != MakeHr(0xabcdef01)) {
            return false;
        }
    }
    return videoAt > kSeconds - 1 && audioAt > kSeconds - 1;
}

const bench::Register kRow({
    .name = "media reader: 720p H.264 + AAC to BGR24 and s16",
    .mediaSeconds = kSeconds,
    .prepare = MakeInput,
    .ours = ReadToTheEnd,
    .theirs = "ffmpeg -nostdin -v error -i " + InputPath() +
              " -pix_fmt bgr24 -sample_fmt s16 -f null -",
});

}  // namespace
