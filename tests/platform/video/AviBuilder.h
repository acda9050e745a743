// Builds small AVI files byte by byte for the AVI reader's tests: one video stream (after an
// optional audio stream), its frames, and the index in any of the forms files carry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace zmtest {

// Turns the description of a clip into the bytes of an AVI file held in memory. BuildAvi appends
// the headers, the frames and the chosen index in file order through an AviWriter, so a position
// in its buffer is also an offset in the file. Sizes and offsets not yet known are written as
// zeros and patched once the data they describe is in place. Begin and End have to nest like
// brackets, because End counts everything appended since its Begin as content.
struct AviSpec {
    // Idx1 offsets count from the movi list's type, Idx1Absolute ones from the start of the file.
    // OpenDml adds a super index in the header and an ix chunk beside the frames, OpenDmlSplit
    // spreads that over two RIFFs, and None writes no index.
    enum class Index { Idx1, Idx1Absolute, OpenDml, OpenDmlSplit, None };
    int width = 8;
    int height = 4;
    int bits = 24;
    std::uint32_t compression = 0;
    std::uint32_t handler = 0;
    std::vector<std::uint8_t> formatExtra;  // after the 40-byte header (palette, masks, codec data)
    std::vector<std::vector<std::uint8_t>> frames;
    // When not empty it needs one entry per frame, since it is read with the frame's number and no
    // range check.
    std::vector<bool> keys;  // default: every frame a key frame
    Index index = Index::Idx1;
    std::uint32_t scale = 1, rate = 25, start = 0;
    std::uint32_t length = 0xFFFFFFFF;     // default: the number of frames
    std::uint32_t suggested = 0xFFFFFFFF;  // default: the largest frame
    bool audioFirst = false;               // an audio stream 00 before the video (then 01)
    std::string name;
};

class AviWriter {
public:
    std::vector<std::uint8_t> bytes;

    void U8(std::uint8_t v) { bytes.push_back(v); }
    // Low byte first, as RIFF requires: 0x1234 becomes 34 12. The wider writers build on this one
    // and inherit the order.
    void U16(std::uint16_t v) { U8(v & 0xFF), U8(v >> 8); }
    void U32(std::uint32_t v) { U16(v & 0xFFFF), U16(v >> 16); }
    void U64(std::uint64_t v) {
        U32(static_cast<std::uint32_t>(v)), U32(static_cast<std::uint32_t>(v >> 32));
    }
    // Copies exactly four characters, so a shorter string would be read past its end.
    void Tag(const char* t) { bytes.insert(bytes.end(), t, t + 4); }
    void Raw(const std::vector<std::uint8_t>& v) { bytes.insert(bytes.end(), v.begin(), v.end()); }
    // Starts a chunk; returns where its size goes.
    std::size_t Begin(const char* id, const char* listType = nullptr) {
        Tag(id);
        const std::size_t at = bytes.size();
        U32(0);
        // The list type comes after the size field and is therefore counted in the list's size.
        if (listType) Tag(listType);
        return at;
    }
    void End(std::size_t at) {
        // The 4 takes off the size field itself. For avih, 60 bytes follow from the field on,
        // giving a size of 56.
        const std::uint32_t size = static_cast<std::uint32_t>(bytes.size() - at - 4);
        Patch32(at, size);
        // Chunks start on even offsets. The pad byte comes after the size is taken and is not part
        // of it: a 33-byte frame records 33 but takes up 34.
        if (size & 1) U8(0);
    }
    // Overwrites four bytes that must already be there; it does not grow the buffer.
    void Patch32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void Patch64(std::size_t at, std::uint64_t v) {
        Patch32(at, static_cast<std::uint32_t>(v)),
            Patch32(at + 4, static_cast<std::uint32_t>(v >> 32));
    }
};

inline std::uint32_t FourCC(const char* t) {
    // The first character lands in the lowest byte, so U32 of the result writes the same bytes as
    // Tag. Going through unsigned char keeps a character above 0x7F from spreading its sign into
    // the upper bytes.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(t[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(t[3])) << 24;
}

