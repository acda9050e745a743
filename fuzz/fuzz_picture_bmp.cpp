// The picture decoder on arbitrary bytes behind the bmp signature.
#include "PictureTarget.h"

ZM_PICTURE_FUZZ_TARGET('B', 'M')
