// The objects behind drawing handles, for the platform layer's own drawing code (text output,
// picture rendering): pixel surfaces of bitmaps, the state of a device context, and the handle
// table through which other kinds of drawing object (fonts) join. Product code uses Gdi.h.
// Objects are reached by their kind, never by their dynamic type: an object may have been
// made by another module's copy of this code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/draw/Gdi.h"
#include "runtime/Object.h"

namespace platform::gdi {

enum class Kind { Bitmap, Brush, Font, Palette, DeviceContext };

// A drawing object. Handles refer to objects through shared ownership, so a context keeps a
// selected object alive even when its handle is deleted first.
struct Object {
    explicit Object(Kind k) noexcept : kind(k) {}
    virtual ~Object() {
        if (locksModule) com::UnlockModule();
    }
    const Kind kind;
    bool stock = false;  // stock objects survive DeleteObject
    int stockId = -1;    // the GetStockObject index of a stock object
    // Set when the object joins the handle table (stock objects excepted): until it is freed,
    // by this copy's code wherever its last reference goes, the module of this copy stays loaded.
    bool locksModule = false;
};

// Addressable pixels: row y (0 = top row) starts at Row(y), whatever the memory order.
struct Surface {
    std::byte* bits = nullptr;  // first byte of the pixel memory
    int width = 0;
    int height = 0;
    std::int64_t stride = 0;  // bytes per row in memory (positive, multiple of 4)
    int bitsPerPixel = 0;     // 24 (blue, green, red) or 32 (blue, green, red, unused)
    bool bottomUp = false;    // memory holds the bottom row first
    std::byte* Row(int y) const noexcept {
        const int memoryRow = bottomUp ? height - 1 - y : y;
        return bits + std::int64_t(memoryRow) * stride;
    }
    explicit operator bool() const noexcept { return bits != nullptr; }
};

struct BitmapObject final : Object {
    BitmapObject() noexcept : Object(Kind::Bitmap) {}
    std::unique_ptr<std::byte[]> pixels;
    Surface surface;
    bool dibSection = false;  // made by CreateDIBSection (GetObject reports its pixel memory)
    std::uint32_t selectedInto = 0;  // the context it is selected into, 0 when none
};

struct BrushObject final : Object {
    BrushObject() noexcept : Object(Kind::Brush) {}
    COLORREF colour = 0;
    bool hollow = false;  // NULL_BRUSH paints nothing
};

struct DeviceContextObject final : Object {
    DeviceContextObject() noexcept : Object(Kind::DeviceContext) {}
    bool memory = false;                   // a memory context draws into its selected bitmap
    HWND window = 0;                       // the window of a window context
    std::shared_ptr<BitmapObject> bitmap;  // selected bitmap (memory contexts)
    std::uint32_t bitmapHandle = 0;
    std::shared_ptr<Object> brush;
    std::uint32_t brushHandle = 0;
    std::shared_ptr<Object> font;  // a stock font or a font object of the text code
    std::uint32_t fontHandle = 0;
    COLORREF textColour = RGB(0, 0, 0);
    COLORREF bkColour = RGB(255, 255, 255);
    int bkMode = OPAQUE;
    // The surface drawing goes to: the selected bitmap's, or an empty one.
    Surface Target() const noexcept { return bitmap ? bitmap->surface : Surface{}; }
};

// Adds an object to the process's handle table (runtime/DrawingHandles.h); returns its handle
// value (0 when the table is full or memory runs out).
std::uint32_t Insert(std::shared_ptr<Object> object) noexcept;
// The object of a handle value, or null when it is not live, not of the kind asked, or made by
// a copy of the platform code whose objects are laid out differently.
std::shared_ptr<Object> Lookup(std::uint32_t handle, Kind kind) noexcept;
// The object of a kind is always of that kind's type (a font may be a stock one: plain Object).
template <class T>
std::shared_ptr<T> LookupAs(std::uint32_t handle, Kind kind) noexcept {
    return std::static_pointer_cast<T>(Lookup(handle, kind));
}
inline std::shared_ptr<DeviceContextObject> LookupDc(HDC dc) noexcept {
    return LookupAs<DeviceContextObject>(dc.value, Kind::DeviceContext);
}
inline std::shared_ptr<BitmapObject> LookupBitmap(HBITMAP bitmap) noexcept {
    return LookupAs<BitmapObject>(bitmap.value, Kind::Bitmap);
}
// The layout tag this copy gives its objects in the handle table.
std::uint32_t ObjectLayoutTag() noexcept;
// Removes a handle from the table; false when it is not live. Objects still referenced (a
// selected bitmap) live on until the last reference goes.
bool Remove(std::uint32_t handle) noexcept;

// A screen-format bitmap object of the given size, zero-filled; null when the size is not
// positive, above the picture pixel limit, or memory runs out.
std::shared_ptr<BitmapObject> MakeScreenBitmap(int width, int height) noexcept;

}  // namespace platform::gdi