inline std::vector<std::uint8_t> BuildAvi(const AviSpec& s) {
    using Index = AviSpec::Index;
    AviWriter w;
    const std::size_t n = s.frames.size();
    std::size_t largest = 0;
    for (const auto& f : s.frames) largest = std::max(largest, f.size());
    auto key = [&](std::size_t i) { return s.keys.empty() || s.keys[i]; };
    const std::string num = s.audioFirst ? "01" : "00";
    // Chunk ids are the two-digit stream number and a kind: db for uncompressed pictures, dc for
    // compressed ones.
    const std::string chunkId = num + (s.compression == 0 ? "db" : "dc");
    const std::string ixId = "ix" + num;
    const bool odml = s.index == Index::OpenDml || s.index == Index::OpenDmlSplit;
    const int riffs = s.index == Index::OpenDmlSplit ? 2 : 1;

    const std::size_t riff = w.Begin("RIFF", "AVI ");
    const std::size_t hdrl = w.Begin("LIST", "hdrl");
    const std::size_t avih = w.Begin("avih");
    // 40000 microseconds per frame is 25 frames a second; it stays fixed whatever rate and scale
    // the stream header gets.
    w.U32(40000), w.U32(0), w.U32(0), w.U32(0x10), w.U32(static_cast<std::uint32_t>(n)), w.U32(0);
    w.U32(s.audioFirst ? 2 : 1), w.U32(static_cast<std::uint32_t>(largest));
    w.U32(static_cast<std::uint32_t>(s.width)), w.U32(static_cast<std::uint32_t>(s.height));
    w.U32(0), w.U32(0), w.U32(0), w.U32(0);
    w.End(avih);
    if (s.audioFirst) {
        const std::size_t strl = w.Begin("LIST", "strl");
        const std::size_t strh = w.Begin("strh");
        w.Tag("auds"), w.U32(0), w.U32(0), w.U16(0), w.U16(0), w.U32(0), w.U32(1), w.U32(8000);
        w.U32(0), w.U32(8000), w.U32(4096), w.U32(0), w.U32(2), w.U16(0), w.U16(0), w.U16(0),
            w.U16(0);
        w.End(strh);
        const std::size_t strf = w.Begin("strf");
        // A PCM format: one channel of 16 bits at 8000 samples a second, so 2 bytes a sample and
        // 16000 bytes a second.
        w.U16(1), w.U16(1), w.U32(8000), w.U32(16000), w.U16(2), w.U16(16), w.U16(0);
        w.End(strf);
        w.End(strl);
    }
    const std::size_t strl = w.Begin("LIST", "strl");
    const std::size_t strh = w.Begin("strh");
    w.Tag("vids"), w.U32(s.handler), w.U32(0), w.U16(0), w.U16(0), w.U32(0);
    w.U32(s.scale), w.U32(s.rate), w.U32(s.start);
    w.U32(s.length == 0xFFFFFFFF ? static_cast<std::uint32_t>(n) : s.length);
    w.U32(s.suggested == 0xFFFFFFFF ? static_cast<std::uint32_t>(largest) : s.suggested);
    w.U32(0xFFFFFFFF), w.U32(0), w.U16(0), w.U16(0);
    w.U16(static_cast<std::uint16_t>(s.width)), w.U16(static_cast<std::uint16_t>(s.height));
    w.End(strh);
    const std::size_t strf = w.Begin("strf");
    // Bitmap rows are padded to 4 bytes. Width 8 at 24 bits is 192 bits, or 24 bytes; width 5 is
    // 120 bits and is rounded up from 15 to 16 bytes.
    const int rowBytes = ((s.width * s.bits + 31) / 32) * 4;
    w.U32(40), w.U32(static_cast<std::uint32_t>(s.width)),
        w.U32(static_cast<std::uint32_t>(s.height));
    w.U16(1), w.U16(static_cast<std::uint16_t>(s.bits)), w.U32(s.compression);
    // A negative height marks a top-down bitmap, but the image size must still come out positive.
    w.U32(static_cast<std::uint32_t>(rowBytes * std::abs(s.height))), w.U32(0), w.U32(0), w.U32(0),
        w.U32(0);
    w.Raw(s.formatExtra);
    w.End(strf);
    std::vector<std::size_t> superSlots;  // where each super-index entry's offset and size go
    if (odml) {
        const std::size_t indx = w.Begin("indx");
        // Four 32-bit words per entry and type 0, an index of indexes, with one entry for each
        // RIFF.
        w.U16(4), w.U8(0), w.U8(0), w.U32(static_cast<std::uint32_t>(riffs)),
            w.Tag(chunkId.c_str());
        w.U32(0), w.U32(0), w.U32(0);
        for (int r = 0; r < riffs; ++r) {
            superSlots.push_back(w.bytes.size());
            // Placeholders for offset, size and duration. The ix chunks they describe are written
            // later, inside the movi lists.
            w.U64(0), w.U32(0), w.U32(0);
        }
        w.End(indx);
    }
    if (!s.name.empty()) {
        const std::size_t strn = w.Begin("strn");
        w.bytes.insert(w.bytes.end(), s.name.begin(), s.name.end());
        w.U8(0);
        w.End(strn);
    }
    w.End(strl);
    w.End(hdrl);

    std::vector<std::size_t> chunkAt(n);  // position of each frame chunk's header
    std::size_t moviList = 0;             // position of the first movi list's type
    // Rounds up so that no frame is left over: 10 frames over two RIFFs give 5 and 5, 11 give 6
    // and 5.
    const std::size_t perRiff = (n + riffs - 1) / riffs;
    for (int r = 0; r < riffs; ++r) {
        std::size_t outer = riff;
        if (r > 0) outer = w.Begin("RIFF", "AVIX");
        const std::size_t movi = w.Begin("LIST", "movi");
        // Begin returned the position of the size field; the type follows 4 bytes later.
        const std::size_t moviType = movi + 4;
        if (r == 0) moviList = moviType;
        if (s.audioFirst && r == 0) {
            // Puts a chunk of the other stream in front of the frames, so a reader has to select
            // by stream number.
            const std::size_t a = w.Begin("00wb");
            w.U32(0);
            w.End(a);
        }
        const std::size_t first = r * perRiff, last = std::min(n, first + perRiff);
        for (std::size_t i = first; i < last; ++i) {
            chunkAt[i] = w.bytes.size();
            const std::size_t c = w.Begin(chunkId.c_str());
            w.Raw(s.frames[i]);
            w.End(c);
        }
        if (odml) {
            const std::size_t ixPos = w.bytes.size();
            const std::size_t ix = w.Begin(ixId.c_str());
            w.U16(2), w.U8(0), w.U8(1), w.U32(static_cast<std::uint32_t>(last - first));
            w.Tag(chunkId.c_str()), w.U64(moviType), w.U32(0);
            for (std::size_t i = first; i < last; ++i) {
                // Skips the 8-byte chunk header: OpenDML entries point at the data, while idx1
                // entries below point at the header.
                w.U32(static_cast<std::uint32_t>(chunkAt[i] + 8 - moviType));
                // The top bit marks a frame that is not a key frame. A 96-byte one is stored as
                // 0x80000060.
                w.U32(static_cast<std::uint32_t>(s.frames[i].size()) | (key(i) ? 0 : 0x80000000u));
            }
            w.End(ix);
            w.Patch64(superSlots[r], ixPos);
            // Taken after End, so the size covers the ix chunk with its header.
            w.Patch32(superSlots[r] + 8, static_cast<std::uint32_t>(w.bytes.size() - ixPos));
            w.Patch32(superSlots[r] + 12, static_cast<std::uint32_t>(last - first));
        }
        w.End(movi);
        if (r == 0 && (s.index == Index::Idx1 || s.index == Index::Idx1Absolute)) {
            const std::size_t idx = w.Begin("idx1");
            // Without audio the first frame's offset is 4 for Idx1, just past the list type, and
            // its full file position for Idx1Absolute.
            const std::size_t base = s.index == Index::Idx1 ? moviList : 0;
            for (std::size_t i = 0; i < n; ++i) {
                w.Tag(chunkId.c_str()), w.U32(key(i) ? 0x10 : 0);
                w.U32(static_cast<std::uint32_t>(chunkAt[i] - base)),
                    w.U32(static_cast<std::uint32_t>(s.frames[i].size()));
            }
            w.End(idx);
        }
        if (r > 0) w.End(outer);
        // The first RIFF was opened before the headers. It has to be closed here, before the next
        // round opens the AVIX one, or it would swallow it.
        if (r == 0) w.End(riff);
    }
    return w.bytes;
}

}  // namespace zmtest
