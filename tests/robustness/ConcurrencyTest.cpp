// Eight threads create and render objects of every kind at once, each thread its own objects
// on shared input files: every thread gets exactly what one thread alone gets. The suite is
// also run under ThreadSanitizer (scripts/test), which reports any race on the way.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "host/HostSupport.h"
#include "module/Catalogue.h"
#include "platform/draw/Font.h"
#include "platform/draw/LogFont.h"
#include "platform/picture/Picture.h"
#include "platform/ui/Window.h"
#include "platform/writers/AudioEncoder.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/TempDir.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/TestMedia.h"

using com::ComPtr;

namespace {

// Besides the thread count, this sizes the result vectors and the start barriers. A barrier waits
// for exactly this many arrivals, so the number of threads started has to match it.
constexpr int kThreads = 8;
constexpr char kSyntheticFace[] = "Concurrency Test Face";

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes* out, const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    // A null pointer appends nothing, whatever n says.
    if (b) out->insert(out->end(), b, b + n);
}
// Failed calls on this thread, so a workload that only collects error codes shows.
thread_local int t_failures = 0;

void AppendCode(Bytes* out, HRESULT hr) {
    // Success codes other than S_OK are not counted as failures, but they still go into out, so a
    // thread that gets a different one is noticed in the comparison. The counter belongs to the
    // calling thread and is reset by whoever reads it.
    if (FAILED(hr)) ++t_failures;
    Append(out, &hr, sizeof hr);
}

// The bits of an atom, or a marker when there is none.
void AppendAtom(Bytes* out, IUnknown* atom) {
    ComPtr<IMediaAtom> bits;
    if (!atom || com::QueryTo(atom, &bits) != S_OK) {
        // Keeps a missing atom apart from an empty one, which appends its code, size and length
        // instead.
        out->push_back(0xee);
        return;
    }
    void* p = nullptr;
    LONG size = 0;
    double length = 0;
    AppendCode(out, bits->GetBits(&p, &size, &length));
    Append(out, &size, sizeof size);
    Append(out, &length, sizeof length);
    // The size is signed; the test keeps a zero or negative one from being turned into a huge
    // unsigned length.
    if (size > 0) Append(out, p, std::size_t(size));
}

// GetSamples over a few spans; what they deliver goes into out.
void Render(IMediaSampleSource* source, double t0, double span, int count, Bytes* out) {
    for (int i = 0; i < count; ++i) {
        IUnknown* image = nullptr;
        IUnknown* audio = nullptr;
        // Computed from the index, not by adding up, so rounding does not build up over the spans.
        // With t0 = 0.01 and span = 0.04 the third call covers 0.09 to 0.13.
        const double t = t0 + i * span;
        AppendCode(out, source->GetSamples(&image, &audio, t, t + span));
        // The bits are copied out before the releases below, since they are read through a pointer
        // that the atom hands out.
        AppendAtom(out, image);
        AppendAtom(out, audio);
        if (image) image->Release();
        if (audio) audio->Release();
    }
}

std::u16string Wide(const std::string& s) { return com::Utf8ToUtf16(s); }

// The code of GetMediaIcon and the icon's size.
void AppendIcon(Bytes* out, IMediaObject* item) {
    IUnknown* icon = nullptr;
    AppendCode(out, item->GetMediaIcon(&icon));
    ComPtr<IPicture> picture;
    // QueryTo gives picture a reference of its own, so the icon's reference is released separately
    // at the end, whether or not it is a picture.
    if (icon && com::QueryTo(icon, &picture) == S_OK) {
        OLE_XSIZE_HIMETRIC w = 0;
        OLE_YSIZE_HIMETRIC h = 0;
        picture->get_Width(&w);
        picture->get_Height(&h);
        Append(out, &w, sizeof w);
        Append(out, &h, sizeof h);
    }
    if (icon) icon->Release();
}

