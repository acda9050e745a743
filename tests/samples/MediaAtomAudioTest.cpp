// The audio atom: format derivation, whole-frame sizing, bounded copies, CopySample, failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "runtime/ComPtr.h"
#include "tests/samples/AtomTestSupport.h"

using com::ComPtr;

namespace {

using atomtest::AtomOf;
using atomtest::Bits;
using atomtest::TaskAllocatorFailure;

// Checks the audio atom through its two interfaces: IMediaAtomAudio sets the format and creates
// the sample, while IMediaAtom reports, clears and copies it. Size, time and buffer pointer are
// separate pieces of state that can disagree after a format change or a failure, so many tests
// read all three back together. A sample's buffer is a whole number of frames, whereas the bytes
// taken from the caller follow the plain truncated byte count. Allocation failures are injected
// for a limited scope.
ComPtr<IMediaAtomAudio> NewAudioAtom() {
    return atomtest::NewAtom<IMediaAtomAudio>(CLSID_MediaAtomAudio);
}

// The temporary interface pointer lasts until the call has returned. The ptr in the result refers
// to the atom's own buffer and holds no reference, so the atom has to outlive its use.
Bits BitsOf(const ComPtr<IMediaAtomAudio>& audio) { return atomtest::BitsOf(AtomOf(audio).get()); }

// Gives a copy of the bytes, so the result stays valid when the atom changes; an atom without a
// buffer gives an empty vector.
std::vector<std::uint8_t> Contents(const ComPtr<IMediaAtomAudio>& audio) {
    return atomtest::Contents(AtomOf(audio).get());
}

}  // namespace

TEST(MediaAtomAudio, FreshAtomHasDefaultFormatAndNoData) {
    auto audio = NewAudioAtom();
    int channels = 0, rate = 0, bits = 0;
    ASSERT_EQ(S_OK, audio->GetFormat(&channels, &rate, &bits));
    EXPECT_EQ(2, channels);
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(16, bits);
    const Bits b = BitsOf(audio);
    EXPECT_EQ(nullptr, b.ptr);
    EXPECT_EQ(0, b.size);
    // The time of a fresh atom is -1, not 0, which is why copying from such an atom fails.
    EXPECT_EQ(-1.0, b.timeLength);
    GUID type{};
    EXPECT_EQ(S_OK, AtomOf(audio)->GetMediaAtomType(&type));
    EXPECT_TRUE(type == IID_IMediaAtomAudio);
}

