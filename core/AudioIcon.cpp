// The built-in audio icon.
#include "core/AudioIcon.h"

namespace zm {

com::ResourceBytes AudioIconBitmap() noexcept {
    return com::FindResource(nullptr, com::kResBitmap, kAudioIconBitmapId);
}

}  // namespace zm