// A string getter's code and text; the string is freed.
void AppendString(Bytes* out, const std::function<HRESULT(BSTR*)>& get) {
    BSTR s = nullptr;
    AppendCode(out, get(&s));
    // The length counts UTF-16 units, so it is scaled to bytes; the terminator is left out. A null
    // string leaves just the code in out.
    if (s) Append(out, s, com::Utf16Length(s) * sizeof(OLECHAR));
    CoTaskMemFree(s);
}

// The record an object saves, through an anonymous file.
void AppendRecord(Bytes* out, IMediaObject* item) {
    const int fd = ::memfd_create("zm-record", 0);
    if (fd < 0) return;
    AppendCode(out, item->SaveToDisk(fd));
    // SaveToDisk leaves the file position at the end of what it wrote, which gives the record's
    // length. A failed lseek gives -1 and so an empty record.
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    Bytes record(end > 0 ? std::size_t(end) : 0);
    // Reads from offset 0 without needing a rewind. A short read appends nothing, so a partial
    // record shows up as a difference from the single-thread result.
    if (!record.empty() && ::pread(fd, record.data(), record.size(), 0) == ssize_t(record.size()))
        out->insert(out->end(), record.begin(), record.end());
    ::close(fd);
}

// A 24-bit BMP of w x h whose pixels tell their position.
Bytes PositionBmp(int w, int h) {
    // BMP rows are padded to a multiple of four bytes. For the 37-pixel picture used here, 111
    // bytes become 112, and 21 rows with the 54 header bytes make a file of 2406.
    const std::uint32_t row = (std::uint32_t(w) * 3 + 3) & ~3u;
    Bytes b;
    auto put = [&](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    };
    put('B' | ('M' << 8), 2), put(54 + row * std::uint32_t(h), 4), put(0, 4), put(54, 4);
    put(40, 4), put(std::uint32_t(w), 4), put(std::uint32_t(h), 4), put(1, 2), put(24, 2);
    put(0, 4), put(row * std::uint32_t(h), 4), put(3780, 4), put(3780, 4), put(0, 4), put(0, 4);
    for (int y = 0; y < h; ++y) {
        // put keeps the low 24 bits, so larger products wrap instead of spilling into the next
        // pixel.
        for (int x = 0; x < w; ++x) put(std::uint32_t(x * 7 + y * 13) * 0x010203u, 3);
        // Fills the row up to its stride: one byte at width 37, none at a width such as 40.
        // Without it each following row would be read shifted.
        for (std::uint32_t pad = std::uint32_t(w) * 3; pad < row; ++pad) b.push_back(0);
    }
    return b;
}