TEST(MediaAtomAudio, OneSecondCopiesTheDerivedBytesPerSecond) {
    // avgBytesPerSec = channels x ((bits x rate) / 8): one second copies that many bytes of
    // data into a buffer of whole frames.
    struct Row {
        const char* name;
        int channels, rate, bits;
        std::size_t bytesPerSecond;
        LONG bufferBytes;
    };
    // In the 12-bit row the rate is 2 x (132300 / 8) = 2 x 16537 = 33074 bytes. Frames are 3
    // bytes, so the buffer is rounded up to 11025 frames, or 33075 bytes.
    const Row rows[] = {
        {"mono 22050 8-bit", 1, 22050, 8, 22050, 22050},
        {"stereo 11025 12-bit: division before the channel product", 2, 11025, 12, 33074, 33075},
        {"stereo 44100 16-bit", 2, 44100, 16, 176400, 176400},
        {"six channels 48000 24-bit", 6, 48000, 24, 864000, 864000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto audio = NewAudioAtom();
        ASSERT_EQ(S_OK, audio->SetFormat(row.channels, row.rate, row.bits));
        int channels = 0, rate = 0, bits = 0;
        ASSERT_EQ(S_OK, audio->GetFormat(&channels, &rate, &bits));
        EXPECT_EQ(row.channels, channels);
        EXPECT_EQ(row.rate, rate);
        EXPECT_EQ(row.bits, bits);
        std::vector<std::uint8_t> data(row.bytesPerSecond, 0x42);
        ASSERT_EQ(S_OK, audio->CreateNewAudioSample(1.0, data.data()));
        // Extends the expected data with zeros up to the buffer size; in the 12-bit row that is
        // one byte, which was not copied from the caller.
        data.resize(static_cast<std::size_t>(row.bufferBytes), 0);
        EXPECT_EQ(data, Contents(audio));
    }
}

TEST(MediaAtomAudio, BlocksAreWholeFrames) {
    struct Row {
        const char* name;
        int channels, rate, bits;
        double timeLength;
        LONG bufferBytes;
        std::size_t copiedBytes;  // read from the caller's data; the rest is zero
    };
    // At 176400 bytes per second, 0.0333 s is 5874.12: 5874 bytes are copied, and 1468.5 frames
    // become 1469, or 5876 bytes. 0.7 - 0.6 lies just below 0.1, so 17639 bytes are copied
    // although the buffer holds the full 4410 frames. For 12-bit, 33074 x 0.1 gives 3307 bytes in
    // 1103 frames of 3. The last row shows that rounding up does not turn a minute excess into a
    // frame.
    const Row rows[] = {
        {"0.5 s", 2, 44100, 16, 0.5, 88200, 88200},
        {"0.25 s", 2, 44100, 16, 0.25, 44100, 44100},
        {"0.0333 s ends inside a frame: rounded up", 2, 44100, 16, 0.0333, 5876, 5874},
        {"span [0.6, 0.7) snaps to 4410 frames", 2, 44100, 16, 0.7 - 0.6, 17640, 17639},
        {"1/30 s", 2, 44100, 16, 1.0 / 30, 5880, 5880},
        {"12-bit frames of 3 bytes", 2, 11025, 12, 0.1, 3309, 3307},
        {"mono 8-bit", 1, 22050, 8, 0.01, 221, 220},
        {"a tiny duration is no frame", 2, 44100, 16, 1e-12, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto audio = NewAudioAtom();
        ASSERT_EQ(S_OK, audio->SetFormat(row.channels, row.rate, row.bits));
        // Exactly as many data bytes as the plain truncating rule asks for, so a read past
        // them is caught by the address sanitizer.
        std::vector<std::uint8_t> data(row.copiedBytes, 0xAB);
        ASSERT_EQ(S_OK, audio->CreateNewAudioSample(row.timeLength, data.data()));
        const Bits b = BitsOf(audio);
        EXPECT_EQ(row.bufferBytes, b.size);
        // The duration is stored exactly as passed, not adjusted to the whole frames of the
        // buffer.
        EXPECT_EQ(row.timeLength, b.timeLength);
        std::vector<std::uint8_t> expected(static_cast<std::size_t>(row.bufferBytes), 0);
        // Caller data comes first and the tail that completes the last frame is zero.
        std::fill(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(row.copiedBytes),
                  std::uint8_t{0xAB});
        EXPECT_EQ(expected, Contents(audio));
    }
}

TEST(MediaAtomAudio, ZeroDurationLeavesNoBufferWhateverTheData) {
    auto audio = NewAudioAtom();
    // Gives the atom a buffer first, so that the zero-length call has something to drop.
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.5, nullptr));
    std::vector<std::uint8_t> data(16, 0x11);
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.0, data.data()));
    Bits b = BitsOf(audio);
    EXPECT_EQ(nullptr, b.ptr);
    EXPECT_EQ(0, b.size);
    EXPECT_EQ(0.0, b.timeLength);
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.0, nullptr));
    EXPECT_EQ(nullptr, BitsOf(audio).ptr);
}

