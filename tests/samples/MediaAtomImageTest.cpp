// The plain atom and the image atom: creation, buffer reuse, the stretch mapping and pixel
// conversion, copies and allocation failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "tests/samples/AtomTestSupport.h"

using com::ComPtr;

namespace {

using atomtest::AtomOf;
using atomtest::Bits;
using atomtest::BitsOf;
using atomtest::Contents;
using atomtest::TaskAllocatorFailure;

// Checks the plain atom, whose methods succeed without writing anything, and the image atom behind
// IMediaAtomImage and IMediaAtom. CreateNewImage sets dimensions and data, reusing the buffer when
// the dimensions match; StretchCopyImage scales and converts a source into a 24-bit image;
// CopySample takes over another image atom's state. Results are read back through InfoOf, BitsOf
// and Contents. Dimensions, size and buffer pointer are checked separately because a failed
// allocation leaves them out of step. Most stretch tests use tiny sources whose bytes identify the
// pixel they came from.
ComPtr<IMediaAtomImage> NewImageAtom() {
    return atomtest::NewAtom<IMediaAtomImage>(CLSID_MediaAtomImage);
}

// The defaults of 0 differ from the -1 that a fresh atom reports, so a GetImageInfo that wrote
// nothing would not pass for a fresh atom.
struct Info {
    int width = 0, height = 0, depth = 0;
};

// A failed call is recorded but does not stop the test; the caller then receives whatever the
// fields hold.
Info InfoOf(IMediaAtomImage* image) {
    Info i;
    EXPECT_EQ(S_OK, image->GetImageInfo(&i.width, &i.height, &i.depth));
    return i;
}

}  // namespace

TEST(MediaAtom, EveryMethodSucceedsAndWritesNothing) {
    ComPtr<IMediaAtom> atom;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtom, &atom));
    // Each out parameter starts with a recognisable value, because success without writing is
    // exactly what is expected. The pointer value is only compared, not dereferenced.
    GUID type = IID_IUnknown;
    LONG size = 1234;
    void* ptr = reinterpret_cast<void*>(0x5);
    LONG sampleSize = 77;
    double timeLength = 9.5;
    EXPECT_EQ(S_OK, atom->GetMediaAtomType(&type));
    EXPECT_EQ(S_OK, atom->GetSampleSize(&size));
    EXPECT_EQ(S_OK, atom->GetBits(&ptr, &sampleSize, &timeLength));
    EXPECT_EQ(S_OK, atom->CopySample(atom.get()));
    EXPECT_EQ(S_OK, atom->Clear());
    EXPECT_TRUE(type == IID_IUnknown);
    EXPECT_EQ(1234, size);
    EXPECT_EQ(reinterpret_cast<void*>(0x5), ptr);
    EXPECT_EQ(77, sampleSize);
    EXPECT_EQ(9.5, timeLength);
}

TEST(MediaAtom, RefusesTheImageAndAudioInterfaces) {
    ComPtr<IMediaAtom> atom;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtom, &atom));
    // Starts non-null so that the null check proves a write: COM requires QueryInterface to null
    // the out pointer when it refuses an interface.
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, atom->QueryInterface(IID_IMediaAtomImage, &p));
    EXPECT_EQ(nullptr, p);
    p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(E_NOINTERFACE, atom->QueryInterface(IID_IMediaAtomAudio, &p));
    EXPECT_EQ(nullptr, p);
}

TEST(MediaAtomImage, FreshAtomIsEmptyWithFixedTimeLength) {
    auto image = NewImageAtom();
    const Info info = InfoOf(image.get());
    EXPECT_EQ(-1, info.width);
    EXPECT_EQ(-1, info.height);
    EXPECT_EQ(-1, info.depth);
    const Bits b = BitsOf(AtomOf(image).get());
    EXPECT_EQ(nullptr, b.ptr);
    EXPECT_EQ(0, b.size);
    // The image atom reports 0.1 s even while it holds no image.
    EXPECT_EQ(0.1, b.timeLength);
    GUID type{};
    EXPECT_EQ(S_OK, AtomOf(image)->GetMediaAtomType(&type));
    EXPECT_TRUE(type == IID_IMediaAtomImage);
}

