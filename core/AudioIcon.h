// The built-in audio icon: bitmap resource 203 of the module, an 80 x 60 24-bit bitmap of a
// musical note that both audio-segment classes show as their large and small icon.
#pragma once

#include "runtime/ComPtr.h"
#include "runtime/Resources.h"

namespace zm {

inline constexpr int kAudioIconBitmapId = 203;
inline constexpr int kAudioIconWidth = 80;
inline constexpr int kAudioIconHeight = 60;

// The resource's bytes: a 40-byte bitmap header, then the rows, bottom row first. Empty when
// the module carries no such resource.
com::ResourceBytes AudioIconBitmap() noexcept;

}  // namespace zm
