// Pictures for GTK: the host's images and the items' icons as textures.
#pragma once

#include <gtk/gtk.h>

#include "host/Items.h"
#include "host/Pictures.h"

namespace zmstudio {

// A texture of the image's pixels (blue-green-red, top row first); a new reference.
GdkTexture* TextureOf(const zmhost::Image& image);
// A frame as the timeline renders it (blue-green-red, bottom row first); a new reference.
GdkTexture* TextureOfFrame(const std::vector<std::uint8_t>& frame, int width, int height);

// The picture object as an image fitted into maxWidth x maxHeight (never enlarged); false
// when it cannot be read.
bool FittedPicture(IUnknown* picture, int maxWidth, int maxHeight, zmhost::Image* out);

// The item's icon as shown in a storyboard cell: the large icon (a video segment's is its
// file's, as zmhost shows it) or the small one. Null when the item has none.
GdkTexture* ItemIcon(const zmhost::Item& item, bool small, int maxWidth, int maxHeight);

}  // namespace zmstudio