TEST(MediaAtomImage, SizesAreUnpaddedRowsTruncatedToBytes) {
    struct Row {
        const char* name;
        int width, height, depth;
        LONG size;
    };
    // The size is width x height x depth / 8, truncated towards zero. 3 x 3 x 4 is 36 bits, so 4
    // bytes, and 5 bits give none. Signs matter only in the product: -2 x -2 x 24 is 96 bits, or
    // 12 bytes, and -1 x -1 x -1 is -1 bit, which truncates to 0.
    const Row rows[] = {
        {"4x2x24", 4, 2, 24, 24},
        {"3x1x24 rows not padded", 3, 1, 24, 9},
        {"5x1x1 truncated", 5, 1, 1, 0},
        {"3x3x4", 3, 3, 4, 4},
        {"zero width", 0, 10, 24, 0},
        {"two negative dimensions", -2, -2, 24, 12},
        {"fresh dimensions", -1, -1, -1, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = NewImageAtom();
        ASSERT_EQ(S_OK, image->CreateNewImage(row.width, row.height, row.depth, nullptr));
        LONG size = -1;
        EXPECT_EQ(S_OK, AtomOf(image)->GetSampleSize(&size));
        EXPECT_EQ(row.size, size);
        // Null data yields a zeroed image, and a size of 0 yields an empty one.
        EXPECT_EQ(std::vector<std::uint8_t>(static_cast<std::size_t>(row.size), 0),
                  Contents(AtomOf(image).get()));
    }
}

TEST(MediaAtomImage, NegativeOrOversizedSizesAreRefusedAsOutOfMemory) {
    struct Row {
        const char* name;
        int width, height, depth;
    };
    // The last row is the exact boundary: 65536 x 4096 x 64 / 8 is 2147483648, one more than a
    // LONG can hold. The INT32_MAX row overflows 64-bit arithmetic too, so a check made only after
    // a plain multiplication would not be reliable.
    const Row rows[] = {
        {"negative width", -4, 2, 24},
        {"negative depth", 4, 2, -24},
        {"product beyond 32 bits", 65536, 65536, 24},
        {"product beyond 64 bits", INT32_MAX, INT32_MAX, INT32_MAX},
        {"one byte over the 32-bit size", 65536, 4096, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = NewImageAtom();
        // Creates a valid image first, so the refusal has a buffer to drop.
        ASSERT_EQ(S_OK, image->CreateNewImage(2, 2, 24, nullptr));
        EXPECT_EQ(MEDIA_E_OUTOFMEMORY,
                  image->CreateNewImage(row.width, row.height, row.depth, nullptr));
        const Bits b = BitsOf(AtomOf(image).get());
        EXPECT_EQ(nullptr, b.ptr);
        EXPECT_EQ(0, b.size);
        // The next creation allocates again.
        EXPECT_EQ(S_OK, image->CreateNewImage(2, 2, 24, nullptr));
        // The retry uses the same dimensions as the first image, so a non-null pointer shows that
        // reuse was not attempted on the dropped buffer.
        EXPECT_NE(nullptr, BitsOf(AtomOf(image).get()).ptr);
    }
}

TEST(MediaAtomImage, SameDimensionsReuseTheBufferAndCopyTheData) {
    auto image = NewImageAtom();
    ASSERT_EQ(S_OK, image->CreateNewImage(4, 2, 24, nullptr));
    auto* first = BitsOf(AtomOf(image).get()).ptr;
    std::vector<std::uint8_t> data(24);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_EQ(S_OK, image->CreateNewImage(4, 2, 24, data.data()));
    // Equal dimensions keep the same buffer, and the new data overwrites it in place.
    EXPECT_EQ(first, BitsOf(AtomOf(image).get()).ptr);
    EXPECT_EQ(data, Contents(AtomOf(image).get()));
    // Null data clears the reused buffer.
    ASSERT_EQ(S_OK, image->CreateNewImage(4, 2, 24, nullptr));
    EXPECT_EQ(std::vector<std::uint8_t>(24, 0), Contents(AtomOf(image).get()));
}

TEST(MediaAtomImage, AllocationFailureKeepsNewDimensionsWithoutBuffer) {
    auto image = NewImageAtom();
    {
        // Limited to the inner scope so that the later creation can allocate again.
        TaskAllocatorFailure fail(1);
        EXPECT_EQ(MEDIA_E_OUTOFMEMORY, image->CreateNewImage(4, 2, 24, nullptr));
    }
    const Info info = InfoOf(image.get());
    EXPECT_EQ(4, info.width);
    EXPECT_EQ(2, info.height);
    EXPECT_EQ(24, info.depth);
    const Bits b = BitsOf(AtomOf(image).get());
    EXPECT_EQ(nullptr, b.ptr);
    // The size follows the new dimensions, 4 x 2 x 24 / 8 = 24, although there is no buffer. A
    // refused size, by contrast, reports 0.
    EXPECT_EQ(24, b.size);
    // Clear must check the pointer, since the size alone suggests 24 bytes to write.
    EXPECT_EQ(S_OK, AtomOf(image)->Clear());
    // Same dimensions, but no buffer: allocates again.
    EXPECT_EQ(S_OK, image->CreateNewImage(4, 2, 24, nullptr));
    EXPECT_NE(nullptr, BitsOf(AtomOf(image).get()).ptr);
}

TEST(MediaAtomImage, ClearZeroesAndKeepsDimensions) {
    auto image = NewImageAtom();
    const std::vector<std::uint8_t> data(9, 0xAB);
    // The cast is needed because the parameter is a non-const pointer; the vector itself is const.
    ASSERT_EQ(S_OK, image->CreateNewImage(3, 1, 24, const_cast<std::uint8_t*>(data.data())));
    EXPECT_EQ(S_OK, AtomOf(image)->Clear());
    EXPECT_EQ(std::vector<std::uint8_t>(9, 0), Contents(AtomOf(image).get()));
    EXPECT_EQ(3, InfoOf(image.get()).width);
}

TEST(MediaAtomImage, StretchCopyImageMapsColumnsByTruncation) {
    struct Row {
        const char* name;
        int srcWidth, srcHeight, destWidth, destHeight;
        // Pixels are numbered row by row in both images. For 3x3 to 2x2 the step is 1.5, so
        // columns and rows 0 and 1 are taken, which are pixels 0, 1, 3 and 4.
        std::vector<int> srcPixels;  // source pixel index for each destination pixel
    };
    const Row rows[] = {
        {"2x1 to 4x1", 2, 1, 4, 1, {0, 0, 1, 1}},
        {"4x1 to 2x1", 4, 1, 2, 1, {0, 2}},
        {"3x1 to 2x1", 3, 1, 2, 1, {0, 1}},
        {"1x2 to 1x4 rows", 1, 2, 1, 4, {0, 0, 1, 1}},
        {"2x2 to 1x1", 2, 2, 1, 1, {0}},
        {"3x3 to 2x2", 3, 3, 2, 2, {0, 1, 3, 4}},
        {"1x1 to 3x2", 1, 1, 3, 2, {0, 0, 0, 0, 0, 0}},
        // xStep 10/6 held in single precision is just under 5/3: three additions reach
        // 4.9999999, so the fourth column comes from source column 4, not 5.
        {"10x1 to 6x1 by accumulated steps", 10, 1, 6, 1, {0, 1, 3, 4, 6, 8}},
        {"1x10 to 1x6 by accumulated steps", 1, 10, 1, 6, {0, 1, 3, 4, 6, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each 24-bit source pixel holds its index in all three bytes.
        std::vector<std::uint8_t> src;
        // Values start at 10, so a pixel that was left at zero cannot be mistaken for source pixel
        // 0.
        for (int i = 0; i < row.srcWidth * row.srcHeight; ++i)
            for (int c = 0; c < 3; ++c) src.push_back(static_cast<std::uint8_t>(10 + i));
        auto image = NewImageAtom();
        ASSERT_EQ(S_OK, image->StretchCopyImage(row.srcWidth, row.srcHeight, 24, src.data(),
                                                row.destWidth, row.destHeight, 24));
        std::vector<std::uint8_t> expected;
        for (int i : row.srcPixels)
            for (int c = 0; c < 3; ++c) expected.push_back(static_cast<std::uint8_t>(10 + i));
        EXPECT_EQ(expected, Contents(AtomOf(image).get()));
    }
}

TEST(MediaAtomImage, StretchCopyImageConvertsPixelsToThreeBytes) {
    struct Row {
        const char* name;
        int depth;
        std::vector<std::uint8_t> pixel;
        std::vector<std::uint8_t> expected;
    };
    // A 16-bit pixel is a little-endian word with 5 bits per channel, the lowest channel going to
    // the first output byte. Each channel is shifted left by 3, so 0x1F becomes 0xF8. Bytes 0x21
    // 0x04 form 0x0421, which has the value 1 in every channel and gives 0x08 three times.
    // Unsupported depths still return S_OK, with a zero image.
    const Row rows[] = {
        {"16-bit white", 16, {0xFF, 0x7F}, {0xF8, 0xF8, 0xF8}},
        {"16-bit red", 16, {0x00, 0x7C}, {0x00, 0x00, 0xF8}},
        {"16-bit green", 16, {0xE0, 0x03}, {0x00, 0xF8, 0x00}},
        {"16-bit blue", 16, {0x1F, 0x00}, {0xF8, 0x00, 0x00}},
        {"16-bit top bit ignored", 16, {0x00, 0x80}, {0x00, 0x00, 0x00}},
        {"16-bit low bits", 16, {0x21, 0x04}, {0x08, 0x08, 0x08}},
        {"24-bit kept in order", 24, {0x11, 0x22, 0x33}, {0x11, 0x22, 0x33}},
        {"32-bit fourth byte dropped", 32, {0x11, 0x22, 0x33, 0x44}, {0x11, 0x22, 0x33}},
        {"8-bit unsupported: zero image", 8, {0x55}, {0x00, 0x00, 0x00}},
        {"15-bit unsupported: zero image", 15, {0x55, 0x55}, {0x00, 0x00, 0x00}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto image = NewImageAtom();
        // Copied because the row is const while the call takes a writable pointer.
        std::vector<std::uint8_t> pixel = row.pixel;
        ASSERT_EQ(S_OK, image->StretchCopyImage(1, 1, row.depth, pixel.data(), 1, 1, row.depth));
        EXPECT_EQ(row.expected, Contents(AtomOf(image).get()));
        EXPECT_EQ(24, InfoOf(image.get()).depth);
    }
}

TEST(MediaAtomImage, StretchCopyImageKeepsRowOrderAndSkipsSourceRows) {
    // A 2x3 source of 16-bit rows (4 bytes each, unpadded) to 1x2: yStep 1.5 maps the
    // destination rows to source rows 0 and 1, first row first.
    const std::vector<std::uint8_t> src = {
        0x1F, 0x00, 0x1F, 0x00,  // row 0: blue
        0xE0, 0x03, 0xE0, 0x03,  // row 1: green
        0x00, 0x7C, 0x00, 0x7C,  // row 2: red
    };
    auto image = NewImageAtom();
    ASSERT_EQ(S_OK,
              image->StretchCopyImage(2, 3, 16, const_cast<std::uint8_t*>(src.data()), 1, 2, 24));
    // Each destination pixel is three bytes: blue from source row 0, then green from row 1. Source
    // rows are 2 x 2 = 4 bytes apart, so assuming padded rows or a bottom-up order would pick
    // other colours. The red row is not sampled.
    EXPECT_EQ((std::vector<std::uint8_t>{0xF8, 0, 0, 0, 0xF8, 0}), Contents(AtomOf(image).get()));
}

TEST(MediaAtomImage, StretchCopyImageAlwaysYields24Bits) {
    auto image = NewImageAtom();
    std::vector<std::uint8_t> src(2 * 2 * 3, 0x40);
    // Asks for a 16-bit destination, but the result is 24-bit: 3 x 2 x 3 = 18 bytes.
    ASSERT_EQ(S_OK, image->StretchCopyImage(2, 2, 24, src.data(), 3, 2, 16));
    const Info info = InfoOf(image.get());
    EXPECT_EQ(3, info.width);
    EXPECT_EQ(2, info.height);
    EXPECT_EQ(24, info.depth);
    EXPECT_EQ(std::vector<std::uint8_t>(18, 0x40), Contents(AtomOf(image).get()));
}

TEST(MediaAtomImage, StretchCopyImageWithoutUsableSourceGivesZeroImage) {
    struct Row {
        const char* name;
        int srcWidth, srcHeight;
        bool nullSource;
    };
    const Row rows[] = {
        {"null source", 2, 2, true},
        {"zero source width", 0, 2, false},
        {"negative source height", 2, -2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled with a non-zero value, so any source pixel that got through would show in the
        // result.
        std::vector<std::uint8_t> src(64, 0x77);
        auto image = NewImageAtom();
        ASSERT_EQ(S_OK, image->StretchCopyImage(row.srcWidth, row.srcHeight, 24,
                                                row.nullSource ? nullptr : src.data(), 2, 2, 24));
        // The destination is still created at its requested size, 2 x 2 x 24 / 8 = 12 bytes, and
        // the call succeeds.
        EXPECT_EQ(std::vector<std::uint8_t>(12, 0), Contents(AtomOf(image).get()));
    }
}

TEST(MediaAtomImage, StretchCopyImageToEmptyDestinationWritesNoPixel) {
    auto image = NewImageAtom();
    std::vector<std::uint8_t> src(12, 0x77);
    // A destination width of 0 makes a size of 0, which is valid. The width of -3 below gives -45
    // bytes and is refused as in CreateNewImage.
    EXPECT_EQ(S_OK, image->StretchCopyImage(2, 2, 24, src.data(), 0, 5, 24));
    EXPECT_TRUE(Contents(AtomOf(image).get()).empty());
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, image->StretchCopyImage(2, 2, 24, src.data(), -3, 5, 24));
}

TEST(MediaAtomImage, StretchCopyImagePassesOnAllocationFailure) {
    auto image = NewImageAtom();
    std::vector<std::uint8_t> src(12, 0x77);
    // Makes the destination's allocation fail; the error must come back from StretchCopyImage
    // instead of pixels being written to a null buffer.
    TaskAllocatorFailure fail(1);
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, image->StretchCopyImage(2, 2, 24, src.data(), 4, 4, 24));
}

TEST(MediaAtomImage, CopySampleIsADeepCopy) {
    auto src = NewImageAtom();
    std::vector<std::uint8_t> data = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(S_OK, src->CreateNewImage(2, 1, 24, data.data()));
    auto dest = NewImageAtom();
    ASSERT_EQ(S_OK, AtomOf(dest)->CopySample(src.get()));
    EXPECT_EQ(data, Contents(AtomOf(dest).get()));
    // Separate buffers mean that later changes to one atom do not reach the other.
    EXPECT_NE(BitsOf(AtomOf(src).get()).ptr, BitsOf(AtomOf(dest).get()).ptr);
    const Info info = InfoOf(dest.get());
    EXPECT_EQ(2, info.width);
    EXPECT_EQ(1, info.height);
    EXPECT_EQ(24, info.depth);
}

TEST(MediaAtomImage, CopySampleFromItselfLeavesTheImageUnchanged) {
    auto image = NewImageAtom();
    std::vector<std::uint8_t> data = {9, 8, 7, 6, 5, 4};
    ASSERT_EQ(S_OK, image->CreateNewImage(2, 1, 24, data.data()));
    auto* before = BitsOf(AtomOf(image).get()).ptr;
    EXPECT_EQ(S_OK, AtomOf(image)->CopySample(image.get()));
    // The buffer stays where it was, so the source bytes were not freed before being read.
    EXPECT_EQ(before, BitsOf(AtomOf(image).get()).ptr);
    EXPECT_EQ(data, Contents(AtomOf(image).get()));
}

TEST(MediaAtomImage, CopySampleFromAudioAtomFailsAndChangesNothing) {
    auto image = NewImageAtom();
    std::vector<std::uint8_t> data = {1, 2, 3};
    ASSERT_EQ(S_OK, image->CreateNewImage(1, 1, 24, data.data()));
    ComPtr<IMediaAtom> audio;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtomAudio, &audio));
    // The wrong kind of source is detected before the dimensions or the buffer are changed.
    EXPECT_EQ(E_NOINTERFACE, AtomOf(image)->CopySample(audio.get()));
    EXPECT_EQ(data, Contents(AtomOf(image).get()));
    EXPECT_EQ(1, InfoOf(image.get()).width);
}

TEST(MediaAtomImage, CopySampleFromFreshAtomCopiesItsEmptyState) {
    auto src = NewImageAtom();
    auto dest = NewImageAtom();
    // Gives the destination a real image, so the copy has to replace it with the empty state.
    ASSERT_EQ(S_OK, dest->CreateNewImage(2, 2, 24, nullptr));
    EXPECT_EQ(S_OK, AtomOf(dest)->CopySample(src.get()));
    // Unlike the audio atom, a fresh image can be copied: its three dimensions of -1 multiply to
    // -1 bit, which truncates to 0 bytes and is not refused as negative.
    EXPECT_EQ(-1, InfoOf(dest.get()).width);
    EXPECT_TRUE(Contents(AtomOf(dest).get()).empty());
}

TEST(MediaAtomImage, GetBitsNeedsThePointerOutParameter) {
    auto image = NewImageAtom();
    LONG size = 0;
    EXPECT_EQ(E_POINTER, AtomOf(image)->GetBits(nullptr, &size, nullptr));
    void* p = reinterpret_cast<void*>(0x1);
    // Size and time are optional and may be null; only the pointer is required. It starts as a
    // non-null value, so the null read afterwards was written by GetBits.
    EXPECT_EQ(S_OK, AtomOf(image)->GetBits(&p, nullptr, nullptr));
    EXPECT_EQ(nullptr, p);
}
