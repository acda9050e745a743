// A host that reads an atom's buffer in place pins it: when the atom replaces or frees its
// buffer, the pinned memory stays readable with the content it had (the ASan build reports a
// read of freed memory here), and it is freed with the last unpin.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "ZorvanMedia.h"
#include "tests/samples/AtomTestSupport.h"

using atomtest::AtomOf;
using atomtest::BitsOf;

TEST(PinnedAtomBuffer, AnImageBufferOutlivesItsReplacementWhilePinned) {
    auto image = atomtest::NewAtom<IMediaAtomImage>(CLSID_MediaAtomImage);
    std::vector<std::uint8_t> pixels(4 * 4 * 3, 0x42);
    ASSERT_EQ(S_OK, image->CreateNewImage(4, 4, 24, pixels.data()));
    auto atom = AtomOf(image);
    std::uint8_t* viewed = BitsOf(atom.get()).ptr;
    ASSERT_NE(nullptr, viewed);
    ASSERT_EQ(S_OK, CoTaskMemPin(viewed));
    ASSERT_EQ(S_OK, image->CreateNewImage(64, 64, 24, nullptr));  // other dimensions: a new buffer
    EXPECT_NE(viewed, BitsOf(atom.get()).ptr);
    for (std::size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(0x42, viewed[i]) << i;
    image.reset();
    atom.reset();  // the atom is gone; the viewed block is not
    EXPECT_EQ(0x42, viewed[0]);
    CoTaskMemUnpin(viewed);
}

TEST(PinnedAtomBuffer, AnAudioBufferOutlivesTheNextSampleWhilePinned) {
    auto audio = atomtest::NewAtom<IMediaAtomAudio>(CLSID_MediaAtomAudio);
    std::vector<std::uint8_t> samples(1764 * 4, 0x17);
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.01, samples.data()));
    auto atom = AtomOf(audio);
    std::uint8_t* viewed = BitsOf(atom.get()).ptr;
    ASSERT_NE(nullptr, viewed);
    ASSERT_EQ(S_OK, CoTaskMemPin(viewed));
    ASSERT_EQ(S_OK, audio->CreateNewAudioSample(0.01, nullptr));  // a new block every time
    ASSERT_EQ(S_OK, audio->SetFormat(1, 8000, 8));                // and none at all
    EXPECT_EQ(0x17, viewed[0]);
    EXPECT_EQ(0x17, viewed[1763]);
    CoTaskMemUnpin(viewed);
}
