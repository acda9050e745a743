// Every operation that allocates from the task allocator is run with its first, second, ...
// allocation failing in turn: it returns one of the codes its contract names, leaks nothing
// (the sanitizer build checks), and the object works normally once allocations succeed.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/Record.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/draw/Font.h"
#include "platform/draw/LogFont.h"
#include "platform/io/GlobalMemory.h"
#include "platform/ui/Window.h"
#include "platform/writers/AudioEncoder.h"
#include "runtime/ComPtr.h"
#include "runtime/TestHooks.h"
#include "runtime/Text.h"
#include "tests/support/TempRegistry.h"

using com::ComPtr;

namespace {

// Which allocator the sweep fails: the task allocator, or the global blocks pictures are
// loaded through.
enum class Hook { Task, Global };

// One swept operation. Sweep calls prepare again for each value of n, so state left by one failure
// cannot carry over into the next. Setup done inside prepare runs before the hook is armed, so its
// allocations are not failure points; only those of the returned function are.
struct SweepCase {
    std::string name;
    // Makes a fresh object and returns the operation to sweep; the operation frees what it
    // gets on success.
    std::function<std::function<HRESULT()>()> prepare;
    // S_OK needs no entry: an operation may absorb a failed allocation and still succeed, and
    // Sweep looks a code up here only when it is something else.
    std::set<HRESULT> allowed;  // failure codes the operation may return
    // Selects which hook RunFailing arms. Cases that leave it out sweep the task allocator.
    Hook hook = Hook::Task;
};

// Arms the n-th allocation of the hook to fail; returns whether op reached it.
bool RunFailing(Hook hook, long n, const std::function<HRESULT()>& op, HRESULT* hr) {
    if (hook == Hook::Task) {
        CoTaskMemFailAt(n);
        *hr = op();
        // Read while the hook is still armed. With n = 3, an operation that made three or more
        // allocations reached the failing one; one that made two did not, which tells Sweep that
        // it has passed the last failure point.
        const long made = CoTaskMemAllocCount();
        CoTaskMemFailAt(0);
        return made >= n;
    }
    platform::GlobalAllocFailAt(n);
    *hr = op();
    // A pending value of 0 means the armed failure was used up, so op got as far as block n. It
    // has to be read before the next line, which sets the same hook to 0.
    const bool reached = platform::GlobalAllocFailPending() == 0;
    platform::GlobalAllocFailAt(0);
    return reached;
}

// Runs op with allocation n failing, for n = 1, 2, ... until op no longer reaches the n-th
// allocation; then checks op succeeds on a fresh object. Returns the number of failure points.
int Sweep(const SweepCase& c, std::set<HRESULT>* seen) {
    int points = 0;
    // An operation with three allocations runs with n = 1, 2 and 3 failing, then with n = 4, which
    // is not reached: that pass has to give S_OK, ends the loop and leaves points at 3. The bound
    // keeps the loop finite for an operation that goes on allocating.
    for (long n = 1; n < 10000; ++n) {
        auto op = c.prepare();
        HRESULT hr = E_FAIL;
        if (!RunFailing(c.hook, n, op, &hr)) {
            EXPECT_EQ(S_OK, hr) << "without a failing allocation";
            break;
        }
        // Counted whatever op returned, so a failure that the operation absorbed is a failure
        // point too.
        ++points;
        if (hr != S_OK) {
            seen->insert(hr);
            EXPECT_TRUE(c.allowed.count(hr)) << "allocation " << n << " gave 0x" << std::hex << hr;
        }
        // The same object keeps working once memory is back.
        EXPECT_EQ(S_OK, op()) << "after allocation " << n << " failed";
    }
    return points;
}

template <class I>
ComPtr<I> Make(const CLSID& clsid) {
    // Creation is checked here, outside the sweep: the callers run it in prepare, where no
    // allocation is set to fail.
    ComPtr<I> p;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(clsid, &p));
    return p;
}

// Not const, because the setters take a mutable pointer and data() gives one only on a non-const
// string.
std::u16string g_text = u"Holiday at the lake";