// The shared inputs: files written once, the reader module registered, a synthetic face and a
// window for titles to draw on.
class Concurrency : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to exist before the modules register, so that their entries go to the temporary
        // registry. It also owns the directory that dir_ names.
        registry_ = new zmtest::TempRegistry();
        dir_ = new std::string(registry_->Dir().string());
        module_ = dlopen(ZM_BUILD_DIR "/lib/libzorvan_reader.so", RTLD_NOW | RTLD_LOCAL);
        if (module_) {
            auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module_, "DllRegisterServer"));
            // A failed load, a missing entry point and a failed registration all leave the flag
            // false. SetUp asserts on it, which stops each test with a clear message instead of
            // failing deep inside a workload.
            readerRegistered_ = reg && reg() == S_OK;
        }
        // The media module's type library serves the dispatch workload.
        media_ = dlopen(ZM_BUILD_DIR "/lib/libzorvansdk_media.so", RTLD_NOW | RTLD_LOCAL);
        if (media_) {
            auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(media_, "DllRegisterServer"));
            mediaRegistered_ = reg && reg() == S_OK;
        }
        font_ = new platform::ScopedSyntheticFont(kSyntheticFace,
                                                  platform::SyntheticFontSpec{10, 16, 4, {}});
        owner_ = platform::CreateWindow();
    }
    static void TearDownTestSuite() {
        // Nothing uses the shared objects by now, as each test joins its threads before it ends.
        // The registry goes last because the paths of the others lie in its directory.
        platform::DestroyWindow(owner_);
        delete font_;
        delete dir_;
        delete registry_;
        font_ = nullptr, dir_ = nullptr, registry_ = nullptr;
    }

    static std::string File(const std::string& name) { return *dir_ + "/" + name; }

    // Runs before each test of the suite, so the input files are written again each time, with the
    // same contents. That is done before a test starts its threads, which then just read them.
    void SetUp() override {
        // PCM through the converter: the file's 44.1 kHz stereo becomes 22.05 kHz mono.
        std::vector<std::uint8_t> pcm(44100 * 4);
        // One second of 16-bit stereo. The product alone repeats every 256 bytes; the shifted
        // index changes it every 512, so samples taken from the wrong place in the file differ
        // from the right ones.
        for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = std::uint8_t((i * 131u) ^ (i >> 9));
        ASSERT_TRUE(WriteWav(File("tone.wav"), pcm));
        // Half a second at 44100 Hz, with the same value in both channels. The MP3 workload reads
        // 8 spans of 0.05 s, 0.4 s in all, and so stays inside it.
        const std::size_t frames = 22050;
        std::vector<float> tone(frames * 2);
        for (std::size_t i = 0; i < frames; ++i)
            tone[2 * i] = tone[2 * i + 1] = float(0.3 * std::sin(i * 0.05));
        ASSERT_TRUE(platform::WriteMp3File(File("tone.mp3"), 2, 44100, tone));
        const Bytes bmp = PositionBmp(37, 21);
        std::ofstream(File("still.bmp"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()), std::streamsize(bmp.size()));
        zmtest::MediaSpec spec;
        spec.container = "avi";
        spec.video = AV_CODEC_ID_RAWVIDEO;
        spec.audio = AV_CODEC_ID_PCM_S16LE;
        spec.width = 64, spec.height = 48, spec.frames = 12;
        std::string why;
        ASSERT_TRUE(zmtest::WriteTestMedia(File("clip.avi"), spec, &why)) << why;
        ASSERT_TRUE(readerRegistered_) << "the reader module did not register";
        ASSERT_TRUE(mediaRegistered_) << "the media module did not register";
    }

    // Writes a PCM file of 16-bit stereo at 44100 Hz; the header is fixed to that format and the
    // caller's data has to match it.
    static bool WriteWav(const std::string& path, const std::vector<std::uint8_t>& data) {
        Bytes b;
        auto tag = [&](const char* t) { b.insert(b.end(), t, t + 4); };
        auto put = [&](std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
        };
        // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8
        // for the data chunk's header make 36. One second of sound is 176400 bytes, which gives
        // 176436.
        tag("RIFF"), put(std::uint32_t(36 + data.size()), 4), tag("WAVE");
        tag("fmt "), put(16, 4), put(1, 2), put(2, 2), put(44100, 4), put(176400, 4), put(4, 2),
            put(16, 2);
        tag("data"), put(std::uint32_t(data.size()), 4);
        b.insert(b.end(), data.begin(), data.end());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
        return bool(out);
    }

    // Set up once on the main thread and not changed while worker threads run, so the workloads
    // can use them without a lock. They are pointers so that SetUpTestSuite and TearDownTestSuite
    // decide when the objects live and die.
    static zmtest::TempRegistry* registry_;
    static std::string* dir_;
    static void* module_;
    static bool readerRegistered_;
    static void* media_;
    static bool mediaRegistered_;
    static platform::ScopedSyntheticFont* font_;
    static platform::HWND owner_;
};

zmtest::TempRegistry* Concurrency::registry_ = nullptr;
std::string* Concurrency::dir_ = nullptr;
void* Concurrency::module_ = nullptr;
bool Concurrency::readerRegistered_ = false;
void* Concurrency::media_ = nullptr;
bool Concurrency::mediaRegistered_ = false;
platform::ScopedSyntheticFont* Concurrency::font_ = nullptr;
platform::HWND Concurrency::owner_ = 0;

// One kind of work, with a name for messages. The same run function is called from several threads
// at once, so it has to create its own objects, change nothing shared, and return bytes that
// depend on the inputs alone: no addresses, times or thread numbers.
struct Workload {
    const char* name;
    std::function<Bytes()> run;
};

