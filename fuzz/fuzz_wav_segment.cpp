// A WAV segment on arbitrary file bytes.
#include "AudioSegmentTarget.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zmfuzz::RenderAudioSegment(CLSID_AudioSegment, data, size);
    return 0;
}
