// Helpers of the audio segment tests: WAV files built byte by byte, segments, atoms.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "ZorvanShared.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/MediaStrings.h"

namespace zmtest {

// A RIFF file written chunk by chunk.
class RiffBuilder {
public:
    // Append methods return the builder itself, so a file reads as one chained expression whose
    // calls stand in file order.
    RiffBuilder& Raw(const std::vector<std::uint8_t>& b) {
        bytes_.insert(bytes_.end(), b.begin(), b.end());
        return *this;
    }
    RiffBuilder& Tag(const char* t) {
        // Exactly four characters are copied and no terminator, so a shorter id needs its trailing
        // space, as in "fmt ".
        bytes_.insert(bytes_.end(), t, t + 4);
        return *this;
    }
    // Stores the low 16 bits, low byte first, whatever the host's byte order; higher bits of v are
    // dropped.
    RiffBuilder& U16(std::uint32_t v) {
        bytes_.push_back(std::uint8_t(v));
        bytes_.push_back(std::uint8_t(v >> 8));
        return *this;
    }
    RiffBuilder& U32(std::uint32_t v) { return U16(v & 0xffff).U16(v >> 16); }
    // A chunk with its header; padded to an even length.
    RiffBuilder& Chunk(const char* id, const std::vector<std::uint8_t>& body) {
        Tag(id).U32(static_cast<std::uint32_t>(body.size())).Raw(body);
        // The pad byte is not counted in the chunk's size: a 3-byte body is recorded as 3 but
        // takes 12 bytes with its header.
        if (body.size() & 1) bytes_.push_back(0);
        return *this;
    }
    // "RIFF" size form, with the size fixed when the file is written.
    RiffBuilder& Form(const char* id, const char* form) {
        // Has to be the first call, because Write puts the size at offset 4 of the whole buffer.
        // The zero stays in the file when fixSize is false.
        Tag(id).U32(0).Tag(form);
        return *this;
    }
    bool Write(const std::string& path, bool fixSize = true) {
        if (fixSize && bytes_.size() >= 8) {
            // The size leaves out the tag and the size field itself: 12 bytes of form, 24 of a
            // plain format chunk and 12 of a data chunk holding 4 bytes make 48, stored as 40.
            const std::uint32_t n = static_cast<std::uint32_t>(bytes_.size() - 8);
            std::memcpy(bytes_.data() + 4, &n, 4);
        }
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        const bool ok =
            bytes_.empty() || std::fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
        // fclose comes first so that the file is closed even after a short write; its own result
        // counts because buffered bytes may only reach the disk there.
        return std::fclose(f) == 0 && ok;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

// Builds the 16-byte format record from the fields exactly as given, without checking that avg and
// align agree with the others.
inline std::vector<std::uint8_t> FmtBody(std::uint16_t tag, std::uint16_t channels,
                                         std::uint32_t rate, std::uint32_t avg, std::uint16_t align,
                                         std::uint16_t bits) {
    std::vector<std::uint8_t> out;
    auto put16 = [&](std::uint32_t v) {
        out.push_back(std::uint8_t(v));
        out.push_back(std::uint8_t(v >> 8));
    };
    put16(tag), put16(channels), put16(rate & 0xffff), put16(rate >> 16), put16(avg & 0xffff),
        put16(avg >> 16), put16(align), put16(bits);
    return out;
}

inline std::vector<std::uint8_t> PcmFmt(std::uint16_t channels, std::uint32_t rate,
                                        std::uint16_t bits) {
    // Bytes per frame: 2 channels of 16 bits give 4, and at 44100 Hz an average of 176400 bytes
    // per second.
    const std::uint16_t align = std::uint16_t(channels * bits / 8);
    return FmtBody(1, channels, rate, rate * align, align, bits);
}

// Bytes that tell their own position: no two neighbouring frames alike.
inline std::vector<std::uint8_t> PositionBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // The shifted terms keep the pattern from repeating every 256 bytes: offset 0 holds 0, offset
    // 256 holds 1.
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t((i * 131u) ^ (i >> 8) ^ (i >> 16));
    return v;
}

inline bool WritePcmWav(const std::string& path, std::uint16_t channels, std::uint32_t rate,
                        std::uint16_t bits, const std::vector<std::uint8_t>& data) {
    return RiffBuilder()
        .Form("RIFF", "WAVE")
        .Chunk("fmt ", PcmFmt(channels, rate, bits))
        .Chunk("data", data)
        .Write(path);
}

template <class I>
com::ComPtr<I> NewObject(REFCLSID clsid) {
    com::ComPtr<I> obj;
    // EXPECT rather than ASSERT, which needs a function returning void; a failure is recorded and
    // the caller carries on.
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(clsid, &obj));
    return obj;
}

inline void SetFilename(IMediaObject* obj, const std::string& path) {
    std::u16string wide = com::Utf8ToUtf16(path);
    EXPECT_EQ(S_OK, obj->SetMediaFilename(wide.data()));
}

// An audio segment of a class with its sample source, on a file when a path is given.
struct SegmentOf {
    com::ComPtr<IMediaObject> object;
    com::ComPtr<IMediaSampleSource> source;
    SegmentOf(REFCLSID clsid, const std::string& path) : object(NewObject<IMediaObject>(clsid)) {
        EXPECT_EQ(S_OK, object.As(&source));
        // With an empty path no filename is set, so a test can name the file later or load a saved
        // record.
        if (!path.empty()) SetFilename(object.get(), path);
    }
};

struct AudioBlock {
    HRESULT hr = E_FAIL;
    com::ComPtr<IUnknown> atom;
    std::vector<std::uint8_t> bytes;
    double timeLength = -7.0;
    int channels = 0, rate = 0, bits = 0;
};

// One GetSamples call, with the atom's bytes copied out.
inline AudioBlock Samples(IMediaSampleSource* src, double t0, double t1) {
    AudioBlock b;
    IUnknown* image = nullptr;
    IUnknown* audio = nullptr;
    b.hr = src->GetSamples(&image, &audio, t0, t1);
    EXPECT_EQ(nullptr, image);
    if (b.hr != S_OK) {
        EXPECT_EQ(nullptr, audio);
        return b;
    }
    b.atom = com::ComPtr<IUnknown>::Adopt(audio);
    com::ComPtr<IMediaAtom> atom;
    com::ComPtr<IMediaAtomAudio> audioAtom;
    EXPECT_EQ(S_OK, b.atom.As(&atom));
    EXPECT_EQ(S_OK, b.atom.As(&audioAtom));
    // Here hr is still S_OK, while bytes stays empty and timeLength keeps its negative starting
    // value.
    if (!atom || !audioAtom) return b;
    void* p = nullptr;
    LONG size = 0;
    EXPECT_EQ(S_OK, atom->GetBits(&p, &size, &b.timeLength));
    if (p && size > 0)
        b.bytes.assign(static_cast<std::uint8_t*>(p), static_cast<std::uint8_t*>(p) + size);
    EXPECT_EQ(S_OK, audioAtom->GetFormat(&b.channels, &b.rate, &b.bits));
    return b;
}

// Takes n bytes from offset at, filled with zeros past the end of v: offset 2 of 3 bytes with n =
// 4 gives the last byte and three zeros. The result can thus be compared whole with output that
// ends in silence.
inline std::vector<std::uint8_t> Bytes(const std::vector<std::uint8_t>& v, std::size_t at,
                                       std::size_t n) {
    std::vector<std::uint8_t> out(n, 0);
    for (std::size_t i = 0; i < n && at + i < v.size(); ++i) out[i] = v[at + i];
    return out;
}

}  // namespace zmtest