template <class I>
ComPtr<I> Make(const CLSID& clsid) {
    // The code of a failed creation is dropped; the failure shows as an empty pointer. A workload
    // then returns no bytes, which the single-thread pass reports.
    ComPtr<I> p;
    zm::CreateCatalogueObject(clsid, &p);
    return p;
}

// The lambdas keep owner and dir by value, so the list does not depend on the arguments after this
// returns.
std::vector<Workload> Workloads(platform::HWND owner, const std::string& dir) {
    std::vector<Workload> w;
    w.push_back({"media object strings and record", [] {
                     Bytes out;
                     auto item = Make<IMediaObject>(CLSID_MediaObject);
                     if (!item) return out;
                     std::u16string name = u"Harbour at dawn", file = u"/media/harbour.avi";
                     AppendCode(&out, item->SetMediaName(name.data()));
                     AppendCode(&out, item->SetMediaFilename(file.data()));
                     AppendString(&out, [&](BSTR* s) { return item->GetMediaName(s); });
                     AppendString(&out, [&](BSTR* s) { return item->GetMediaFilename(s); });
                     AppendRecord(&out, item.get());
                     return out;
                 }});
    w.push_back({"image and audio atoms", [] {
                     Bytes out;
                     auto image = Make<IMediaAtomImage>(CLSID_MediaAtomImage);
                     auto audio = Make<IMediaAtomAudio>(CLSID_MediaAtomAudio);
                     if (!image || !audio) return out;
                     Bytes pixels(48 * 32 * 3);
                     for (std::size_t i = 0; i < pixels.size(); ++i)
                         pixels[i] = std::uint8_t(i * 7);
                     AppendCode(&out, image->CreateNewImage(48, 32, 24, pixels.data()));
                     AppendCode(&out,
                                image->StretchCopyImage(48, 32, 24, pixels.data(), 20, 30, 24));
                     AppendAtom(&out, image.get());
                     AppendCode(&out, audio->SetFormat(2, 44100, 16));
                     // No sample data is passed, yet AppendAtom takes in the whole buffer, so its
                     // contents have to be the same on each run.
                     AppendCode(&out, audio->CreateNewAudioSample(0.05, nullptr));
                     AppendAtom(&out, audio.get());
                     return out;
                 }});
    w.push_back({"WAV segment", [dir] {
                     Bytes out;
                     auto item = Make<IMediaObject>(CLSID_AudioSegment);
                     ComPtr<IMediaSampleSource> source;
                     if (!item || item.As(&source) != S_OK) return out;
                     std::u16string path = Wide(dir + "/tone.wav");
                     AppendCode(&out, item->SetMediaFilename(path.data()));
                     // Makes the segment convert from 44.1 kHz stereo. A span of 0.07 s is 1543.5
                     // frames at 22050 Hz, so the spans do not all begin on a whole frame, and an
                     // error in carrying the position on would show.
                     AppendCode(&out, source->SetAudioFormat(1, 22050, 16));
                     AppendCode(&out, source->BeginRender());
                     Render(source.get(), 0.0, 0.07, 8, &out);
                     AppendCode(&out, source->EndRender());
                     AppendIcon(&out, item.get());
                     return out;
                 }});
    w.push_back({"MP3 segment", [dir] {
                     Bytes out;
                     auto item = Make<IMediaObject>(CLSID_MPEG3AudioSegment);
                     ComPtr<IMediaSampleSource> source;
                     if (!item || item.As(&source) != S_OK) return out;
                     std::u16string path = Wide(dir + "/tone.mp3");
                     AppendCode(&out, item->SetMediaFilename(path.data()));
                     // Converts upwards, from 44.1 to 48 kHz, where a span of 0.05 s is exactly
                     // 2400 frames.
                     AppendCode(&out, source->SetAudioFormat(2, 48000, 16));
                     AppendCode(&out, source->BeginRender());
                     Render(source.get(), 0.0, 0.05, 8, &out);
                     AppendCode(&out, source->EndRender());
                     return out;
                 }});
    w.push_back({"still image", [dir] {
                     Bytes out;
                     auto item = Make<IMediaObject>(CLSID_StillImage);
                     ComPtr<IMediaSampleSource> source;
                     if (!item || item.As(&source) != S_OK) return out;
                     std::u16string path = Wide(dir + "/still.bmp");
                     AppendCode(&out, item->SetMediaFilename(path.data()));
                     // Neither side matches the 37 x 21 picture, so the pixels have to be scaled.
                     AppendCode(&out, source->SetImageFormat(40, 30));
                     AppendCode(&out, source->BeginRender());
                     Render(source.get(), 0.0, 0.5, 2, &out);
                     AppendCode(&out, source->EndRender());
                     AppendIcon(&out, item.get());
                     AppendRecord(&out, item.get());
                     return out;
                 }});
    // A title on the synthetic face and on installed faces found through the font matcher.
    for (const char* faceName : {kSyntheticFace, "Liberation Serif", "Courier New"}) {
        // The name is kept as a pointer, which is fine for string literals and the constant above;
        // a pointer into a temporary string would dangle by the time the workload runs.
        w.push_back({faceName, [owner, faceName] {
                         Bytes out;
                         auto title = Make<ITitleImage>(CLSID_TitleImage);
                         ComPtr<IMediaSampleSource> source;
                         ComPtr<IMediaObject> item;
                         if (!title || title.As(&source) != S_OK || title.As(&item) != S_OK)
                             return out;
                         platform::LOGFONTA face{};
                         face.lfHeight = -16;
                         face.lfWeight = platform::FW_NORMAL;
                         // The struct starts zeroed and the copy stops one byte short of the
                         // field, so the face name stays terminated.
                         std::strncpy(face.lfFaceName, faceName, sizeof face.lfFaceName - 1);
                         std::u16string text = u"Summer\nat the lake";
                         AppendCode(&out, title->SetOwner(LONG(owner)));
                         AppendCode(&out,
                                    title->CreateTitle(31, reinterpret_cast<LONG_PTR>(&face),
                                                       0x00FFFFFF, 0x00FF0000, 0, text.data()));
                         AppendCode(&out, source->SetImageFormat(64, 48));
                         AppendCode(&out, source->BeginRender());
                         Render(source.get(), 0.0, 1.0, 2, &out);
                         AppendCode(&out, source->EndRender());
                         AppendIcon(&out, item.get());
                         AppendRecord(&out, item.get());
                         return out;
                     }});
    }
    w.push_back({"dispatch through the type library", [] {
                     Bytes out;
                     auto item = Make<IMediaObject>(CLSID_MediaObject);
                     ComPtr<IDispatch> dispatch;
                     if (!item || item.As(&dispatch) != S_OK) return out;
                     std::u16string setName = u"SetMediaName", getName = u"GetMediaName";
                     OLECHAR* names[] = {setName.data(), getName.data()};
                     DISPID set = 0, get = 0;
                     // The ids are looked up by name on each run, so the type library is reached
                     // by several threads at the same time.
                     AppendCode(&out, dispatch->GetIDsOfNames(IID_NULL, &names[0], 1, 0, &set));
                     AppendCode(&out, dispatch->GetIDsOfNames(IID_NULL, &names[1], 1, 0, &get));
                     VARIANT arg;
                     VariantInit(&arg);
                     arg.vt = VT_BSTR;
                     arg.bstrVal = SysAllocString(u"Dispatched name");
                     DISPPARAMS one{&arg, nullptr, 1, 0};
                     AppendCode(&out, dispatch->Invoke(set, IID_NULL, 0, DISPATCH_METHOD, &one,
                                                       nullptr, nullptr, nullptr));
                     // The variant owns the string from SysAllocString, and clearing it frees that
                     // string.
                     VariantClear(&arg);
                     BSTR name = nullptr;
                     VARIANT ref;
                     VariantInit(&ref);
                     // An out parameter goes through a by-reference variant, which points at name
                     // without owning it. That is why name is freed below and ref is not cleared.
                     ref.vt = VT_BSTR | VT_BYREF;
                     ref.pbstrVal = &name;
                     DISPPARAMS byRef{&ref, nullptr, 1, 0};
                     AppendCode(&out, dispatch->Invoke(get, IID_NULL, 0, DISPATCH_METHOD, &byRef,
                                                       nullptr, nullptr, nullptr));
                     if (name) Append(&out, name, com::Utf16Length(name) * sizeof(OLECHAR));
                     CoTaskMemFree(name);
                     return out;
                 }});
    w.push_back({"movie file", [] {
                     Bytes out;
                     auto movie = Make<IMovieFile>(CLSID_MovieFile);
                     ComPtr<IMediaObject> item;
                     if (!movie || movie.As(&item) != S_OK) return out;
                     std::u16string a = u"Trip", b = u"(c) family", c = u"/movies/trip.avi";
                     AppendCode(&out, movie->SetMovieDescription(a.data()));
                     AppendCode(&out, movie->SetMovieInfo(a.data(), b.data(), 3));
                     AppendCode(&out, movie->AddMovieFile(c.data(), 500));
                     AppendCode(&out, movie->SetMovieLength(12.5));
                     AppendString(&out, [&](BSTR* s) { return movie->GetMovieDescription(s); });
                     // Saves the description, info, file entry and length set above, so a mix-up
                     // in them between threads would change the bytes.
                     AppendRecord(&out, item.get());
                     return out;
                 }});
    // Depends on the reader module that SetUpTestSuite registered. The segment delivers picture
    // and sound together, so both formats are set before rendering.
    w.push_back({"video segment through the reader", [dir] {
                     Bytes out;
                     auto segment = Make<IVideoSegment>(CLSID_VideoSegment);
                     ComPtr<IMediaSampleSource> source;
                     if (!segment || segment.As(&source) != S_OK) return out;
                     std::u16string path = Wide(dir + "/clip.avi");
                     AppendCode(&out, segment->CreateFromFile(path.data()));
                     AppendCode(&out, source->SetImageFormat(32, 24));
                     AppendCode(&out, source->SetAudioFormat(2, 22050, 16));
                     AppendCode(&out, source->BeginRender());
                     Render(source.get(), 0.01, 0.04, 8, &out);
                     AppendCode(&out, source->EndRender());
                     return out;
                 }});
    return w;
}

