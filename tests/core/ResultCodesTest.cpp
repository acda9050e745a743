// The library's result codes: the values hosts test for, each one a failure by the usual test.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/ResultCodes.h"

namespace {

// Checks the library's result codes against a table of name, constant and expected number. Each
// row is tested twice: the constant must have exactly the listed bits, and it must be negative,
// the usual sign of a failed HRESULT.
TEST(ResultCodes, EachCodeHasItsValueAndIsAFailure) {
    struct Row {
        const char* name;
        HRESULT code;
        std::uint32_t value;
    } rows[] = {
        {"OutOfMemory", MEDIA_E_OUTOFMEMORY, 0xb0000001},
        {"CreateAtom", MEDIA_E_CREATEATOM, 0xb0000002},
        {"FileNotFound", MEDIA_E_FILENOTFOUND, 0xb0000004},
        {"Cancelled", MEDIA_E_CANCELLED, 0xb0000006},
        {"FileIo", MEDIA_E_FILEIO, 0xb000000a},
        {"ListFull", MEDIA_E_LISTFULL, 0xb000000d},
        {"NoMoreItems", MEDIA_E_NOMOREITEMS, 0xb000000e},
        {"NoIcon", MEDIA_E_NOICON, 0xb1000001},
        {"Font", MEDIA_E_FONT, 0xb1000002},
        {"Picture", MEDIA_E_PICTURE, 0xb1000003},
        {"WaveOpen", MEDIA_E_WAVEOPEN, 0xb3000001},
        {"WaveFormat", MEDIA_E_WAVEFORMAT, 0xb3000002},
        {"WaveRead", MEDIA_E_WAVEREAD, 0xb3000003},
        {"AudioConvert", MEDIA_E_AUDIOCONVERT, 0xb3000004},
        {"NoSource", MEDIA_E_NOSOURCE, 0xa0010019},
        {"Thumbnail", MEDIA_E_THUMBNAIL, 0xa0010020},
        {"ReaderNoAudio", READER_E_NOAUDIO, 0xa0010012},
        {"ReaderNoVideo", READER_E_NOVIDEO, 0xa0010023},
        {"ReaderEndOfStream", READER_E_ENDOFSTREAM, 0xa0010022},
        {"ReaderNoSample", READER_E_NOSAMPLE, 0xabcdef01},
    };
    for (const Row& row : rows) {
        // The checks below go on after a mismatch, so the trace tells which row each reported
        // failure belongs to.
        SCOPED_TRACE(row.name);
        // Compared as unsigned because the literals, from 0xa0010012 up, have the top bit set.
        EXPECT_EQ(row.value, static_cast<std::uint32_t>(row.code));
        // That top bit makes the signed code negative.
        EXPECT_LT(row.code, 0);
    }
}

}  // namespace
