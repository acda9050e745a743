// Test doubles for the render source: a scripted media reader and a small media object that
// names a file, carries trim points and can stand in as its own sample source.
#pragma once

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanReader.h"
#include "ZorvanShared.h"
#include "core/ResultCodes.h"
#include "runtime/Text.h"

namespace zmtest {

// Reference counting for doubles that live on the test's stack or in a static.
template <class... Bases>
struct StackCounted : Bases... {
    ULONG AddRef() noexcept override { return ++refs; }
    ULONG Release() noexcept override { return --refs; }
    HRESULT GetTypeInfoCount(unsigned int* n) noexcept override {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned int, LCID, ITypeInfo**) noexcept override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, unsigned int, LCID, DISPID*) noexcept override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   unsigned int*) noexcept override {
        return E_NOTIMPL;
    }
    std::atomic<ULONG> refs{1};
};

struct ScriptedSample {
    std::vector<unsigned char> bytes;
    double start = 0.0;
    double end = 0.0;
    HRESULT result = S_OK;  // a non-zero result is returned instead of the sample
};

// A reader whose streams, formats and samples the test sets. After the script of a stream
// runs out, ReadSample answers the end of the stream.
class FakeMediaReader final : public StackCounted<IMediaReader> {
public:
    HRESULT openResult = S_OK;
    HRESULT startResult = S_OK;
    HRESULT stopResult = S_OK;
    HRESULT closeResult = S_OK;
    HRESULT durationResult = S_OK;
    bool hasVideo = true, hasAudio = true;
    int width = 4, height = 2, depth = 24;
    int channels = 2, rate = 44100, bits = 16;
    double duration = 10.0;
    std::deque<ScriptedSample> video, audio;
    // Asked for the next audio sample when the audio script is empty; false ends the stream.
    std::function<bool(ScriptedSample&)> moreAudio;

    // What the render source asked for.
    std::vector<std::string> opened;
    std::vector<double> seeks;
    int starts = 0, stops = 0, closes = 0, videoReads = 0, audioReads = 0;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IMediaReader) {
            *ppv = static_cast<IMediaReader*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT OpenFile(BSTR filename) noexcept override {
        opened.push_back(com::Utf16ToUtf8(filename));
        return openResult;
    }
    HRESULT CloseFile() noexcept override {
        ++closes;
        return closeResult;
    }
    HRESULT StartReading() noexcept override {
        ++starts;
        return startResult;
    }
    HRESULT StopReading() noexcept override {
        ++stops;
        return stopResult;
    }
    HRESULT SeekTo(double position) noexcept override {
        seeks.push_back(position);
        return S_OK;
    }
    HRESULT ReadSample(int kind, void** data, LONG* size, double* start,
                       double* end) noexcept override {
        std::deque<ScriptedSample>& q = kind == 1 ? video : audio;
        (kind == 1 ? videoReads : audioReads)++;
        ScriptedSample s;
        if (!q.empty()) {
            s = std::move(q.front());
            q.pop_front();
        } else if (kind != 1 && moreAudio) {
            if (!moreAudio(s)) return READER_E_ENDOFSTREAM;
        } else {
            return READER_E_ENDOFSTREAM;
        }
        if (s.result != S_OK) return s.result;
        void* block = CoTaskMemAlloc(s.bytes.size());
        if (!s.bytes.empty()) std::memcpy(block, s.bytes.data(), s.bytes.size());
        *data = block;
        *size = LONG(s.bytes.size());
        *start = s.start;
        *end = s.end;
        return S_OK;
    }
    HRESULT GetVideoFormat(int* w, int* h, int* d) noexcept override {
        if (!hasVideo) return READER_E_NOVIDEO;
        *w = width;
        *h = height;
        *d = depth;
        return S_OK;
    }
    HRESULT GetAudioFormat(int* c, int* r, int* b) noexcept override {
        if (!hasAudio) return READER_E_NOAUDIO;
        *c = channels;
        *r = rate;
        *b = bits;
        return S_OK;
    }
    HRESULT GetDuration(double* seconds) noexcept override {
        *seconds = duration;
        return durationResult;
    }
};

// A media object with a file name, a media type, optional trim points and an optional sample
// source of its own (which counts the calls it receives).
class FakeMediaObject final : public StackCounted<IMediaObject, ITrimMedia, IMediaSampleSource> {
public:
    std::u16string filename = u"/nowhere/clip.avi";
    GUID type = IID_IMediaObject;
    bool trims = false;
    double trimIn = 0.0, trimOut = 1.0;
    bool samples = false;
    int beginCalls = 0, sampleCalls = 0, endCalls = 0;

    HRESULT QueryInterface(REFIID riid, void** ppv) noexcept override {
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IMediaObject || riid == IID_IDispatch)
            *ppv = static_cast<IMediaObject*>(this);
        else if (riid == IID_ITrimMedia && trims)
            *ppv = static_cast<ITrimMedia*>(this);
        else if (riid == IID_IMediaSampleSource && samples)
            *ppv = static_cast<IMediaSampleSource*>(this);
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }

    // IMediaObject: only what the render source uses does anything.
    HRESULT GetMediaIcon(IUnknown**) noexcept override { return E_NOTIMPL; }
    HRESULT GetSmallMediaIcon(IUnknown**) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaName(BSTR*) noexcept override { return E_NOTIMPL; }
    HRESULT SetMediaName(BSTR) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaFilename(BSTR* out) noexcept override {
        auto* s = static_cast<OLECHAR*>(CoTaskMemAlloc(2 * filename.size() + 2));
        std::memcpy(s, filename.c_str(), 2 * filename.size() + 2);
        *out = s;
        return S_OK;
    }
    HRESULT SetMediaFilename(BSTR) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaType(GUID* t) noexcept override {
        *t = type;
        return S_OK;
    }
    HRESULT SetMediaType(GUID) noexcept override { return E_NOTIMPL; }
    HRESULT GetMediaInfo(IUnknown**) noexcept override { return S_OK; }
    HRESULT SaveToDisk(int) noexcept override { return S_OK; }
    HRESULT LoadFromDisk(int) noexcept override { return S_OK; }
    HRESULT Delete() noexcept override { return S_OK; }
    HRESULT GetMediaDuration(double*) noexcept override { return S_OK; }
    HRESULT SetSelected(LONG) noexcept override { return S_OK; }

    // ITrimMedia
    HRESULT GetTrimPoints(double* in, double* out) noexcept override {
        *in = trimIn;
        *out = trimOut;
        return S_OK;
    }

    // IMediaSampleSource
    HRESULT GetSamples(IUnknown**, IUnknown**, double, double) noexcept override {
        ++sampleCalls;
        return S_OK;
    }
    HRESULT EndRender() noexcept override {
        ++endCalls;
        return S_OK;
    }
    HRESULT SetImageFormat(int, int) noexcept override { return S_OK; }
    HRESULT SetAudioFormat(int, int, int) noexcept override { return S_OK; }
    HRESULT BeginRender() noexcept override {
        ++beginCalls;
        return S_OK;
    }
    HRESULT GetStreamsAvail(int* s) noexcept override {
        *s = 3;
        return S_OK;
    }
};

}  // namespace zmtest