TEST(MediaAtomAudio, SetFormatDropsTheBufferButKeepsSizeAndTime) {
    auto audio = NewAudioAtom();
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.5, nullptr));
    ASSERT_EQ(S_OK, audio->SetFormat(1, 8000, 8));
    const Bits b = BitsOf(audio);
    EXPECT_EQ(nullptr, b.ptr);
    // The size still describes the dropped half second, 0.5 x 176400 = 88200 bytes. A caller
    // therefore has to test the pointer before trusting the size.
    EXPECT_EQ(88200, b.size);
    EXPECT_EQ(0.5, b.timeLength);
    // Clear has to cope with a null buffer beside a non-zero size.
    EXPECT_EQ(S_OK, AtomOf(audio)->Clear());
    EXPECT_EQ(nullptr, BitsOf(audio).ptr);
}

TEST(MediaAtomAudio, ClearZeroesEveryByte) {
    auto audio = NewAudioAtom();
    ASSERT_EQ(S_OK, audio->SetFormat(1, 8000, 8));
    std::vector<std::uint8_t> data(800, 0x80);
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.1, data.data()));
    ASSERT_EQ(S_OK, AtomOf(audio)->Clear());
    // The buffer is 8000 x 0.1 = 800 bytes, and it is filled with 0 for 8-bit samples too.
    EXPECT_EQ(std::vector<std::uint8_t>(800, 0), Contents(audio));
}

TEST(MediaAtomAudio, NegativeOrOversizedDurationsAreOutOfMemory) {
    struct Row {
        const char* name;
        double timeLength;
    };
    // 20000 s at 176400 bytes per second is 3528000000 bytes, more than the 2147483647 a LONG can
    // hold. The other rows have no usable size at all.
    const Row rows[] = {
        {"negative", -0.5},
        {"not a number", std::numeric_limits<double>::quiet_NaN()},
        {"infinite", std::numeric_limits<double>::infinity()},
        {"beyond a 32-bit size", 20000.0},
        {"far beyond any size", 1e300},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto audio = NewAudioAtom();
        // A successful sample comes first, so the checks below can tell what a refused call
        // discards and what it keeps.
        ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.25, nullptr));
        EXPECT_EQ(MEDIA_E_OUTOFMEMORY, audio->CreateNewAudioSample(row.timeLength, nullptr));
        const Bits b = BitsOf(audio);
        // The earlier buffer is gone and the size is 0, but the time is still that of the last
        // success.
        EXPECT_EQ(nullptr, b.ptr);
        EXPECT_EQ(0, b.size);
        EXPECT_EQ(0.25, b.timeLength);
    }
}

TEST(MediaAtomAudio, AllocationFailureKeepsNewSizeAndOldTime) {
    auto audio = NewAudioAtom();
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.25, nullptr));
    {
        // The inner scope switches the injected failure off again before the state is examined.
        TaskAllocatorFailure fail(1);
        EXPECT_EQ(MEDIA_E_OUTOFMEMORY, audio->CreateNewAudioSample(0.5, nullptr));
    }
    const Bits b = BitsOf(audio);
    EXPECT_EQ(nullptr, b.ptr);
    // Unlike a refused duration, a failed allocation leaves the new size, 0.5 x 176400 = 88200,
    // while the time stays at the earlier 0.25 s. The time changes only when a sample has been
    // created.
    EXPECT_EQ(88200, b.size);
    EXPECT_EQ(0.25, b.timeLength);
}

TEST(MediaAtomAudio, CopySampleCopiesFormatTimeAndData) {
    auto src = NewAudioAtom();
    ASSERT_EQ(S_OK, src->SetFormat(2, 44100, 16));
    std::vector<std::uint8_t> data(44100);
    // Since 7 is odd, the pattern runs through all 256 byte values before repeating, so shifted or
    // partly copied data would show.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    ASSERT_EQ(S_OK, src->CreateNewAudioSample(0.25, data.data()));
    auto dest = NewAudioAtom();
    // A different format in the destination shows that the copy replaces the format as well as the
    // data.
    ASSERT_EQ(S_OK, dest->SetFormat(1, 8000, 8));
    ASSERT_EQ(S_OK, AtomOf(dest)->CopySample(src.get()));
    EXPECT_EQ(data, Contents(dest));
    EXPECT_EQ(0.25, BitsOf(dest).timeLength);
    // Different pointers mean that each atom has its own buffer.
    EXPECT_NE(BitsOf(src).ptr, BitsOf(dest).ptr);
    int channels = 0, rate = 0, bits = 0;
    ASSERT_EQ(S_OK, dest->GetFormat(&channels, &rate, &bits));
    EXPECT_EQ(2, channels);
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(16, bits);
}