// A string getter of IMediaObject on a class, after its name is set.
SweepCase NameGetter(const char* cls, const CLSID& clsid) {
    // The CLSID is captured by reference and read when prepare runs, long after NameGetter has
    // returned. Pass one of the CLSID constants, not a temporary.
    return {std::string(cls) + ".GetMediaName",
            [&clsid] {
                auto obj = Make<IMediaObject>(clsid);
                obj->SetMediaName(g_text.data());
                // The returned function holds its own reference to the object, which keeps it
                // alive after prepare has returned, through both the failing run and the recovery
                // run.
                return std::function<HRESULT()>([obj] {
                    BSTR s = nullptr;
                    const HRESULT hr = obj->GetMediaName(&s);
                    // Needs no branch on hr: s starts as null, and freeing null does nothing.
                    CoTaskMemFree(s);
                    return hr;
                });
            },
            {MEDIA_E_OUTOFMEMORY}};
}

// Input files and the title's window and face, made once for the whole sweep.
struct Inputs {
    // Declared first because dir and the file paths below are built from it, in order of
    // declaration. It is also destroyed last.
    zmtest::TempRegistry registry;
    std::string dir = registry.Dir().string();
    std::string wav = dir + "/tone.wav", mp3 = dir + "/tone.mp3", bmp = dir + "/still.bmp";
    platform::ScopedSyntheticFont font{"Sweep Face", platform::SyntheticFontSpec{10, 16, 4, {}}};
    platform::HWND owner = platform::CreateWindow();
    void* module = nullptr;

    Inputs() {
        // 4410 stereo frames, a tenth of a second at 44100 Hz. AudioRender asks for the first 0.06
        // s, which stays inside that.
        std::vector<float> tone(4410 * 2);
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.3 * std::sin(i * 0.01));
        platform::WriteWavFile(wav, platform::WavEncoding::Pcm16, 2, 44100, tone);
        platform::WriteMp3File(mp3, 2, 44100, tone);
        std::vector<std::uint8_t> b;
        auto put = [&](std::uint32_t v, int n) {
            // Lowest byte first, as BMP stores its numbers: put(54, 4) appends 36 00 00 00 in
            // hexadecimal.
            for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
        };
        // The 14-byte file header and the 40-byte info header give the pixel offset of 54. The 8 x
        // 8 picture at 3 bytes a pixel adds 192, so the file size is 246. A row is 24 bytes,
        // already a multiple of four, and needs no padding.
        put('B' | ('M' << 8), 2), put(54 + 8 * 8 * 3, 4), put(0, 4), put(54, 4), put(40, 4);
        put(8, 4), put(8, 4), put(1, 2), put(24, 2), put(0, 4), put(8 * 8 * 3, 4), put(0, 4);
        put(0, 4), put(0, 4), put(0, 4);
        for (int i = 0; i < 8 * 8; ++i) put(std::uint32_t(i) * 0x030507u, 3);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a case opens it.
        std::ofstream(bmp, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        // A failed load leaves module null; the test asserts on it before the cases are built.
        module = dlopen(ZM_BUILD_DIR "/lib/libzorvansdk_media.so", RTLD_NOW | RTLD_LOCAL);
    }
    ~Inputs() { platform::DestroyWindow(owner); }
};
// Set by the test before it calls Cases, which takes the addresses of the wav and mp3 paths, and
// read again by the operations as they run. The Inputs object therefore has to outlive the cases.
Inputs* g_inputs = nullptr;

std::u16string Wide(const std::string& s) { return com::Utf8ToUtf16(s); }

// One GetSamples, its atoms released; the code it gave.
HRESULT Pull(IMediaSampleSource* source, double t0, double t1) {
    // Both start as null and are tested apart, so an atom that was delivered is released even when
    // the call as a whole failed or gave just one of the two.
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    const HRESULT hr = source->GetSamples(&image, &audio, t0, t1);
    if (image) image->Release();
    if (audio) audio->Release();
    return hr;
}

