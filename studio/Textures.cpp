// Pictures for GTK: images and icons as memory textures.
#include "studio/Textures.h"

#include <cstring>

namespace zmstudio {

// Turns blue-green-red pixel data into GTK textures that the caller must unref. TextureOf takes
// rows that are already top first, while TextureOfFrame turns a bottom-first frame over. ItemIcon
// asks a media object for its picture, has FittedPicture shrink it when it is too large, and
// passes the image to TextureOf. Input that cannot be shown gives null or false.
GdkTexture* TextureOf(const zmhost::Image& image) {
    if (image.width <= 0 || image.height <= 0) return nullptr;
    GBytes* bytes = g_bytes_new(image.bgr.data(), image.bgr.size());
    GdkTexture* texture = gdk_memory_texture_new(image.width, image.height, GDK_MEMORY_B8G8R8,
                                                 bytes, std::size_t(image.width) * 3);
    g_bytes_unref(bytes);
    return texture;
}

GdkTexture* TextureOfFrame(const std::vector<std::uint8_t>& frame, int width, int height) {
    // A negative width makes this huge, but the next line returns before the value is used.
    const std::size_t row = std::size_t(width) * 3;
    if (width <= 0 || height <= 0 || frame.size() < row * std::size_t(height)) return nullptr;
    auto* top = static_cast<std::uint8_t*>(g_malloc(row * std::size_t(height)));
    // With height 3, output row 0 comes from frame row 2 and output row 2 from frame row 0.
    for (int y = 0; y < height; ++y)
        std::memcpy(top + row * std::size_t(y), frame.data() + row * std::size_t(height - 1 - y),
                    row);
    // The bytes take over the buffer and free it with g_free, hence g_malloc above.
    GBytes* bytes = g_bytes_new_take(top, row * std::size_t(height));
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_B8G8R8, bytes, row);
    g_bytes_unref(bytes);
    return texture;
}

bool FittedPicture(IUnknown* picture, int maxWidth, int maxHeight, zmhost::Image* out) {
    zmhost::Image image;
    if (!picture || zmhost::PictureToImage(picture, &image) != S_OK) return false;
    *out = image.width > maxWidth || image.height > maxHeight
               ? zmhost::ScaleToFit(image, maxWidth, maxHeight)
               : std::move(image);
    return true;
}

GdkTexture* ItemIcon(const zmhost::Item& item, bool small, int maxWidth, int maxHeight) {
    IMediaObject* owner = item.file ? item.file.get() : item.object.get();
    if (!owner) return nullptr;
    IUnknown* picture = nullptr;
    HRESULT hr = small ? owner->GetSmallMediaIcon(&picture) : owner->GetMediaIcon(&picture);
    // Items without a small icon show their large one, made small.
    if (small && (hr != S_OK || !picture)) {
        if (picture) picture->Release();
        picture = nullptr;
        hr = owner->GetMediaIcon(&picture);
    }
    // Takes over the getter's reference without adding one, so both returns below release it.
    auto held = com::ComPtr<IUnknown>::Adopt(picture);
    zmhost::Image image;
    if (hr != S_OK || !FittedPicture(picture, maxWidth, maxHeight, &image)) return nullptr;
    return TextureOf(image);
}

}  // namespace zmstudio