// Every kind at once on eight threads, each thread starting at another kind, gives what each
// kind gives alone.
TEST_F(Concurrency, EightThreadsRenderingEveryKindGetWhatOneThreadGets) {
    const std::vector<Workload> work = Workloads(owner_, *dir_);
    std::vector<Bytes> alone;
    for (const Workload& w : work) {
        // Reset for each kind, so that a failure is reported under the right name. These two
        // checks matter for the threads too: a workload that failed in the same way everywhere
        // would otherwise compare as equal.
        t_failures = 0;
        alone.push_back(w.run());
        EXPECT_FALSE(alone.back().empty()) << w.name;
        EXPECT_EQ(0, t_failures) << w.name << ": a call failed";
    }

    constexpr int kRounds = 3;
    // Sized before the threads start and not resized afterwards. Each thread appends to its own
    // element, so no lock is needed.
    std::vector<std::vector<Bytes>> got(kThreads);
    // Holds the threads until all eight have arrived, so that they overlap from the first workload
    // on, even if some were slow to start.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round)
                for (std::size_t k = 0; k < work.size(); ++k)
                    got[t].push_back(work[(k + std::size_t(t)) % work.size()].run());
        });
    for (std::thread& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t)
        for (std::size_t i = 0; i < got[t].size(); ++i) {
            // Undoes the rotation used when running. There are 11 kinds, so on thread 3 result 20
            // is step 9 of the second round, and (9 + 3) % 11 gives kind 1.
            const std::size_t k = (i % work.size() + std::size_t(t)) % work.size();
            SCOPED_TRACE(std::string(work[k].name) + ", thread " + std::to_string(t));
            // Compared with == inside EXPECT_TRUE, so a mismatch prints this message and not the
            // whole of both buffers.
            EXPECT_TRUE(got[t][i] == alone[k]) << "differs from the single-thread result";
        }
}

