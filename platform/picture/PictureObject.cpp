// The picture object: a bitmap (wrapped or decoded) with its HIMETRIC size, drawn scaled with
// pixman, written out as a BMP; and the two ways of making one.
#include <pixman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/draw/GdiObjects.h"
#include "platform/io/GlobalMemory.h"
#include "platform/picture/Picture.h"
#include "platform/picture/PictureDecoders.h"
#include "runtime/Object.h"

namespace platform {
namespace {

// Builds COM picture objects and draws them at a chosen scale. Loading matches the first bytes
// against a signature table, and the decoder found yields either a bitmap or a source that decodes
// on demand; a bitmap is wrapped so that the picture object deals with one source interface.
// Rendering turns the HIMETRIC source rectangle and the clipped destination rectangle into a
// linear map per axis, flips the maps into memory row order, and hands them to Draw. Draw shrinks
// large reductions first, then uses pixman, or a plain nearest-pixel loop when coordinates exceed
// its range. Saving and handle requests go through the same source at full size.
constexpr int kHimetricPerInch = 2540;
// pixman computes positions in 16.16 fixed point; larger surfaces take the plain path.
constexpr int kMaxPixmanExtent = 16384;
// The resampling filter is tabulated at 2^4 = 16 sub-pixel positions per axis; more bits give
// finer placement and a larger table.
constexpr int kFilterSubsampleBits = 4;

using pictures::BitmapPtr;
using pictures::PictureSource;

// Holds one finished bitmap, so Pixels ignores the requested minimum and hands out the full-size
// bitmap without further decoding. The members dereference bitmap_ unchecked; MakeBitmapSource
// keeps that valid by refusing a null bitmap.
class BitmapSource final : public PictureSource {
public:
    explicit BitmapSource(BitmapPtr bitmap) noexcept : bitmap_(std::move(bitmap)) {}
    int Width() const noexcept override { return bitmap_->surface.width; }
    int Height() const noexcept override { return bitmap_->surface.height; }
    BitmapPtr Pixels(int, int, HRESULT* hr) noexcept override {
        if (hr) *hr = S_OK;
        return bitmap_;
    }
    std::size_t KeptBytes() const noexcept override {
        return std::size_t(bitmap_->surface.stride) * std::size_t(bitmap_->surface.height);
    }

private:
    BitmapPtr bitmap_;
};

// Any depth other than 24 is taken as 32 bits per pixel with an unused top byte, so that byte
// never acts as alpha when the source is composited.
pixman_format_code_t PixmanFormat(const gdi::Surface& s) {
    return s.bitsPerPixel == 24 ? PIXMAN_r8g8b8 : PIXMAN_x8r8g8b8;
}

// Wraps the surface's own memory without copying: pixman reads and writes s.bits directly, so the
// bitmap must outlive this object. Copying is disabled because two owners would drop the same
// pixman reference twice.
struct PixmanImage {
    pixman_image_t* image = nullptr;
    explicit PixmanImage(const gdi::Surface& s)
        : image(pixman_image_create_bits(PixmanFormat(s), s.width, s.height,
                                         reinterpret_cast<std::uint32_t*>(s.bits), int(s.stride))) {
    }
    ~PixmanImage() {
        if (image) pixman_image_unref(image);
    }
    PixmanImage(const PixmanImage&) = delete;
    PixmanImage& operator=(const PixmanImage&) = delete;
};

// An affine map per axis from destination memory coordinates to source memory coordinates:
// source = scale * dest + offset (continuous coordinates, pixel centres at +0.5).
struct AxisMap {
    double scale;
    double offset;
};

// Tells whether a scale is 1/k for a whole k, which means each source pixel covers exactly k
// destination pixels. 0.25 gives k = 4 and passes; 0.4 gives 2.5 and fails. The tolerance absorbs
// the rounding of the division.
bool IsWholeReciprocal(double a) {
    if (a <= 0 || a > 1) return false;
    const double k = 1.0 / a;
    return std::fabs(k - std::round(k)) < 1e-9;
}

// Nearest-pixel drawing for surfaces beyond pixman's coordinate range.
void DrawNearest(const gdi::Surface& src, const gdi::Surface& dst, AxisMap mx, AxisMap my, int x0,
                 int y0, int x1, int y1) {
    const int sb = src.bitsPerPixel / 8, db = dst.bitsPerPixel / 8;
    for (int y = y0; y < y1; ++y) {
        // Sampling at the pixel centre keeps repeats even: with scale 0.5 and offset 0, rows 0 and
        // 1 map to 0.25 and 0.75, both source row 0, and row 2 maps to 1.25, row 1. Clamping
        // repeats the edge row for positions outside the source, and columns are handled the same
        // way.
        const double sy = my.scale * (y + 0.5) + my.offset;
        const int row = int(std::clamp(std::floor(sy), 0.0, double(src.height - 1)));
        const std::byte* in = src.bits + std::int64_t(row) * src.stride;
        std::byte* out = dst.bits + std::int64_t(y) * dst.stride + std::int64_t(x0) * db;
        for (int x = x0; x < x1; ++x, out += db) {
            const double sx = mx.scale * (x + 0.5) + mx.offset;
            const int col = int(std::clamp(std::floor(sx), 0.0, double(src.width - 1)));
            const std::byte* p = in + std::int64_t(col) * sb;
            out[0] = p[0];
            out[1] = p[1];
            out[2] = p[2];
            if (db == 4) out[3] = std::byte(0);
        }
    }
}

// Averages blocks of kx x ky pixels (fewer at the right and bottom edges) into a 32-bit
// bitmap: large reductions shrink in one cheap pass first, so the filter that finishes the
// job covers only a few pixels per destination pixel.
pictures::BitmapPtr BoxReduce(const gdi::Surface& src, int kx, int ky) {
    // Rounds up so that a partial block at the edge still gets an output pixel: a width of 10 with
    // kx = 4 gives 3 blocks, the last one 2 pixels wide.
    const int w = (src.width + kx - 1) / kx, h = (src.height + ky - 1) / ky;
    auto out = gdi::MakeScreenBitmap(w, h);
    if (!out) return nullptr;
    const int bytes = src.bitsPerPixel / 8;
    // One row of running totals, three channels per output pixel, is reused for every output row
    // and cleared at its start.
    std::vector<std::uint64_t> sums(std::size_t(w) * 3);
    for (int oy = 0; oy < h; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const int yEnd = std::min(src.height, (oy + 1) * ky);
        for (int y = oy * ky; y < yEnd; ++y) {
            const std::byte* p = src.bits + std::int64_t(y) * src.stride;
            for (int x = 0; x < src.width; ++x, p += bytes) {
                std::uint64_t* acc = &sums[std::size_t(x / kx) * 3];
                acc[0] += unsigned(p[0]);
                acc[1] += unsigned(p[1]);
                acc[2] += unsigned(p[2]);
            }
        }
        std::byte* row = out->surface.bits + std::int64_t(oy) * out->surface.stride;
        const std::uint64_t rows = std::uint64_t(yEnd - oy * ky);
        for (int ox = 0; ox < w; ++ox) {
            // Divides by the pixels really summed, not by kx * ky; otherwise the smaller edge
            // blocks would come out too dark. Adding n / 2 rounds to nearest: a sum of 7 over 2
            // pixels gives (7 + 1) / 2 = 4.
            const std::uint64_t n =
                rows * std::uint64_t(std::min(src.width, (ox + 1) * kx) - ox * kx);
            const std::uint64_t* acc = &sums[std::size_t(ox) * 3];
            for (int c = 0; c < 3; ++c) row[ox * 4 + c] = std::byte((acc[c] + n / 2) / n);
            row[ox * 4 + 3] = std::byte(0);
        }
    }
    return out;
}

constexpr double kPreReduceFrom = 3.0;  // reductions this large are box-averaged first
constexpr int kLargestBlock = 4096;

// Fills the destination pixels x0..x1 by y0..y1 (ends excluded) from the source positions the two
// maps give. Both maps must already be in memory row order, because bottomUp is not consulted
// here. The rectangle must be clipped to dst beforehand.
HRESULT Draw(const gdi::Surface& original, const gdi::Surface& dst, AxisMap mx, AxisMap my, int x0,
             int y0, int x1, int y1) {
    gdi::Surface src = original;
    pictures::BitmapPtr reduced;
    // The block is half the scale, truncated, which leaves a factor from 2 up to 3 for the final
    // filter: a scale of 10 gives blocks of 5 and leaves 2, while 3.5 gives 1 and leaves the axis
    // alone. The cap is applied before the conversion to int, so a huge scale cannot overflow it.
    const int kx = std::fabs(mx.scale) >= kPreReduceFrom
                       ? int(std::min(std::fabs(mx.scale) / 2, double(kLargestBlock)))
                       : 1;
    const int ky = std::fabs(my.scale) >= kPreReduceFrom
                       ? int(std::min(std::fabs(my.scale) / 2, double(kLargestBlock)))
                       : 1;
    if (kx > 1 || ky > 1) {
        reduced = BoxReduce(src, kx, ky);
        if (!reduced) return E_OUTOFMEMORY;
        src = reduced->surface;
        // Source positions are now counted in blocks, so scale and offset are both divided: with
        // blocks of 5, source position 10 becomes 2.
        mx = AxisMap{mx.scale / kx, mx.offset / kx};
        my = AxisMap{my.scale / ky, my.offset / ky};
    }
    // Every source position the drawing reaches must fit pixman's fixed point.
    auto fits = [](AxisMap m, int from, int to) {
        // The map is linear, so checking both ends bounds every position between them. The offset
        // is checked separately because it is stored in the matrix by itself and can be large even
        // when both ends are small.
        const double a = m.scale * from + m.offset, b = m.scale * to + m.offset;
        return std::fabs(m.scale) < kMaxPixmanExtent && std::fabs(a) < kMaxPixmanExtent &&
               std::fabs(b) < kMaxPixmanExtent && std::fabs(m.offset) < kMaxPixmanExtent;
    };
    if (src.width > kMaxPixmanExtent || src.height > kMaxPixmanExtent ||
        dst.width > kMaxPixmanExtent || dst.height > kMaxPixmanExtent || !fits(mx, x0, x1) ||
        !fits(my, y0, y1)) {
        DrawNearest(src, dst, mx, my, x0, y0, x1, y1);
        return S_OK;
    }
    PixmanImage from(src), to(dst);
    if (!from.image || !to.image) return E_OUTOFMEMORY;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    // A pixman transform maps destination to source, the same direction as AxisMap, so no
    // inversion is needed. The off-diagonal terms stay zero from the identity, which keeps the
    // axes independent.
    t.matrix[0][0] = pixman_double_to_fixed(mx.scale);
    t.matrix[0][2] = pixman_double_to_fixed(mx.offset);
    t.matrix[1][1] = pixman_double_to_fixed(my.scale);
    t.matrix[1][2] = pixman_double_to_fixed(my.offset);
    if (!pixman_image_set_transform(from.image, &t)) return E_OUTOFMEMORY;
    // Filters reach past the source edges. Padding repeats the edge pixels there; without it
    // pixman would supply transparent black and the picture would get dark borders.
    pixman_image_set_repeat(from.image, PIXMAN_REPEAT_PAD);

    // The sign only mirrors the picture, so the filter is chosen by magnitude: a mirrored 1:1
    // drawing has scale -1 and still copies pixels exactly.
    const double ax = std::fabs(mx.scale), ay = std::fabs(my.scale);
    std::unique_ptr<pixman_fixed_t, decltype(&std::free)> params(nullptr, &std::free);
    // Both axes must be whole for pixels to be repeated. Doubling has scale 0.5 and repeats;
    // enlarging by 1.5 has scale 0.667, whose reciprocal is not whole, and interpolates on both
    // axes.
    if (ax <= 1 && ay <= 1) {
        // 1:1 and whole-number enlargements repeat pixels; other enlargements interpolate.
        const bool whole = IsWholeReciprocal(ax) && IsWholeReciprocal(ay);
        pixman_image_set_filter(from.image, whole ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
                                nullptr, 0);
    } else {
        // Reductions average the covered source pixels (a box over each destination pixel);
        // an axis that is not reduced interpolates.
        auto kernel = [](double a, pixman_kernel_t* reconstruct, pixman_kernel_t* sample) {
            *reconstruct = a > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_LINEAR;
            *sample = a > 1 ? PIXMAN_KERNEL_BOX : PIXMAN_KERNEL_IMPULSE;
            // The filter width never drops below one source pixel, so an axis that is enlarged
            // while the other is reduced gets ordinary linear interpolation.
            return pixman_double_to_fixed(std::max(a, 1.0));
        };
        pixman_kernel_t rx, sx, ry, sy;
        const pixman_fixed_t scaleX = kernel(ax, &rx, &sx);
        const pixman_fixed_t scaleY = kernel(ay, &ry, &sy);
        int count = 0;
        // pixman allocates the table with malloc, hence the free deleter. Setting the filter
        // copies the values, so the table may be released when this function returns.
        params.reset(pixman_filter_create_separable_convolution(
            &count, scaleX, scaleY, rx, ry, sx, sy, kFilterSubsampleBits, kFilterSubsampleBits));
        if (!params) return E_OUTOFMEMORY;
        if (!pixman_image_set_filter(from.image, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params.get(),
                                     count))
            return E_OUTOFMEMORY;
    }
    // The source origin is x0, y0 as well, because the transform expects destination coordinates.
    // Passing 0, 0 would make a drawing clipped at the left or top start from the wrong part of
    // the picture. The SRC operator overwrites the destination instead of blending.
    pixman_image_composite32(PIXMAN_OP_SRC, from.image, nullptr, to.image, x0, y0, 0, 0, x0, y0,
                             x1 - x0, y1 - y0);
    return S_OK;
}

class CPicture final : public com::Object<CPicture, IPicture> {
public:
    // Must run right after Make and before other use, since the drawing, handle and saving methods
    // dereference source_ unchecked. The HIMETRIC size is computed once here and later serves as
    // the divisor in RenderImpl.
    HRESULT Init(std::unique_ptr<PictureSource> source, HBITMAP handle, bool own) noexcept {
        source_ = std::move(source);
        handle_ = handle;
        own_ = own;
        hmWidth_ = PixelsToHimetric(source_->Width());
        hmHeight_ = PixelsToHimetric(source_->Height());
        return S_OK;
    }

