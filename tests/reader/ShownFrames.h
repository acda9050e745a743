// What the shown-frame tests share: a started reader, every frame ReadSample gives, the render
// source's rule for the frame shown at a time, and the image atom's stretch to compare with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "module/Catalogue.h"
#include "tests/reader/ReaderHarness.h"
#include "tests/support/FfmpegCli.h"

namespace zmtest {

struct PlainFrame {
    std::vector<std::uint8_t> bits;
    double start = 0, end = 0;
};

// A clip the ffmpeg CLI makes at path from the lavfi source with these output options, once:
// false (and why) when it cannot, e.g. for an encoder this ffmpeg lacks.
inline bool MakeCliClip(const std::string& path, const std::string& source,
                        const std::vector<std::string>& options, std::string* why) {
    if (std::filesystem::exists(path)) return true;
    std::vector<std::string> args{"-f", "lavfi", "-i", source};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(path);
    return cli::Ffmpeg(args, why);
}

inline com::ComPtr<IMediaReader> OpenStarted(const std::string& path) {
    com::ComPtr<IMediaReader> r = NewReader();
    if (!r) return r;
    EXPECT_EQ(S_OK, OpenPath(r.get(), path)) << path;
    EXPECT_EQ(S_OK, r->StartReading());
    return r;
}

// Every video frame ReadSample gives (at most `most`), with its times.
inline std::vector<PlainFrame> PlainFrames(IMediaReader* r, int most = 2000) {
    std::vector<PlainFrame> frames;
    for (int i = 0; i < most; ++i) {
        Sample s = ReadNext(r, kVideo);
        if (s.hr != S_OK) {
            EXPECT_EQ(kEnd, s.hr);
            break;
        }
        frames.push_back({std::move(s.bytes), s.start, s.end});
    }
    return frames;
}

// The render source's rule over every frame: the last that starts at or before t, a t within
// 1/16 of a frame (at most 2 ms) before a start counting as on it; the first before it; none
// from the end of the last on. -1: none.
inline int ShownAt(const std::vector<PlainFrame>& frames, double t) {
    int shown = -1;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double tol = std::min((frames[i].end - frames[i].start) / 16.0, 0.002);
        if (shown < 0 || t >= frames[i].start - tol)
            shown = static_cast<int>(i);
        else
            break;
    }
    if (shown >= 0 && static_cast<std::size_t>(shown) + 1 == frames.size() &&
        t >= frames[static_cast<std::size_t>(shown)].end)
        return -1;
    return shown;
}

// The image atom's stretch of a frame of srcW x srcH to width x height.
inline std::vector<std::uint8_t> Stretched(const std::vector<std::uint8_t>& bits, int srcW,
                                           int srcH, int width, int height) {
    com::ComPtr<IMediaAtomImage> atom;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtomImage, &atom));
    EXPECT_EQ(S_OK, atom->StretchCopyImage(srcW, srcH, 24, const_cast<std::uint8_t*>(bits.data()),
                                           width, height, 24));
    com::ComPtr<IMediaAtom> bitsOf;
    EXPECT_EQ(S_OK, atom.As(&bitsOf));
    void* p = nullptr;
    LONG size = 0;
    double len = 0;
    EXPECT_EQ(S_OK, bitsOf->GetBits(&p, &size, &len));
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::vector<std::uint8_t>(b, b + size);
}

}  // namespace zmtest