// Objects handed between threads (made on one, rendered on another, released on a third)
// keep their counts and their samples.
TEST_F(Concurrency, ObjectsMadeOnOneThreadRenderAndDieOnOthers) {
    std::vector<ComPtr<IMediaSampleSource>> sources(kThreads);
    std::u16string path = Wide(File("tone.wav"));
    Bytes expected;
    {
        // The reference result comes from an object of its own, rendered on this thread with the
        // same calls and spans that the workers use below.
        auto item = Make<IMediaObject>(CLSID_AudioSegment);
        ComPtr<IMediaSampleSource> source;
        ASSERT_EQ(S_OK, item.As(&source));
        ASSERT_EQ(S_OK, item->SetMediaFilename(path.data()));
        ASSERT_EQ(S_OK, source->BeginRender());
        Render(source.get(), 0.1, 0.1, 4, &expected);
    }
    for (auto& s : sources) {
        auto item = Make<IMediaObject>(CLSID_AudioSegment);
        ASSERT_EQ(S_OK, item->SetMediaFilename(path.data()));
        // item goes out of scope at the end of each turn, so sources holds the reference that
        // keeps the object alive.
        ASSERT_EQ(S_OK, item.As(&s));
    }
    std::vector<Bytes> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread renders its neighbour's object, adding and dropping references to
            // every other object meanwhile.
            IMediaSampleSource* mine = sources[(t + 1) % kThreads].get();
            mine->BeginRender();
            Render(mine, 0.1, 0.1, 4, &got[t]);
            // Over 200 turns t + i passes over each of the eight objects 25 times, the thread's
            // own included. The copy and the query both take and drop references while other
            // threads do the same and an object may still be rendering. The vector itself is just
            // read here.
            for (int i = 0; i < 200; ++i) {
                ComPtr<IMediaSampleSource> other = sources[(t + i) % kThreads];
                ComPtr<IMediaObject> asItem;
                other.As(&asItem);
            }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(got[t] == expected) << "thread " << t;
    // The last references go on other threads, each one once.
    std::vector<std::thread> releasers;
    // The workers have been joined and their references are gone, so clearing the element drops
    // the one left. Each thread writes a different element.
    for (int t = 0; t < kThreads; ++t) releasers.emplace_back([&, t] { sources[t] = nullptr; });
    for (std::thread& th : releasers) th.join();
}

