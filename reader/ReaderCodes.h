// Result codes of the media reader component: the four its callers test for, and its own
// failures (all with the top bit set).
#pragma once

#include "runtime/Com.h"

namespace reader {

inline constexpr HRESULT READER_E_NOAUDIO = MakeHr(0xa0010012);
inline constexpr HRESULT READER_E_NOVIDEO = MakeHr(0xa0010023);
inline constexpr HRESULT READER_E_ENDOFSTREAM = MakeHr(0xa0010022);
inline constexpr HRESULT READER_E_NOSAMPLE = MakeHr(0xabcdef01);

// The file cannot be opened, is not a media file, or has no stream that can be decoded.
inline constexpr HRESULT READER_E_OPENFAILED = MakeHr(0xa0010001);
// An operation that needs an open file was called while none is open.
inline constexpr HRESULT READER_E_NOTOPEN = MakeHr(0xa0010002);
// ReadSample was called outside StartReading ... StopReading.
inline constexpr HRESULT READER_E_NOTREADING = MakeHr(0xa0010003);
// The decoder or the converter failed in a way that reading on cannot mend.
inline constexpr HRESULT READER_E_DECODE = MakeHr(0xa0010004);

// Stream kinds of ReadSample.
inline constexpr int kKindVideo = 1;
inline constexpr int kKindAudio = 2;

}  // namespace reader
