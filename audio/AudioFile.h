// The audio-file class: creatable by class identifier, with no methods and no state.
#pragma once

#include "ZorvanMedia.h"
#include "runtime/Object.h"

namespace zm {

class CAudioFile final : public com::Object<CAudioFile, IAudioFile, com::DispatchVia<IAudioFile>,
                                            IConnectionPointContainer> {};

}  // namespace zm
