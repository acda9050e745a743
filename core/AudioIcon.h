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

// Makes a new picture of the whole bitmap into an icon field: releases what the field held,
// loads the bitmap and wraps it in a picture that owns it. Each call makes a new picture
// object. MEDIA_E_PICTURE when the bitmap cannot be loaded or wrapped; the field is empty.
HRESULT MakeAudioIconPicture(com::ComPtr<IUnknown>* field) noexcept;

// The icon getter of the audio classes for one icon field: makes the field's picture on the
// first call (a failure is returned and *icon is not written), then hands it out with a new
// reference; later calls hand out the same picture.
HRESULT ReturnAudioIcon(com::ComPtr<IUnknown>* field, IUnknown** icon) noexcept;

}  // namespace zm
