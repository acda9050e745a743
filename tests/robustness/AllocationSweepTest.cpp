// Every operation that allocates from the task allocator is run with its first, second, ...
// allocation failing in turn: it returns one of the codes its contract names, leaks nothing
// (the sanitizer build checks), and the object works normally once allocations succeed.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"

using com::ComPtr;

namespace {

struct SweepCase {
    std::string name;
    // Makes a fresh object and returns the operation to sweep; the operation frees what it
    // gets on success.
    std::function<std::function<HRESULT()>()> prepare;
    std::set<HRESULT> allowed;  // failure codes the operation may return
};

// Runs op with allocation n failing, for n = 1, 2, ... until op no longer reaches the n-th
// allocation; then checks op succeeds on a fresh object. Returns the number of failure points.
int Sweep(const SweepCase& c, std::set<HRESULT>* seen) {
    int points = 0;
    for (long n = 1; n < 10000; ++n) {
        auto op = c.prepare();
        CoTaskMemFailAt(n);
        const HRESULT hr = op();
        const long made = CoTaskMemAllocCount();
        CoTaskMemFailAt(0);
        if (made < n) {
            EXPECT_EQ(S_OK, hr) << "without a failing allocation";
            break;
        }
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
    ComPtr<I> p;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(clsid, &p));
    return p;
}

std::u16string g_text = u"Holiday at the lake";

// A string getter of IMediaObject on a class, after its name is set.
SweepCase NameGetter(const char* cls, const CLSID& clsid) {
    return {std::string(cls) + ".GetMediaName",
            [&clsid] {
                auto obj = Make<IMediaObject>(clsid);
                obj->SetMediaName(g_text.data());
                return std::function<HRESULT()>([obj] {
                    BSTR s = nullptr;
                    const HRESULT hr = obj->GetMediaName(&s);
                    CoTaskMemFree(s);
                    return hr;
                });
            },
            {MEDIA_E_OUTOFMEMORY}};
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
                             if (hr != S_OK) return hr;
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
    return cases;
}

}  // namespace

TEST(AllocationSweep, EveryFailurePointGivesItsCodeAndRecovers) {
    int total = 0;
    std::set<HRESULT> seen;
    for (const SweepCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        const int points = Sweep(c, &seen);
        EXPECT_GT(points, 0) << "the operation allocates nothing from the task allocator";
        total += points;
    }
    std::string codes;
    for (HRESULT hr : seen) {
        char buf[16];
        std::snprintf(buf, sizeof buf, " 0x%08x", static_cast<unsigned>(hr));
        codes += buf;
    }
    std::printf("allocation sweep: %zu operations, %d failure points, codes:%s\n", Cases().size(),
                total, codes.c_str());
}
