// The one audio conversion the render source makes itself: mono 16-bit widened to stereo at
// the same rate, each sample copied into both channels.
#pragma once

#include "core/TaskBlock.h"

namespace zm {

// Each 16-bit sample twice (left, then right). A trailing odd byte is dropped. An empty block
// gives an empty block; an allocation failure gives false.
bool WidenMonoToStereo(const TaskBlock& in, TaskBlock* out) noexcept;

}  // namespace zm
