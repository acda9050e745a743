// A small host: creates a title, a WAV segment and a plain media object through
// CoCreateInstance, pulls one span of samples from each and prints what it got (the media
// object delivers no samples: it says so). Run `zmhost register` first.
#include <cstdio>
#include <cstring>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/TitleFont.h"
#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"
#include "runtime/Text.h"

// Asks the item for the span [0, 0.1) in 160 x 120 frames and 44100 Hz stereo 16-bit audio.
static void Pull(const char* what, IUnknown* item) {
    com::ComPtr<IMediaSampleSource> source;
    HRESULT hr = item->QueryInterface(IID_IMediaSampleSource, source.put_void());
    if (hr != S_OK || !source) {  // an item that delivers no samples
        std::printf("%s: hr=0x%08X, no samples\n", what, unsigned(hr));
        return;
    }
    source->SetImageFormat(160, 120);
    source->SetAudioFormat(2, 44100, 16);
    hr = source->BeginRender();
    IUnknown *image = nullptr, *audio = nullptr;
    if (hr == S_OK) hr = source->GetSamples(&image, &audio, 0.0, 0.1);
    std::printf("%s: hr=0x%08X", what, unsigned(hr));
    com::ComPtr<IMediaAtomImage> frame;
    int w = 0, h = 0, d = 0;
    if (image && image->QueryInterface(IID_IMediaAtomImage, frame.put_void()) == S_OK &&
        frame->GetImageInfo(&w, &h, &d) == S_OK)
        std::printf(", image %dx%dx%d", w, h, d);
    com::ComPtr<IMediaAtomAudio> block;
    com::ComPtr<IMediaAtom> atom;
    int channels = 0, rate = 0, bits = 0;
    LONG bytes = 0;
    if (audio && audio->QueryInterface(IID_IMediaAtomAudio, block.put_void()) == S_OK &&
        audio->QueryInterface(IID_IMediaAtom, atom.put_void()) == S_OK &&
        block->GetFormat(&channels, &rate, &bits) == S_OK && atom->GetSampleSize(&bytes) == S_OK)
        std::printf(", audio %d ch %d Hz %d bit, %ld bytes", channels, rate, bits, long(bytes));
    std::printf("\n");
    if (image) image->Release();
    if (audio) audio->Release();
    source->EndRender();
}

int main(int argc, char** argv) {
    if (argc != 2) return std::fprintf(stderr, "usage: host_example FILE.wav\n"), 2;
    CoInitialize(nullptr);
    // Titles draw on the screen of a window: the host gives its process a main window.
    const ZM_HWND window = ZmCreateWindow();
    ZmSetMainWindow(window);
    {
        com::ComPtr<ITitleImage> title;
        CoCreateInstance(CLSID_TitleImage, nullptr, CLSCTX_INPROC_SERVER, IID_ITitleImage,
                         title.put_void());
        ZmLogFont font{};
        font.lfHeight = -32;
        std::strcpy(font.lfFaceName, "Arial");
        BSTR text = SysAllocString(u"Hello");
        if (title) title->SetOwner(LONG(window));
        if (title)
            title->CreateTitle(ZM_TITLE_SET_ALL, LONG_PTR(&font), 0xFFFFFF, 0x800000, 0, text);
        SysFreeString(text);
        if (title) Pull("title", title.get());

        com::ComPtr<IMediaObject> wav;
        CoCreateInstance(CLSID_AudioSegment, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                         wav.put_void());
        const std::u16string path = com::Utf8ToUtf16(argv[1]);
        BSTR file = SysAllocString(path.c_str());
        if (wav) wav->SetMediaFilename(file);
        SysFreeString(file);
        if (wav) Pull("WAV segment", wav.get());

        com::ComPtr<IMediaObject> plain;
        CoCreateInstance(CLSID_MediaObject, nullptr, CLSCTX_INPROC_SERVER, IID_IMediaObject,
                         plain.put_void());
        if (plain) Pull("media object", plain.get());
        if (!title || !wav || !plain)
            std::fprintf(stderr, "host_example: the classes are not registered\n");
    }
    ZmDestroyWindow(window);
    CoUninitialize();
    return 0;
}