// BeginRender, two spans and EndRender of an audio segment on a file.
SweepCase AudioRender(const char* cls, const CLSID& clsid, const std::string* path) {
    return {std::string(cls) + " BeginRender and GetSamples",
            [&clsid, path] {
                auto item = Make<IMediaObject>(clsid);
                std::u16string wide = Wide(*path);
                item->SetMediaFilename(wide.data());
                ComPtr<IMediaSampleSource> source;
                item.As(&source);
                source->SetAudioFormat(1, 22050, 16);
                // The object and its format are set up beforehand, so the failure points are those
                // of BeginRender, the two adjoining spans and EndRender. EndRender is called even
                // after a failure, so that the recovery run can begin a new render on the same
                // object; its own code is not looked at.
                return std::function<HRESULT()>([item, source] {
                    HRESULT hr = source->BeginRender();
                    if (hr == S_OK) hr = Pull(source.get(), 0.0, 0.03);
                    if (hr == S_OK) hr = Pull(source.get(), 0.03, 0.06);
                    source->EndRender();
                    return hr;
                });
            },
            {MEDIA_E_OUTOFMEMORY}};
}

// SaveToDisk of an object, then LoadFromDisk of what it wrote into a fresh one (after the
// header, which the host reads). Objects of a file are given one that exists.
SweepCase Record(const char* cls, const CLSID& clsid,
                 std::function<void(IMediaObject*)> fill = nullptr, bool withFile = false) {
    return {std::string(cls) + " SaveToDisk and LoadFromDisk",
            [&clsid, fill, withFile] {
                // Both objects are made and filled here, unarmed. What gets swept is the saving,
                // the reading back and the final name getter.
                auto item = Make<IMediaObject>(clsid);
                auto copy = Make<IMediaObject>(clsid);
                if (withFile) {
                    std::u16string path = Wide(g_inputs->bmp);
                    item->SetMediaFilename(path.data());
                }
                item->SetMediaName(g_text.data());
                if (fill) fill(item.get());
                return std::function<HRESULT()>([item, copy] {
                    const int fd = ::memfd_create("sweep-record", 0);
                    HRESULT hr = item->SaveToDisk(fd);
                    ::lseek(fd, 0, SEEK_SET);
                    CLSID stored{};
                    // Moves the file position past the header, so LoadFromDisk starts at the
                    // object's own data. Leaving this out would make it read the header as
                    // content.
                    if (hr == S_OK) hr = zm::record::ReadHeader(fd, &stored);
                    if (hr == S_OK) hr = copy->LoadFromDisk(fd);
                    ::close(fd);
                    BSTR name = nullptr;
                    // In the recovery run copy may already hold part of a record from the failed
                    // load, and loading again has to work on it all the same.
                    if (hr == S_OK) hr = copy->GetMediaName(&name);
                    CoTaskMemFree(name);
                    return hr;
                });
            },
            {MEDIA_E_OUTOFMEMORY}};
}

std::function<HRESULT()> StillOp(Hook) {
    auto still = Make<IMediaObject>(CLSID_StillImage);
    ComPtr<IMediaSampleSource> source;
    still.As(&source);
    // Unlike in the audio cases, the file name and format are set inside the operation, so
    // choosing the picture is swept along with drawing it. The first code other than S_OK skips
    // the remaining calls, and what was handed out before it is still released.
    return [still, source] {
        std::u16string path = Wide(g_inputs->bmp);
        HRESULT hr = still->SetMediaFilename(path.data());
        if (hr == S_OK) hr = source->SetImageFormat(16, 12);
        if (hr == S_OK) hr = Pull(source.get(), 0.0, 1.0);
        IUnknown* icon = nullptr;
        if (hr == S_OK) hr = still->GetMediaIcon(&icon);
        if (icon) icon->Release();
        BSTR name = nullptr;
        if (hr == S_OK) hr = still->GetMediaName(&name);
        CoTaskMemFree(name);
        return hr;
    };
}

std::function<HRESULT()> TitleOp() {
    auto title = Make<ITitleImage>(CLSID_TitleImage);
    ComPtr<IMediaSampleSource> source;
    ComPtr<IMediaObject> item;
    title.As(&source);
    title.As(&item);
    title->SetOwner(LONG(g_inputs->owner));
    return [title, source, item] {
        platform::LOGFONTA face{};
        face.lfHeight = -16;
        face.lfWeight = platform::FW_NORMAL;
        // The struct is zeroed and one byte less than the field is copied, so the name stays
        // terminated.
        std::strncpy(face.lfFaceName, "Sweep Face", sizeof face.lfFaceName - 1);
        // The face travels as an integer holding the address of a local, so the local has to stay
        // in scope until the call returns.
        HRESULT hr = title->CreateTitle(31, reinterpret_cast<LONG_PTR>(&face), 0x00FFFFFF,
                                        0x00FF0000, 0, g_text.data());
        if (hr == S_OK) hr = source->SetImageFormat(32, 24);
        if (hr == S_OK) hr = Pull(source.get(), 0.0, 1.0);
        IUnknown* icon = nullptr;
        if (hr == S_OK) hr = item->GetMediaIcon(&icon);
        if (icon) icon->Release();
        return hr;
    };
}

