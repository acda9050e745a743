// The picture decoder on arbitrary bytes behind the gif signature.
#include "PictureTarget.h"

ZM_PICTURE_FUZZ_TARGET('G', 'I', 'F', '8', '9', 'a')
