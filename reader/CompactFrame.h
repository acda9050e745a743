// The pixels a smaller output picks from a decoded frame, gathered into a compact frame of the
// same pixel format, so that only they are converted. What is gathered is fixed once per
// output size (a CompactPick), and gathering changes nothing else: a pick can be filled from
// several threads at once.
#pragma once

#include <vector>

#include "reader/FFmpeg.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace reader {

// How the pixels are gathered: just the picked columns (kCompactColumns), rows (kCompactRows)
// or both, with the frame's last rows kept after them (kKeepTail: a converter may treat the
// rows at a frame's bottom edge on their own); kPicked: not gathered, the pixels are picked
// from a full conversion.
enum CompactWays : int { kPicked = 0, kCompactColumns = 1, kCompactRows = 2, kKeepTail = 4 };

// A planar format whose samples a compact frame can copy one by one: bytes per sample (1 or 2,
// little-endian), chroma subsampled at most by two either way. 0 when it is not one.
int SampleBytes(const AVPixFmtDescriptor* d) noexcept;

struct CompactPick {
    int way = kPicked;
    int format = -1;  // the frame's pixel format
    int frameWidth = 0, frameHeight = 0;
    int width = 0, height = 0;    // the output's
    std::vector<int> cols, rows;  // the picked places, top-down, in the frame's pixels
    // The compact frame: a block of bw x bh samples per picked place, its size, the rows
    // made of blocks, and the first of the frame's rows kept at its bottom (the frame's height
    // when none are).
    int bw = 1, bh = 1;
    int cw = 0, ch = 0;
    int blockRows = 0;
    int tailFirst = 0;
    std::vector<int> planeColumns[4];  // the source sample of each compact column, per plane

    // Where the output pixel (x, y) lies in the compact frame.
    int RowOf(int y) const noexcept;
    int ColumnOf(int x) const noexcept;
};

// Sets pick up for a frame of this format and size, output size, way and picked places (whose
// values lie within the frame). False for a format a compact frame cannot hold, or on a failed
// allocation.
bool MakeCompactPick(int format, int frameWidth, int frameHeight, int width, int height, int way,
                     const std::vector<int>& cols, const std::vector<int>& rows,
                     CompactPick* pick) noexcept;

// Whether pick was made for frames of this format and size.
bool PickFits(const CompactPick& pick, const AVFrame* frame) noexcept;

// Gathers frame's picked pixels into c, (re)allocating c when its format or size differs.
// Returns 0 or a negative FFmpeg error.
int FillCompactFrame(const AVFrame* frame, const CompactPick& pick, AVFrame* c) noexcept;

}  // namespace reader