// The module's registration and unregistration in the sweep's own registry.
std::function<HRESULT()> RegistrationOp() {
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(g_inputs->module, "DllRegisterServer"));
    auto unreg = reinterpret_cast<HRESULT (*)()>(dlsym(g_inputs->module, "DllUnregisterServer"));
    return [reg, unreg] {
        // A missing entry point makes no allocation, so the first pass of Sweep is already the
        // clean one, and this E_FAIL then fails its check for S_OK.
        if (!reg || !unreg) return E_FAIL;
        const HRESULT hr = reg();
        // Unregistering after each successful registration lets the next run start without the
        // entries of this one.
        return hr == S_OK ? unreg() : hr;
    };
}

std::vector<SweepCase> Cases() {
    std::vector<SweepCase> cases;
    cases.push_back(NameGetter("MediaObject", CLSID_MediaObject));
    cases.push_back(NameGetter("MovieFile", CLSID_MovieFile));
    cases.push_back(NameGetter("AudioSegment", CLSID_AudioSegment));
    cases.push_back(NameGetter("MPEG3AudioSegment", CLSID_MPEG3AudioSegment));
    cases.push_back(NameGetter("videoFile", CLSID_videoFile));
    cases.push_back({"MovieFile string getters",
                     [] {
                         auto movie = Make<IMovieFile>(CLSID_MovieFile);
                         movie->SetMovieDescription(g_text.data());
                         movie->SetMovieInfo(g_text.data(), g_text.data(), 4);
                         movie->SetCaptureDevice(g_text.data());
                         movie->AddMovieFile(g_text.data(), 300);
                         return std::function<HRESULT()>([movie] {
                             BSTR a = nullptr, b = nullptr, c = nullptr, d = nullptr;
                             int rating = 0, rate = 0;
                             HRESULT hr = movie->GetMovieDescription(&a);
                             if (hr == S_OK) hr = movie->GetMovieInfo(&b, &c, &rating);
                             if (hr == S_OK) hr = movie->GetCaptureDevice(&d);
                             CoTaskMemFree(a);
                             CoTaskMemFree(b);
                             CoTaskMemFree(c);
                             CoTaskMemFree(d);
                             // Comes after the four frees, so strings obtained before the failing
                             // getter are not leaked.
                             if (hr != S_OK) return hr;
                             // The enumeration keeps its position between calls. Starting it over
                             // lets the recovery run find the one file that was added, even when
                             // the failing run had already stepped past it.
                             movie->ResetMovieFilesEnum();
                             BSTR f = nullptr;
                             hr = movie->GetNextMovieFile(&f, &rate);
                             CoTaskMemFree(f);
                             return hr;
                         });
                     },
                     {MEDIA_E_OUTOFMEMORY}});
    cases.push_back({"MediaAtomImage.CreateNewImage and CopySample",
                     [] {
                         auto image = Make<IMediaAtomImage>(CLSID_MediaAtomImage);
                         auto copy = Make<IMediaAtom>(CLSID_MediaAtomImage);
                         return std::function<HRESULT()>([image, copy] {
                             std::vector<std::uint8_t> pixels(64 * 48 * 3, 0x5a);
                             HRESULT hr = image->CreateNewImage(64, 48, 24, pixels.data());
                             if (hr != S_OK) return hr;
                             hr = image->StretchCopyImage(64, 48, 24, pixels.data(), 32, 24, 24);
                             if (hr != S_OK) return hr;
                             return copy->CopySample(image.get());
                         });
                     },
                     {MEDIA_E_OUTOFMEMORY}});
    cases.push_back({"MediaAtomAudio.CreateNewAudioSample and CopySample",
                     [] {
                         auto audio = Make<IMediaAtomAudio>(CLSID_MediaAtomAudio);
                         auto copy = Make<IMediaAtom>(CLSID_MediaAtomAudio);
                         return std::function<HRESULT()>([audio, copy] {
                             HRESULT hr = audio->SetFormat(2, 44100, 16);
                             if (hr != S_OK) return hr;
                             hr = audio->CreateNewAudioSample(0.1, nullptr);
                             if (hr != S_OK) return hr;
                             return copy->CopySample(audio.get());
                         });
                     },
                     {MEDIA_E_OUTOFMEMORY}});
    cases.push_back(AudioRender("AudioSegment", CLSID_AudioSegment, &g_inputs->wav));
    cases.push_back(AudioRender("MPEG3AudioSegment", CLSID_MPEG3AudioSegment, &g_inputs->mp3));
    cases.push_back({"StillImage picture, frame, icon and name",
                     [] { return StillOp(Hook::Task); },
                     {MEDIA_E_OUTOFMEMORY, MEDIA_E_PICTURE, MEDIA_E_NOICON}});
    // The same steps as the case above, swept through the other allocator: the last field is what
    // makes RunFailing arm the global blocks.
    cases.push_back({"StillImage picture loading (global blocks)",
                     [] { return StillOp(Hook::Global); },
                     {MEDIA_E_OUTOFMEMORY, MEDIA_E_PICTURE, MEDIA_E_NOICON},
                     Hook::Global});
    cases.push_back({"TitleImage CreateTitle, frame and icon",
                     TitleOp,
                     {MEDIA_E_OUTOFMEMORY, MEDIA_E_PICTURE, MEDIA_E_NOICON}});
    cases.push_back(Record("AudioSegment", CLSID_AudioSegment, nullptr, true));
    cases.push_back(Record("MPEG3AudioSegment", CLSID_MPEG3AudioSegment, nullptr, true));
    cases.push_back(Record("StillImage", CLSID_StillImage, nullptr, true));
    cases.push_back(Record("videoFile", CLSID_videoFile, nullptr, true));
    // Runs inside prepare, so the allocations made while filling the movie are not swept.
    cases.push_back(Record("MovieFile", CLSID_MovieFile, [](IMediaObject* item) {
        ComPtr<IMovieFile> movie;
        com::QueryTo(item, &movie);
        movie->SetMovieDescription(g_text.data());
        movie->SetMovieInfo(g_text.data(), g_text.data(), 2);
        std::u16string file = Wide(g_inputs->bmp);
        movie->AddMovieFile(file.data(), 300);
    }));
    cases.push_back(Record("TitleImage", CLSID_TitleImage, [](IMediaObject* item) {
        ComPtr<ITitleImage> title;
        com::QueryTo(item, &title);
        platform::LOGFONTA face{};
        face.lfHeight = -16;
        std::strncpy(face.lfFaceName, "Sweep Face", sizeof face.lfFaceName - 1);
        title->CreateTitle(31, reinterpret_cast<LONG_PTR>(&face), 0x00FFFFFF, 0, 0, g_text.data());
    }));
    cases.push_back({"module registration and unregistration",
                     RegistrationOp,
                     {E_OUTOFMEMORY, MEDIA_E_OUTOFMEMORY}});
    return cases;
}

}  // namespace

TEST(AllocationSweep, EveryFailurePointGivesItsCodeAndRecovers) {
    Inputs inputs;
    g_inputs = &inputs;
    ASSERT_NE(nullptr, inputs.module) << dlerror();
    int total = 0;
    std::set<HRESULT> seen;
    // Cases share no objects, but seen collects the codes of them all for the summary line.
    for (const SweepCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const int points = Sweep(c, &seen);
        std::printf("  %-52s %3d failure points\n", c.name.c_str(), points);
        // Guards against a case that passes without testing anything, for instance because its
        // operation no longer uses the hooked allocator.
        EXPECT_GT(points, 0) << "the operation allocates nothing from the task allocator";
        total += points;
    }
    std::string codes;
    for (HRESULT hr : seen) {
        // A space, 0x, eight digits and the terminator take 12 bytes, so 16 are enough.
        char buf[16];
        std::snprintf(buf, sizeof buf, " 0x%08x", static_cast<unsigned>(hr));
        codes += buf;
    }
    // Builds the list once more just for its size, so it has to come before g_inputs is cleared.
    std::printf("allocation sweep: %zu operations, %d failure points, codes:%s\n", Cases().size(),
                total, codes.c_str());
    g_inputs = nullptr;
}
