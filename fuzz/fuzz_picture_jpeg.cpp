// The picture decoder on arbitrary bytes behind the jpeg signature.
#include "PictureTarget.h"

ZM_PICTURE_FUZZ_TARGET(0xFF, 0xD8, 0xFF)
