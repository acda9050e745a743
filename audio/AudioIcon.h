// The audio icon picture both audio segments show.
#pragma once

#include "runtime/ComPtr.h"

namespace zm {

// Releases what field holds and puts a new picture of the audio icon bitmap there.
// MEDIA_E_PICTURE when the bitmap cannot be loaded or the picture cannot be made.
HRESULT MakeAudioIconPicture(com::ComPtr<IUnknown>* field) noexcept;

}  // namespace zm