// Outputs opened on eight threads at once each keep their own record of the temporary file a
// signal removes: a signal that ends the process, as Ctrl-C ends a render, leaves none of them
// behind. Run in a child process, which the signal ends.
TEST_F(Concurrency, OutputsOpenedOnSeveralThreadsAreAllRemovedBySignal) {
    // Made before the fork, so the parent knows the directory that the child writes to and can
    // look into it afterwards.
    zmtest::TempDir dir;
    // The forked child has just the calling thread, so it starts its own. It leaves by the signal
    // or by _exit, which keeps it from running the destructors of the test or going on with the
    // parent's tests.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Still in scope when the signal is raised, so their destructors have not run and cannot
        // be what removes the files.
        std::vector<zmhost::PendingOutput> outputs(kThreads);
        std::atomic<int> opened{0};
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                std::string error;
                start.arrive_and_wait();
                if (outputs[t].Create(dir.Path(std::to_string(t) + ".mp4"), false, &error))
                    ++opened;
            });
        for (std::thread& th : threads) th.join();
        // Exit statuses tell the parent what went wrong: 3 when fewer than eight outputs were
        // opened, 4 when the process survived the signal.
        if (opened != kThreads) ::_exit(3);
        ::raise(SIGTERM);
        ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status)
                                     << " (3: an output was not opened; 66: a race report)";
    // The child has to end by the signal that was raised. Another one, such as a crash in the
    // cleanup, would fail here.
    EXPECT_EQ(SIGTERM, WTERMSIG(status));
    std::vector<std::string> left;
    // The child wrote nothing else here, so an entry found now is an output that the signal did
    // not remove.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path("")))
        left.push_back(entry.path().filename().string());
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(left.empty()) << left.size() << " left behind, the first " << left.front();
}

}  // namespace