TEST(MediaAtomAudio, CopySampleFromItselfLeavesTheAtomUnchanged) {
    auto audio = NewAudioAtom();
    std::vector<std::uint8_t> data(17640, 0x5A);
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.1, data.data()));
    auto* before = BitsOf(audio).ptr;
    EXPECT_EQ(S_OK, AtomOf(audio)->CopySample(audio.get()));
    // The same pointer shows that the buffer was not freed and allocated again, which would have
    // destroyed the source before it was read.
    EXPECT_EQ(before, BitsOf(audio).ptr);
    EXPECT_EQ(data, Contents(audio));
    EXPECT_EQ(0.1, BitsOf(audio).timeLength);
}

TEST(MediaAtomAudio, CopySampleFromSourceWithoutBufferGivesSilence) {
    auto src = NewAudioAtom();
    ASSERT_EQ(S_OK, src->CreateNewAudioSample(0.1, nullptr));
    ASSERT_EQ(S_OK, src->SetFormat(2, 44100, 16));  // drops the buffer, keeps 0.1 s
    auto dest = NewAudioAtom();
    ASSERT_EQ(S_OK, AtomOf(dest)->CopySample(src.get()));
    // The silent block follows from the format and the time: 0.1 s x 176400 = 17640 zero bytes.
    EXPECT_EQ(std::vector<std::uint8_t>(17640, 0), Contents(dest));
}

TEST(MediaAtomAudio, CopySampleFromFreshAtomFailsOnItsNegativeTime) {
    auto src = NewAudioAtom();
    auto dest = NewAudioAtom();
    // The source's time of -1 is treated like any other negative duration.
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, AtomOf(dest)->CopySample(src.get()));
}

TEST(MediaAtomAudio, CopySampleFromImageAtomFailsAndChangesNothing) {
    auto audio = NewAudioAtom();
    std::vector<std::uint8_t> data(4410 * 4, 0x33);
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.1, data.data()));
    ComPtr<IMediaAtom> image;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtomImage, &image));
    // The source is refused before the destination is touched, so its 4410 frames of 4 bytes
    // remain.
    EXPECT_EQ(E_NOINTERFACE, AtomOf(audio)->CopySample(image.get()));
    EXPECT_EQ(data, Contents(audio));
    ComPtr<IMediaAtom> plain;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MediaAtom, &plain));
    EXPECT_EQ(E_NOINTERFACE, AtomOf(audio)->CopySample(plain.get()));
    // A null source has a code of its own, distinct from a source of the wrong kind.
    EXPECT_EQ(E_POINTER, AtomOf(audio)->CopySample(nullptr));
}

TEST(MediaAtomAudio, CopySamplePassesOnAllocationFailure) {
    auto src = NewAudioAtom();
    ASSERT_EQ(S_OK, src->CreateNewAudioSample(0.25, nullptr));
    auto dest = NewAudioAtom();
    // Armed only after the source has its buffer, so the allocation that fails is the one made for
    // the copy.
    TaskAllocatorFailure fail(1);
    EXPECT_EQ(MEDIA_E_OUTOFMEMORY, AtomOf(dest)->CopySample(src.get()));
}

TEST(MediaAtomAudio, GetFormatNeedsAllThreeOutParameters) {
    auto audio = NewAudioAtom();
    int a = -5, b = -5;
    EXPECT_EQ(E_POINTER, audio->GetFormat(&a, &b, nullptr));
    // The valid pointers are left unwritten as well, so a caller does not receive a partial
    // format.
    EXPECT_EQ(-5, a);
    EXPECT_EQ(-5, b);
}
