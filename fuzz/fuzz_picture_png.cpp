// The picture decoder on arbitrary bytes behind the png signature.
#include "PictureTarget.h"

ZM_PICTURE_FUZZ_TARGET(0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A)
