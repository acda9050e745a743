// The two audio conversions the render source makes itself: mono 16-bit widened to stereo,
// and 16-bit stereo at 22050 Hz doubled to 44100 Hz by repeating each frame.
#pragma once

#include "video/TaskBlock.h"

namespace zm {

// Each 16-bit sample twice (left, then right). A trailing odd byte is dropped. An empty block
// gives an empty block; an allocation failure gives false.
bool WidenMonoToStereo(const TaskBlock& in, TaskBlock* out) noexcept;

// Each whole 4-byte frame twice in a row; a trailing partial frame is dropped.
bool DoubleStereoRate(const TaskBlock& in, TaskBlock* out) noexcept;

}  // namespace zm
