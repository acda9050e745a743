// Loading a picture file the way stills and movie thumbnails do: the whole file read in one
// read into movable global memory, a stream over that memory, and the picture decoder.
#pragma once

#include <string>

#include "platform/picture/Picture.h"
#include "runtime/ComPtr.h"

namespace zm {

// Codes: MEDIA_E_FILENOTFOUND (cannot be opened), MEDIA_E_FILEIO (size or read failed),
// MEDIA_E_OUTOFMEMORY (no memory for the file), MEDIA_E_PICTURE (no stream, or not a picture
// the decoder reads). *picture is left empty on failure.
HRESULT LoadPictureFile(const std::string& path, com::ComPtr<IPicture>* picture) noexcept;

}  // namespace zm
