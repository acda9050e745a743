// What is wrong with a WAV file the WAV segment refused, found by walking its RIFF (or
// big-endian RIFX, or 64-bit RF64/BW64) chunks: a missing or short 'fmt ' chunk, a missing
// 'data' chunk, chunks that run past the end of the file, and the audio format the file
// declares.
#pragma once

#include <string>

#include "runtime/Com.h"

namespace zmhost {

// A sentence on the likely cause of the code the segment gave for this file; empty when the
// file shows nothing that explains it.
std::string WavProblem(const std::string& path, HRESULT hr);

}  // namespace zmhost