    HRESULT get_Handle(OLE_HANDLE* handle) noexcept override {
        if (!handle) return E_POINTER;
        *handle = 0;
        // A wrapped bitmap returns the handle it was created with. Otherwise the first call forces
        // a full-size decode, and later calls return the same value. handle_ stays empty when the
        // decode or the insertion fails, so the next call tries again.
        if (!handle_) {
            // A decoded picture gets its handle on first request; the picture owns it.
            HRESULT hr = S_OK;
            BitmapPtr full = source_->FullPixels(&hr);
            if (!full) return hr != S_OK ? hr : E_OUTOFMEMORY;
            handle_ = HBITMAP(gdi::Insert(full));
            if (!handle_) return E_OUTOFMEMORY;
            // Set only once a handle exists, so the destructor deletes the entry inserted here
            // even though the picture was created without ownership.
            own_ = true;
        }
        *handle = handle_.value;
        return S_OK;
    }
    HRESULT get_hPal(OLE_HANDLE* palette) noexcept override {
        if (!palette) return E_POINTER;
        *palette = 0;  // pictures here are true colour
        return S_OK;
    }
    HRESULT get_Type(SHORT* type) noexcept override {
        if (!type) return E_POINTER;
        *type = PICTYPE_BITMAP;
        return S_OK;
    }
    HRESULT get_Width(OLE_XSIZE_HIMETRIC* width) noexcept override {
        if (!width) return E_POINTER;
        *width = hmWidth_;
        return S_OK;
    }
    HRESULT get_Height(OLE_YSIZE_HIMETRIC* height) noexcept override {
        if (!height) return E_POINTER;
        *height = hmHeight_;
        return S_OK;
    }

