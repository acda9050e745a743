// The library's own result codes. Every one has the top bit set.
#pragma once

#include "runtime/Com.h"

inline constexpr HRESULT MEDIA_E_OUTOFMEMORY = MakeHr(0xb0000001);
inline constexpr HRESULT MEDIA_E_CREATEATOM = MakeHr(0xb0000002);
inline constexpr HRESULT MEDIA_E_FILENOTFOUND = MakeHr(0xb0000004);
inline constexpr HRESULT MEDIA_E_CANCELLED = MakeHr(0xb0000006);
inline constexpr HRESULT MEDIA_E_FILEIO = MakeHr(0xb000000a);
inline constexpr HRESULT MEDIA_E_LISTFULL = MakeHr(0xb000000d);
inline constexpr HRESULT MEDIA_E_NOMOREITEMS = MakeHr(0xb000000e);
inline constexpr HRESULT MEDIA_E_NOICON = MakeHr(0xb1000001);
inline constexpr HRESULT MEDIA_E_FONT = MakeHr(0xb1000002);
inline constexpr HRESULT MEDIA_E_PICTURE = MakeHr(0xb1000003);
inline constexpr HRESULT MEDIA_E_WAVEOPEN = MakeHr(0xb3000001);
inline constexpr HRESULT MEDIA_E_WAVEFORMAT = MakeHr(0xb3000002);
inline constexpr HRESULT MEDIA_E_WAVEREAD = MakeHr(0xb3000003);
inline constexpr HRESULT MEDIA_E_AUDIOCONVERT = MakeHr(0xb3000004);
inline constexpr HRESULT MEDIA_E_NOSOURCE = MakeHr(0xa0010019);
inline constexpr HRESULT MEDIA_E_THUMBNAIL = MakeHr(0xa0010020);

// Codes of the media reader component that the library tests for.
inline constexpr HRESULT READER_E_NOAUDIO = MakeHr(0xa0010012);
inline constexpr HRESULT READER_E_NOVIDEO = MakeHr(0xa0010023);
inline constexpr HRESULT READER_E_ENDOFSTREAM = MakeHr(0xa0010022);
inline constexpr HRESULT READER_E_NOSAMPLE = MakeHr(0xabcdef01);

// Stream mask of a sample source.
inline constexpr int SAMPLE_STREAM_IMAGE = 1;
inline constexpr int SAMPLE_STREAM_AUDIO = 2;
