// The media reader module on arbitrary file bytes: open, formats, a few samples of each
// stream, a seek and more samples. Never crashes, never hangs, never leaks a block.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "ZorvanReader.h"
#include "runtime/ComPtr.h"

namespace {

using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);

// The reader module beside this program's build: bin/../lib.
GetClassObjectFn ReaderFactory() {
    // Runs once, on the first call, and the result is kept even if it is null. The module is never
    // closed, so the function pointer stays valid.
    static GetClassObjectFn get = [] {
        char self[PATH_MAX] = {};
        // readlink adds no terminator, so the string is built from the returned length.
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
        // Drops the program's name: /x/bin/tool becomes /x/bin, and the module is looked up in
        // /x/bin/../lib.
        dir = dir.substr(0, dir.find_last_of('/'));
        void* module = dlopen((dir + "/../lib/libzorvan_reader.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        return module ? reinterpret_cast<GetClassObjectFn>(dlsym(module, "DllGetClassObject"))
                      : nullptr;
    }();
    return get;
}

// Reads at most count samples from one stream. The block is freed before the result is checked, so
// a failing call that still handed one out does not leak it; a null pointer is harmless to
// CoTaskMemFree.
void ReadSome(IMediaReader* r, int kind, int count) {
    for (int i = 0; i < count; ++i) {
        void* data = nullptr;
        LONG size = 0;
        double start = 0, end = 0;
        const HRESULT hr = r->ReadSample(kind, &data, &size, &start, &end);
        CoTaskMemFree(data);
        // Two results let the loop go on; any other ends it early.
        if (hr != S_OK && hr != MakeHr(0xabcdef01)) return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    GetClassObjectFn get = ReaderFactory();
    if (!get || size < 1) return 0;
    com::ComPtr<IClassFactory> factory;
    if (get(CLSID_MediaReader, IID_IClassFactory, factory.put_void()) != S_OK) return 0;
    com::ComPtr<IMediaReader> r;
    if (factory->CreateInstance(nullptr, IID_IMediaReader, r.put_void()) != S_OK) return 0;
    // The first byte picks a target from 0 to 3.1: byte 37 gives 5 * 0.1 = 0.5. The file starts at
    // the second byte.
    const double seekTo = (data[0] % 32) * 0.1;
    zmfuzz::MemFile file(data + 1, size - 1);
    if (!file.ok()) return 0;
    // A BSTR carries its length in front of the text, which the plain path buffer lacks. The path
    // names the descriptor held by file, so file must still be alive when it is opened.
    BSTR name = SysAllocString(file.widePath());
    const HRESULT opened = r->OpenFile(name);
    SysFreeString(name);
    if (opened != S_OK) return 0;
    // The format and duration calls are made only to exercise them; their values are not used.
    int a, b, c;
    double d;
    r->GetVideoFormat(&a, &b, &c);
    r->GetAudioFormat(&a, &b, &c);
    r->GetDuration(&d);
    r->StartReading();
    ReadSome(r.get(), 1, 4);
    ReadSome(r.get(), 2, 4);
    r->SeekTo(seekTo);
    ReadSome(r.get(), 1, 3);
    ReadSome(r.get(), 2, 3);
    r->StopReading();
    r->CloseFile();
    return 0;
}
