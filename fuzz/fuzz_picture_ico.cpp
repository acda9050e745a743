// The picture decoder on arbitrary bytes behind the ico signature.
#include "PictureTarget.h"

ZM_PICTURE_FUZZ_TARGET(0, 0, 1, 0)
