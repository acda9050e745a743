// Picture files into picture objects.
#include "core/PictureFile.h"

#include <limits>

#include "core/ResultCodes.h"
#include "platform/io/File.h"
#include "platform/io/GlobalMemory.h"
#include "platform/io/Stream.h"

namespace zm {

HRESULT LoadPictureFile(const std::string& path, com::ComPtr<IPicture>* picture) noexcept {
    *picture = nullptr;
    platform::ReadOnlyFile file;
    if (!file.Open(path.c_str())) return MEDIA_E_FILENOTFOUND;
    std::uint64_t size = 0;
    if (!file.Size(&size)) return MEDIA_E_FILEIO;
    platform::PictureFileOrigin origin{path, {}};
    const bool identified = file.Identity(&origin.identity);
    // The decoder takes the size as a 32-bit count.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<LONG>::max()))
        return MEDIA_E_OUTOFMEMORY;
    const platform::HGLOBAL block = platform::GlobalAlloc(platform::GMEM_MOVEABLE, size);
    if (!block) return MEDIA_E_OUTOFMEMORY;
    void* bytes = platform::GlobalLock(block);
    if (!bytes) {
        platform::GlobalFree(block);
        return MEDIA_E_OUTOFMEMORY;
    }
    const bool read = size == 0 || file.Read(bytes, static_cast<std::size_t>(size));
    // The picture may read the file again rather than keep its bytes, if it is known which
    // version of the file they are: the same one before and after the read.
    platform::FileIdentity after;
    const bool sameFile = identified && read && file.Identity(&after) && after == origin.identity &&
                          after.size == size;
    platform::GlobalUnlock(block);
    file.Close();
    if (!read) {
        platform::GlobalFree(block);
        return MEDIA_E_FILEIO;
    }
    com::ComPtr<IStream> stream;
    // The stream owns the block from here and frees it when it is released.
    if (FAILED(platform::CreateStreamOnHGlobal(block, /*deleteOnRelease=*/1, stream.put())) ||
        !stream) {
        platform::GlobalFree(block);
        return MEDIA_E_PICTURE;
    }
    const HRESULT loaded =
        sameFile ? platform::OleLoadPictureFromFile(stream.get(), static_cast<LONG>(size), origin,
                                                    IID_IPicture, picture->put_void())
                 : platform::OleLoadPicture(stream.get(), static_cast<LONG>(size), /*runMode=*/0,
                                            IID_IPicture, picture->put_void());
    if (FAILED(loaded) || !*picture) {
        *picture = nullptr;
        return MEDIA_E_PICTURE;
    }
    return S_OK;
}

}  // namespace zm
