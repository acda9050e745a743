// The media reader component as the render source uses it: its nine operations in slot order
// after IDispatch's seven. Internal stand-in until the reader module's own description is in
// the tree; the declaration there is the one to keep.
#pragma once

#include "runtime/Com.h"

inline constexpr CLSID CLSID_MediaReader = {
    0x3E1F6C52, 0x7B0A, 0x4D6E, {0x9A, 0x41, 0x2C, 0x5D, 0x8E, 0x13, 0x6F, 0xA7}};
inline constexpr IID IID_IMediaReader = {
    0x5B2D9E40, 0x1C7F, 0x4A83, {0xB6, 0x0E, 0x94, 0x3A, 0x71, 0xD2, 0x58, 0xC1}};

struct IMediaReader : IDispatch {
    virtual HRESULT OpenFile(BSTR filename) noexcept = 0;
    virtual HRESULT CloseFile() noexcept = 0;
    virtual HRESULT StartReading() noexcept = 0;
    virtual HRESULT StopReading() noexcept = 0;
    virtual HRESULT SeekTo(double position) noexcept = 0;
    virtual HRESULT ReadSample(int kind, void** data, LONG* size, double* startTime,
                               double* endTime) noexcept = 0;
    virtual HRESULT GetVideoFormat(int* width, int* height, int* depth) noexcept = 0;
    virtual HRESULT GetAudioFormat(int* channels, int* sampleRate, int* bitsPerSample) noexcept = 0;
    virtual HRESULT GetDuration(double* seconds) noexcept = 0;
};
template <>
struct com::InterfaceInfo<IMediaReader> {
    static constexpr const IID& iid = IID_IMediaReader;
    static constexpr const GUID* libid = nullptr;
    static constexpr bool dual = false;
};
