// The picture decoder on arbitrary bytes: whatever format they claim to be.
#include "PictureTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zmfuzz::DecodePicture(nullptr, 0, data, size);
    return 0;
}