    HRESULT Render(HDC dc, LONG x, LONG y, LONG cx, LONG cy, OLE_XPOS_HIMETRIC xSrc,
                   OLE_YPOS_HIMETRIC ySrc, OLE_XSIZE_HIMETRIC cxSrc, OLE_YSIZE_HIMETRIC cySrc,
                   const RECT*) noexcept override {
        // Allocations below can throw, and an exception leaving a noexcept method would end the
        // process, so it becomes an error code here.
        try {
            return RenderImpl(dc, x, y, cx, cy, xSrc, ySrc, cxSrc, cySrc);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }

    HRESULT set_hPal(OLE_HANDLE palette) noexcept override {
        return palette == 0 ? S_OK : E_INVALIDARG;  // no palettes on true-colour surfaces
    }
    HRESULT get_CurDC(HDC* dc) noexcept override {
        if (!dc) return E_POINTER;
        *dc = curDc_;
        return S_OK;
    }
    // Selects the picture's bitmap into dcIn and reports the context remembered before the call.
    // The outputs and curDc_ change only after the selection succeeds, so a failure leaves the
    // previous state in place. Like get_Handle, this can trigger a full decode.
    HRESULT SelectPicture(HDC dcIn, HDC* dcOut, OLE_HANDLE* bitmapOut) noexcept override {
        OLE_HANDLE handle = 0;
        HRESULT hr = get_Handle(&handle);
        if (hr != S_OK) return hr;
        if (!SelectObject(dcIn, HBITMAP(handle))) return E_INVALIDARG;
        if (dcOut) *dcOut = curDc_;
        if (bitmapOut) *bitmapOut = handle;
        curDc_ = dcIn;
        return S_OK;
    }
    HRESULT get_KeepOriginalFormat(BOOL* keep) noexcept override {
        if (!keep) return E_POINTER;
        *keep = keepOriginal_;
        return S_OK;
    }
    HRESULT put_KeepOriginalFormat(BOOL keep) noexcept override {
        keepOriginal_ = keep ? 1 : 0;
        return S_OK;
    }
    HRESULT PictureChanged() noexcept override { return S_OK; }  // drawn live from the bitmap

    HRESULT SaveAsFile(IStream* stream, BOOL, LONG* size) noexcept override {
        // Cleared first so that a failed save reports 0 bytes; SaveImpl fills it in only after the
        // last row is written.
        if (size) *size = 0;
        if (!stream) return E_POINTER;
        try {
            return SaveImpl(stream, size);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    HRESULT get_Attributes(DWORD* attributes) noexcept override {
        if (!attributes) return E_POINTER;
        *attributes = 0;  // opaque, not scalable
        return S_OK;
    }

    std::size_t KeptBytes() const noexcept { return source_ ? source_->KeptBytes() : 0; }

    ~CPicture() {
        // Runs before the members are destroyed, so source_ still holds its bitmap while the
        // handle is deleted. A handle lent by a caller who kept ownership is left alone.
        if (own_ && handle_) DeleteObject(handle_);
    }

private:
    HRESULT RenderImpl(HDC dc, LONG x, LONG y, LONG cx, LONG cy, LONG xSrc, LONG ySrc, LONG cxSrc,
                       LONG cySrc) {
        auto context = gdi::LookupDc(dc);
        if (!context) return E_INVALIDARG;
        // A zero source extent or picture size would lead to a division by zero below, so it is an
        // error. A zero destination extent merely means there is nothing to draw, and it must
        // return before the division by cx and cy.
        if (cxSrc == 0 || cySrc == 0 || hmWidth_ <= 0 || hmHeight_ <= 0) return E_INVALIDARG;
        if (cx == 0 || cy == 0) return S_OK;
        const gdi::Surface dst = context->Target();
        if (!dst) return S_OK;  // a window context has no pixels here

        // The destination rectangle, clipped to the surface (logical rows, top row 0).
        const std::int64_t left = std::min<std::int64_t>(x, std::int64_t(x) + cx);
        const std::int64_t right = std::max<std::int64_t>(x, std::int64_t(x) + cx);
        const std::int64_t top = std::min<std::int64_t>(y, std::int64_t(y) + cy);
        const std::int64_t bottom = std::max<std::int64_t>(y, std::int64_t(y) + cy);
        const int x0 = int(std::max<std::int64_t>(left, 0));
        const int x1 = int(std::min<std::int64_t>(right, dst.width));
        const int y0 = int(std::max<std::int64_t>(top, 0));
        const int y1 = int(std::min<std::int64_t>(bottom, dst.height));
        if (x0 >= x1 || y0 >= y1) return S_OK;

        // The source rectangle in picture pixels; HIMETRIC y runs up from the bottom edge.
        const double pw = source_->Width(), ph = source_->Height();
        // Divides by the stored HIMETRIC size instead of a fixed factor, so the full extent lands
        // exactly on the picture edge despite rounding. For a picture 100 pixels high, 2646 units,
        // ySrc = 2646 with cySrc = -2646 gives sy0 = 0 and sy1 = 100, which is upright.
        const double sx0 = double(xSrc) * pw / hmWidth_;
        const double sx1 = (double(xSrc) + cxSrc) * pw / hmWidth_;
        const double sy0 = (double(hmHeight_) - ySrc) * ph / hmHeight_;
        const double sy1 = (double(hmHeight_) - (double(ySrc) + cySrc)) * ph / hmHeight_;

        // A picture drawn small may come from a reduced decode that still covers the target.
        const double spanX = std::fabs(sx1 - sx0), spanY = std::fabs(sy1 - sy0);
        // The size the whole picture needs so that the visible part still covers the target. A
        // picture 1000 wide shown whole at cx = 100 needs 100 pixels; if only half of it is shown
        // at that width, 100 * 1000 / 500 = 200. The result is capped at full size.
        const int wantW = int(std::min(pw, std::ceil(std::fabs(double(cx)) * pw / spanX)));
        const int wantH = int(std::min(ph, std::ceil(std::fabs(double(cy)) * ph / spanY)));
        HRESULT hr = S_OK;
        BitmapPtr pixels = source_->Pixels(std::max(wantW, 1), std::max(wantH, 1), &hr);
        if (!pixels) return hr != S_OK ? hr : E_OUTOFMEMORY;
        const gdi::Surface& src = pixels->surface;
        // The source may return fewer pixels than the full size. These factors convert full-size
        // positions to the returned bitmap: 250 pixels for a picture 1000 wide gives 0.25.
        const double kx = src.width / pw, ky = src.height / ph;

        // Logical destination -> source pixel coordinates, then both into memory order.
        AxisMap mx{(sx1 - sx0) * kx / cx, 0};
        // Chosen so that destination x maps to the left source edge. Drawing 100 source pixels at
        // x = 10 with cx = 200 gives scale 0.5 and offset -5, so 10 maps to 0 and 210 to 100. A
        // negative cx makes the scale negative and mirrors.
        mx.offset = sx0 * kx - mx.scale * x;
        AxisMap my{(sy1 - sy0) * ky / cy, 0};
        my.offset = sy0 * ky - my.scale * y;
        int my0 = y0, my1 = y1;
        if (dst.bottomUp) {
            // logical y = height - memory y
            my.offset += my.scale * dst.height;
            my.scale = -my.scale;
            my0 = dst.height - y1;
            my1 = dst.height - y0;
        }
        // Here the result of the map is flipped, not its input: memory row = height - (scale * y +
        // offset). When both surfaces are bottom-up the two negations cancel and the scale keeps
        // its sign.
        if (src.bottomUp) {
            my.scale = -my.scale;
            my.offset = src.height - my.offset;
        }
        // Works on copies because the maps already account for row order; the flags of the real
        // surfaces stay as they are.
        gdi::Surface srcMemory = src, dstMemory = dst;
        srcMemory.bottomUp = dstMemory.bottomUp = false;
        return Draw(srcMemory, dstMemory, mx, my, x0, my0, x1, my1);
    }

    HRESULT SaveImpl(IStream* stream, LONG* size) {
        HRESULT hr = S_OK;
        BitmapPtr pixels = source_->FullPixels(&hr);
        if (!pixels) return hr != S_OK ? hr : E_OUTOFMEMORY;
        const gdi::Surface& s = pixels->surface;
        const std::int64_t row = DibRowBytes(s.width, 24);
        const std::uint64_t total =
            sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + std::uint64_t(row) * s.height;
        // The size is reported through a LONG, so a larger file is refused before anything is
        // written.
        if (total > 0x7FFFFFFF) return E_OUTOFMEMORY;
        BITMAPFILEHEADER fh{kBitmapFileType, DWORD(total), 0, 0,
                            DWORD(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER))};
        BITMAPINFOHEADER ih{};
        ih.biSize = sizeof ih;
        ih.biWidth = s.width;
        ih.biHeight = s.height;
        ih.biPlanes = 1;
        ih.biBitCount = 24;
        ih.biCompression = BI_RGB;
        ih.biSizeImage = DWORD(row * s.height);
        ih.biXPelsPerMeter = ih.biYPelsPerMeter = 3780;  // 96 dots per inch
        auto put = [&](const void* p, std::size_t n) {
            ULONG written = 0;
            HRESULT w = stream->Write(p, ULONG(n), &written);
            // A stream may accept fewer bytes and still return S_OK; that is turned into a failure
            // so a truncated file is not reported as saved.
            if (w == S_OK && written != n) w = STG_E_MEDIUMFULL;
            return w;
        };
        if ((hr = put(&fh, sizeof fh)) != S_OK) return hr;
        if ((hr = put(&ih, sizeof ih)) != S_OK) return hr;
        // Only the first width * 3 bytes are overwritten per row, so any padding at the end stays
        // zero.
        std::vector<std::byte> line(std::size_t(row), std::byte(0));
        const int bytes = s.bitsPerPixel / 8;
        // The positive biHeight in the header declares bottom-up rows, so the loop must run from
        // the last row to the first.
        for (int r = s.height - 1; r >= 0; --r) {  // bottom row first
            const std::byte* in = s.Row(r);
            for (int c = 0; c < s.width; ++c)
                std::memcpy(&line[std::size_t(c) * 3], in + c * bytes, 3);
            if ((hr = put(line.data(), line.size())) != S_OK) return hr;
        }
        if (size) *size = LONG(total);
        return S_OK;
    }

    std::unique_ptr<PictureSource> source_;
    HBITMAP handle_;
    bool own_ = false;
    LONG hmWidth_ = 0;
    LONG hmHeight_ = 0;
    HDC curDc_;
    BOOL keepOriginal_ = 0;
};

// Make leaves one reference here and QueryInterface adds the caller's; Release then drops the
// local one. If the query fails, that Release destroys the picture and its source.
HRESULT MakePicture(std::unique_ptr<PictureSource> source, HBITMAP handle, bool own, REFIID riid,
                    void** out) {
    CPicture* picture = nullptr;
    HRESULT hr = CPicture::Make(&picture);
    if (hr != S_OK) return hr;
    picture->Init(std::move(source), handle, own);
    hr = picture->QueryInterface(riid, out);
    picture->Release();
    return hr;
}

// Past the end it returns 0x100, a value no byte can have, so a short file fails the signature
// tests without length checks. Returning 0 would let a truncated file match the zero bytes of the
// icon signature.
unsigned ByteAt(pictures::Bytes b, std::size_t i) { return i < b.size() ? unsigned(b[i]) : 0x100u; }

// The file formats OleLoadPicture reads: each one's signature (how its first bytes look) beside
// the decoder that reads it. A decoder makes a bitmap, or (BMP, JPEG) a source, which may decode
// when drawn.
struct PictureFormat {
    // A row sets exactly one of decodeBitmap and makeSource; LoadPicture calls makeSource whenever
    // decodeBitmap is null, so a row with neither would crash.
    bool (*matches)(pictures::Bytes file);
    HRESULT (*decodeBitmap)(pictures::Bytes file, BitmapPtr* out) noexcept;
    HRESULT(*makeSource)
    (pictures::Bytes file, const PictureFileOrigin* origin,
     std::unique_ptr<PictureSource>* out) noexcept;
};

// The first match wins and the rest are not tried, even if its decoder then fails. A new format
// needs a signature that no earlier row accepts.
constexpr PictureFormat kPictureFormats[] = {
    {[](pictures::Bytes b) { return ByteAt(b, 0) == 'B' && ByteAt(b, 1) == 'M'; }, nullptr,
     pictures::MakeBmpSource},
    {[](pictures::Bytes b) {
         return ByteAt(b, 0) == 0 && ByteAt(b, 1) == 0 &&
                (ByteAt(b, 2) == 1 || ByteAt(b, 2) == 2) && ByteAt(b, 3) == 0;
     },
     pictures::DecodeIco, nullptr},
    {[](pictures::Bytes b) {
         return ByteAt(b, 0) == 'G' && ByteAt(b, 1) == 'I' && ByteAt(b, 2) == 'F' &&
                ByteAt(b, 3) == '8';
     },
     pictures::DecodeGif, nullptr},
    {[](pictures::Bytes b) {
         return ByteAt(b, 0) == 0xFF && ByteAt(b, 1) == 0xD8 && ByteAt(b, 2) == 0xFF;
     },
     nullptr, pictures::MakeJpegSource},
    {[](pictures::Bytes b) {
         return ByteAt(b, 0) == 0x89 && ByteAt(b, 1) == 'P' && ByteAt(b, 2) == 'N' &&
                ByteAt(b, 3) == 'G';
     },
     pictures::DecodePng, nullptr},
};

// The bytes OleLoadPicture is given, in place, when the stream is one over global memory:
// size bytes from its position (size <= 0: up to its end), after which its position is
// moved past them, as a read would move it.
struct GlobalView {
    // bytes points into the locked block and is valid only while this object lives. Open returns
    // false when the stream is not over global memory or cannot report its size and position, and
    // also when the reported size exceeds the block, since the view would then run past its end.
    HGLOBAL block{};
    pictures::Bytes bytes;
    bool locked = false;
    explicit operator bool() const { return locked; }
    bool Open(IStream* stream, LONG size) {
        STATSTG stat{};
        std::uint64_t here = 0;
        if (GetHGlobalFromStream(stream, &block) != S_OK ||
            stream->Stat(&stat, STATFLAG_NONAME) != S_OK ||
            stream->Seek(0, STREAM_SEEK_CUR, &here) != S_OK || stat.cbSize > GlobalSize(block))
            return false;
        // With 1000 bytes and a position of 200, a size of 0 gives 800 and a size of 500 gives
        // 500. A position beyond the end gives 0.
        std::uint64_t n = stat.cbSize > here ? stat.cbSize - here : 0;
        if (size > 0) n = std::min(n, std::uint64_t(size));
        auto* p = static_cast<const std::byte*>(GlobalLock(block));
        if (!p) return false;
        locked = true;
        bytes = pictures::Bytes(p + here, std::size_t(n));
        return stream->Seek(std::int64_t(n), STREAM_SEEK_CUR, nullptr) == S_OK;
    }
    ~GlobalView() {
        if (locked) GlobalUnlock(block);
    }
};

// Reads the bytes OleLoadPicture is given: size bytes, or up to the end when size <= 0.
// When the stream tells its size the bytes are read in one go; otherwise in chunks, so a
// stream that claims nothing cannot make us allocate more than it holds.
HRESULT ReadStream(IStream* stream, LONG size, std::vector<std::byte>* out) {
    std::uint64_t want = size > 0 ? std::uint64_t(size) : UINT64_MAX;
    STATSTG stat{};
    std::uint64_t here = 0;
    const bool known = stream->Stat(&stat, STATFLAG_NONAME) == S_OK &&
                       stream->Seek(0, STREAM_SEEK_CUR, &here) == S_OK;
    // A requested size larger than what remains is cut down to the remainder, which keeps the
    // reservation below tied to the stream's reported size.
    if (known) want = std::min(want, stat.cbSize > here ? stat.cbSize - here : 0);
    constexpr std::uint64_t kChunk = 1 << 20;
    constexpr std::uint64_t kLargestRead = 0x7FFFFFFF;
    if (known && want > GlobalMemoryLimit()) return E_OUTOFMEMORY;
    if (known) out->reserve(std::size_t(want));
    while (out->size() < want) {
        // A known size is read in pieces of at most 0x7FFFFFFF bytes, which fit the ULONG count.
        // With an unknown size and a request of 2.5 MiB, the reads are 1, 1 and 0.5 MiB.
        const std::uint64_t n = std::min(known ? kLargestRead : kChunk, want - out->size());
        const std::size_t at = out->size();
        if (at + n > GlobalMemoryLimit()) return E_OUTOFMEMORY;
        out->resize(at + std::size_t(n));
        ULONG got = 0;
        HRESULT hr = stream->Read(out->data() + at, ULONG(n), &got);
        // Trims the buffer to what arrived, so a short read leaves no filler bytes and the next
        // one continues right after it. A read of 0 bytes ends the loop without an error, even if
        // fewer than size bytes were found.
        out->resize(at + got);
        if (FAILED(hr)) return hr;
        if (got == 0) break;
    }
    return S_OK;
}

}  // namespace

// 96 pixels give 2540 units, and 100 pixels give 2645.8, rounded to 2646. One pixel is about 26
// units, so the rounding is too small to change the pixel count when converting back.
LONG PixelsToHimetric(LONG pixels) noexcept { return MulDiv(pixels, kHimetricPerInch, kScreenDpi); }
LONG HimetricToPixels(LONG himetric) noexcept {
    return MulDiv(himetric, kScreenDpi, kHimetricPerInch);
}

// Wraps the caller's bitmap without copying it into a new one, and passes the handle along so that
// get_Handle returns that same value. The structure size, interface and type are checked before
// the handle is looked up; an unknown handle gives E_INVALIDARG.
HRESULT OleCreatePictureIndirect(const PICTDESC* desc, REFIID riid, BOOL own,
                                 void** picture) noexcept {
    if (!picture) return E_POINTER;
    *picture = nullptr;
    if (!desc || desc->cbSizeofstruct != sizeof(PICTDESC)) return E_INVALIDARG;
    if (!(riid == IID_IPicture || riid == IID_IUnknown)) return E_NOINTERFACE;
    if (desc->picType != UINT(PICTYPE_BITMAP) || desc->bmp.hpal) return E_INVALIDARG;
    BitmapPtr bitmap = gdi::LookupBitmap(desc->bmp.hbitmap);
    if (!bitmap) return E_INVALIDARG;
    auto source = pictures::MakeBitmapSource(std::move(bitmap));
    if (!source) return E_OUTOFMEMORY;
    return MakePicture(std::move(source), desc->bmp.hbitmap, own != 0, riid, picture);
}

namespace {

HRESULT LoadPicture(IStream* stream, LONG size, const PictureFileOrigin* origin, REFIID riid,
                    void** picture) noexcept {
    if (!picture) return E_POINTER;
    *picture = nullptr;
    if (!stream) return E_POINTER;
    if (!(riid == IID_IPicture || riid == IID_IUnknown)) return E_NOINTERFACE;
    try {
        // A stream over global memory is decoded where its bytes lie; another is read first.
        std::vector<std::byte> bytes;
        pictures::Bytes file;
        GlobalView view;
        HRESULT hr = view.Open(stream, size) ? S_OK : ReadStream(stream, size, &bytes);
        if (hr != S_OK) return hr;
        file = view ? view.bytes : pictures::Bytes(bytes.data(), bytes.size());
        std::unique_ptr<PictureSource> source;
        BitmapPtr bitmap;
        // Stays in place when no signature matches, so unknown data is reported as an invalid
        // picture.
        hr = CTL_E_INVALIDPICTURE;
        for (const PictureFormat& format : kPictureFormats) {
            if (!format.matches(file)) continue;
            hr = format.decodeBitmap ? format.decodeBitmap(file, &bitmap)
                                     : format.makeSource(file, origin, &source);
            break;
        }
        if (hr != S_OK) return hr;
        if (!source) {
            if (!bitmap) return CTL_E_INVALIDPICTURE;
            source = pictures::MakeBitmapSource(std::move(bitmap));
            if (!source) return E_OUTOFMEMORY;
        }
        // A loaded picture starts with no handle and nothing to delete; get_Handle creates one if
        // it is asked for.
        return MakePicture(std::move(source), HBITMAP(), false, riid, picture);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

}  // namespace

// Without an origin, the BMP and JPEG sources have no file they could read again later.
HRESULT OleLoadPicture(IStream* stream, LONG size, BOOL, REFIID riid, void** picture) noexcept {
    return LoadPicture(stream, size, nullptr, riid, picture);
}

HRESULT OleLoadPictureFromFile(IStream* stream, LONG size, const PictureFileOrigin& origin,
                               REFIID riid, void** picture) noexcept {
    return LoadPicture(stream, size, &origin, riid, picture);
}

std::size_t PictureKeptBytes(IPicture* picture) noexcept {
    // The cast yields null both for a null pointer and for an IPicture implemented by another
    // class, and both report 0.
    auto* ours = dynamic_cast<CPicture*>(picture);
    return ours ? ours->KeptBytes() : 0;
}

namespace pictures {
std::unique_ptr<PictureSource> MakeBitmapSource(BitmapPtr bitmap) noexcept {
    if (!bitmap) return nullptr;
    // The non-throwing new returns null when memory runs out, which the callers report as
    // E_OUTOFMEMORY; a throwing one would end the process in this noexcept function.
    return std::unique_ptr<PictureSource>(new (std::nothrow) BitmapSource(std::move(bitmap)));
}
}  // namespace pictures

}  // namespace platform
