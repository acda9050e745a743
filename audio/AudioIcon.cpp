// The audio icon picture. The picture service and the module's bitmap resource are not in
// this build yet, so no picture can be made and the getters report it as such.
#include "audio/AudioIcon.h"

#include "core/ResultCodes.h"

namespace zm {

HRESULT MakeAudioIconPicture(com::ComPtr<IUnknown>* field) noexcept {
    if (!field) return E_POINTER;
    field->reset();
    return MEDIA_E_PICTURE;
}

}  // namespace zm
