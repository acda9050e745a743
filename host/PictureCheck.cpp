// Structure checks of JPEG, PNG, GIF, BMP and ICO files.
#include "host/PictureCheck.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/io/ByteOrder.h"
#include "platform/picture/Picture.h"

namespace zmhost {

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::Be16;
using platform::Be32;
using platform::Le16;
using platform::Le32;

// Files beyond this are not read whole: only their headers are checked.
constexpr std::size_t kMaxCheckedBytes = std::size_t(64) << 20;

// Explains in one sentence why a picture file cannot be used. PictureProblem reads up to 64 MiB,
// picks a checker by the first bytes, and the checker walks the headers, segments, chunks or
// blocks without decoding pixels, returning text at the first problem or an empty string when it
// finds none. PictureProblem turns that empty string into a sentence blaming the coded data, so
// its own result is never empty and cannot serve as a test for a good picture. The flag whole
// tells most checkers whether the end of the buffer is the end of the file; when it is false,
// running out of bytes is not reported as a cut-short file.
std::string Num(std::uint64_t v) { return std::to_string(v); }
// The mask keeps the text at two digits, and small values get a leading zero: 9 becomes 09.
std::string Hex2(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02X", v & 0xFF);
    return b;
}

// Dimensions against the picture-size limit the picture layer applies.
std::optional<std::string> OverLimit(const char* format, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t limit = platform::MaxPicturePixels();
    // A zero side is not a matter of size and is left to the checkers. Their sides stay at or
    // below 2^31, so the product is at most 2^62 and fits 64 bits.
    if (w == 0 || h == 0 || w * h <= limit) return std::nullopt;
    return std::string("the ") + format + " picture is too large: " + Num(w) + "x" + Num(h) +
           " = " + Num(w * h) + " pixels, above the picture-size limit of " + Num(limit) +
           " pixels (ZORVAN_MAX_PICTURE_PIXELS)";
}

// The argument where continues the sentence after the byte number, so it has to start with a word
// such as "inside" or "before". The size is the buffer's length, which equals the file's length
// only when the whole file was read.
std::string CutShort(const char* format, std::size_t size, const std::string& where) {
    return std::string("the ") + format + " file is cut short: it ends at byte " + Num(size) + " " +
           where;
}

std::string Damaged(const char* format, const std::string& what) {
    return std::string("the ") + format + " file is damaged: " + what;
}

// ---- JPEG ---------------------------------------------------------------------------------

const char* JpegSegmentName(unsigned m) {
    // C4, C8 and CC lie within the frame header range but are not frame headers. CheckJpeg makes
    // the same test to decide what it parses, so the two must stay alike.
    if ((m >= 0xC0 && m <= 0xCF) && m != 0xC4 && m != 0xC8 && m != 0xCC) return "frame header";
    switch (m) {
        case 0xC4: return "Huffman table";
        case 0xCC: return "arithmetic-coding table";
        case 0xDA: return "scan header";
        case 0xDB: return "quantization table";
        case 0xDD: return "restart interval";
        case 0xFE: return "comment";
        default: return m >= 0xE0 && m <= 0xEF ? "application" : "marker";
    }
}

// What the frame header says, kept until the walk is over. Scans look up their components by id,
// and the marker decides the coding process.
struct JpegFrame {
    unsigned marker = 0;
    unsigned precision = 0, width = 0, height = 0;
    struct Component {
        // The horizontal and vertical sampling factors, 1 to 4 once checked, and the number of the
        // quantization table.
        unsigned id, h, v, tq;
    };
    std::vector<Component> components;
};

// CheckJpeg chooses "a" or "an" by the first letter of these names and knows only a and e as
// vowels; a name starting with another vowel needs that test extended.
const char* JpegProcess(unsigned m) {
    switch (m) {
        case 0xC0: return "baseline";
        case 0xC1: return "extended sequential";
        case 0xC2: return "progressive";
        case 0xC3: return "lossless";
        case 0xC5: return "hierarchical sequential";
        case 0xC6: return "hierarchical progressive";
        case 0xC7: return "hierarchical lossless";
        case 0xC9: return "arithmetic-coded sequential";
        case 0xCA: return "arithmetic-coded progressive";
        case 0xCB: return "arithmetic-coded lossless";
        case 0xCD: return "arithmetic-coded hierarchical sequential";
        case 0xCE: return "arithmetic-coded hierarchical progressive";
        case 0xCF: return "arithmetic-coded hierarchical lossless";
    }
    return "unknown";
}

// Lists the factors in frame order, such as "2x2, 1x1, 1x1" for the common 4:2:0 picture.
std::string Sampling(const JpegFrame& f) {
    std::string s;
    for (const auto& c : f.components) s += (s.empty() ? "" : ", ") + Num(c.h) + "x" + Num(c.v);
    return s;
}

// Sampling factors the decoder knows: luma factors with every other component at 1x1.
bool KnownSampling(const JpegFrame& f) {
    // A single component has nothing to be subsampled against, so its factors do not matter. The
    // list must not be empty, which CheckJpeg ensures by testing the component count first.
    if (f.components.size() == 1) return true;
    const auto& y = f.components[0];
    for (std::size_t i = 1; i < f.components.size(); ++i) {
        const auto& c = f.components[i];
        if (f.components.size() == 4 && c.h == y.h && c.v == y.v) continue;  // CMYK at full size
        if (c.h != 1 || c.v != 1) return false;
    }
    // The others are at 1x1 by now, so these factors are the subsampling itself. 2x2 with 1x1 and
    // 1x1 passes, while 2x2 with 2x1 and 1x1 has already failed in the loop.
    const unsigned h = y.h, v = y.v;
    return (h == 1 && v == 1) || (h == 2 && v == 1) || (h == 2 && v == 2) || (h == 1 && v == 2) ||
           (h == 4 && v == 1);
}

// Walks the markers from byte 2, noting the tables and the frame header, and returns at once on
// broken structure. Only after the walk is the frame judged against what the decoder reads.
std::string CheckJpeg(const Bytes& b, bool whole) {
    const char* kF = "JPEG";
    const std::size_t n = b.size();
    if (n < 2 || b[0] != 0xFF || b[1] != 0xD8)
        return "it does not start with a JPEG start-of-image marker";
    std::optional<JpegFrame> frame;
    // Tables defined so far, huffman by class (0 DC, 1 AC) and number, quant by number. They are
    // kept across scans, because a later scan may use a table defined before an earlier one.
    bool huffman[2][4] = {}, quant[4] = {}, complete = false, inScan = false, scanned = false;
    std::size_t i = 2;
    while (i < n) {
        // The skip stops at a marker that ends the scan, such as FF D9 or a table before the next
        // scan. On FF FF it moves one byte, so the second FF is tried as the start of a marker.
        if (inScan) {
            // Entropy-coded data: 0xFF is followed by a stuffed 0, a restart marker or fill.
            while (i + 1 < n && !(b[i] == 0xFF && b[i + 1] != 0 &&
                                  !(b[i + 1] >= 0xD0 && b[i + 1] <= 0xD7) && b[i + 1] != 0xFF))
                ++i;
            // The data ran out without a marker. Since complete stays false, the missing end is
            // reported after the loop.
            if (i + 1 >= n) break;
            inScan = false;
        }
        if (b[i] != 0xFF)
            return Damaged(kF,
                           "byte " + Num(i) + " should begin a marker but holds 0x" + Hex2(b[i]));
        if (i + 1 >= n) break;
        const unsigned m = b[i + 1];
        // Any number of FF fill bytes may stand before a marker code; dropping one at a time
        // leaves the last FF paired with the code.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0xD9) {
            complete = true;
            break;
        }
        // These markers stand alone. Reading a length after them would take the following bytes
        // for a segment.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) {
            i += 2;
            continue;
        }
        if (m == 0xD8 || m == 0x00)
            return Damaged(kF, "a stray marker 0xFF" + Hex2(m) + " at byte " + Num(i));
        if (i + 4 > n) break;
        const std::size_t len = Be16(b.data() + i + 2);
        // The length counts its own two bytes but not the marker. A segment FF DB 00 43 at byte 20
        // has len 67, its content starts at 24 and the next marker is due at 89.
        const std::size_t at = i + 4, end = i + 2 + len;
        // A smaller length would put the end of the segment before its own content.
        if (len < 2)
            return Damaged(kF, "its " + std::string(JpegSegmentName(m)) + " segment at byte " +
                                   Num(i) + " has the impossible length " + Num(len));
        // Beyond this test the parsers below may read up to end without checking against n.
        if (end > n) {
            if (!whole) break;
            return CutShort(kF, n,
                            "inside its " + std::string(JpegSegmentName(m)) +
                                " segment, which starts at byte " + Num(i) + " and needs " +
                                Num(len + 2) + " bytes");
        }
        const std::string where = " at byte " + Num(i);
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (frame) return Damaged(kF, "a second frame header" + where);
            // Eight is the length with no components, which covers the six fixed bytes read next.
            // With three components it must be 8 + 9 = 17.
            if (len < 8) return Damaged(kF, "its frame header" + where + " is too short");
            JpegFrame f;
            f.marker = m;
            f.precision = b[at];
            f.height = Be16(b.data() + at + 1);
            f.width = Be16(b.data() + at + 3);
            const unsigned count = b[at + 5];
            if (len != 8 + 3 * count)
                return Damaged(kF, "its frame header" + where + " lists " + Num(count) +
                                       " components but is " + Num(len) + " bytes long");
            for (unsigned c = 0; c < count; ++c) {
                const std::size_t p = at + 6 + 3 * c;
                // One byte holds both factors, horizontal in the high half: 0x21 is 2x1.
                const JpegFrame::Component comp{b[p], unsigned(b[p + 1]) >> 4,
                                                unsigned(b[p + 1]) & 15u, b[p + 2]};
                if (comp.h == 0 || comp.v == 0 || comp.h > 4 || comp.v > 4)
                    return Damaged(kF, "component " + Num(c + 1) + " of its frame header" + where +
                                           " has the sampling factors " + Num(comp.h) + "x" +
                                           Num(comp.v));
                f.components.push_back(comp);
            }
            frame = f;
        } else if (m == 0xC4) {
            // One segment may hold several tables. Each has a byte for class and number, sixteen
            // counts of codes per length, then one byte per code, so a table of 12 codes takes 17
            // + 12 = 29 bytes.
            std::size_t p = at;
            while (p < end) {
                if (p + 17 > end)
                    return Damaged(kF,
                                   "its Huffman table segment" + where + " stops inside a table");
                const unsigned cls = b[p] >> 4, id = b[p] & 15u;
                std::size_t total = 0;
                for (int k = 1; k <= 16; ++k) total += b[p + std::size_t(k)];
                // Also keeps the index into huffman within its two classes of four tables.
                if (cls > 1 || id > 3)
                    return Damaged(kF, "its Huffman table segment" + where + " names table class " +
                                           Num(cls) + ", number " + Num(id));
                if (total > 256 || p + 17 + total > end)
                    return Damaged(kF, "its Huffman table segment" + where + " counts " +
                                           Num(total) + " codes, more than " +
                                           (total > 256 ? "a table holds" : "the segment holds"));
                huffman[cls][id] = true;
                p += 17 + total;
            }
        } else if (m == 0xDB) {
            std::size_t p = at;
            while (p < end) {
                const unsigned pq = b[p] >> 4, tq = b[p] & 15u;
                // A number byte and 64 entries of one or two bytes: 65 bytes at 8-bit precision,
                // 129 at 16-bit.
                const std::size_t size = 1 + 64 * (pq ? 2 : 1);
                if (pq > 1 || tq > 3 || p + size > end)
                    return Damaged(kF, "its quantization table segment" + where + " is malformed");
                quant[tq] = true;
                p += size;
            }
        } else if (m == 0xDA) {
            if (!frame) return Damaged(kF, "its scan" + where + " comes before any frame header");
            // With a length below 3 the segment has no count byte, and the 0 used instead leads to
            // the refusal below. For three components the length must be 6 + 6 = 12.
            const unsigned count = len >= 3 ? b[at] : 0;
            if (count == 0 || len != 6 + 2 * count)
                return Damaged(kF, "its scan header" + where + " lists " + Num(count) +
                                       " components in " + Num(len) + " bytes");
            const bool arithmetic = frame->marker >= 0xC9;
            // The first coefficient the scan carries; it follows the count and the two bytes per
            // component.
            const unsigned ss = b[at + 1 + 2 * count];
            for (unsigned c = 0; c < count; ++c) {
                const unsigned id = b[at + 1 + 2 * c], td = b[at + 2 + 2 * c] >> 4,
                               ta = b[at + 2 + 2 * c] & 15u;
                bool known = false;
                for (const auto& fc : frame->components) known = known || fc.id == id;
                if (!known)
                    return Damaged(kF, "its scan" + where + " names component " + Num(id) +
                                           ", which the frame does not have");
                // Arithmetic coding does not use Huffman tables, and table numbers above 3 would
                // index past the arrays.
                if (arithmetic || td > 3 || ta > 3) continue;
                const bool progressive = frame->marker == 0xC2;
                // A progressive scan carries either the DC coefficient, starting at 0, or AC
                // coefficients, starting later, so only the matching table is looked for. Other
                // scans are checked for both.
                const bool needDc = !progressive || ss == 0, needAc = !progressive || ss > 0;
                if ((needDc && !huffman[0][td]) || (needAc && !huffman[1][ta]))
                    return Damaged(kF, "its scan" + where + " uses Huffman table " +
                                           Num(needDc && !huffman[0][td] ? td : ta) + " (" +
                                           (needDc && !huffman[0][td] ? "DC" : "AC") +
                                           "), which the file does not define before it");
            }
            // Looks at the components of the frame, not just those of this scan. The test for
            // numbers above 3 comes first because it guards the index.
            for (const auto& fc : frame->components)
                if (fc.tq > 3 || !quant[fc.tq])
                    return Damaged(kF, "its frame uses quantization table " + Num(fc.tq) +
                                           ", which the file does not define before the scan" +
                                           where);
            // Takes effect on the next pass, once i has moved past the scan header to the first
            // byte of coded data.
            inScan = true;
            scanned = true;
        }
        // Segments without a branch above, such as comments and application data, are stepped over
        // here by their length.
        i = end;
    }
    if (!frame && !whole) return "";
    // With complete set the end-of-image marker was reached, so the file is all there and simply
    // has no picture; otherwise the bytes ran out first.
    if (!frame)
        return complete ? Damaged(kF, "it has no frame header, so it holds no picture")
                        : CutShort(kF, n, "before its frame header");
    const JpegFrame& f = *frame;
    if (f.width == 0 || f.height == 0)
        return "the JPEG frame header gives the size " + Num(f.width) + "x" + Num(f.height) +
               ", which the picture decoder does not read (a height given later in the file, or "
               "damage)";
    if (auto over = OverLimit(kF, f.width, f.height)) return *over;
    const std::string process = JpegProcess(f.marker);
    const std::string what =
        (process[0] == 'a' || process[0] == 'e' ? "an " : "a ") + process + " JPEG";
    const unsigned m = f.marker;
    // What passes is C0, C1, C2, C9 and CA. C4, C8 and CC cannot occur, as they are never stored
    // as a frame marker.
    if (m == 0xC3 || m == 0xC7 || m == 0xCB || m == 0xCF || (m >= 0xC5 && m <= 0xC7) || (m >= 0xCD))
        return "the file is " + what +
               ": the picture decoder reads baseline, extended, progressive and "
               "arithmetic-coded JPEGs, not lossless or hierarchical ones";
    if (f.precision != 8)
        return "the file is " + what + " of " + Num(f.precision) +
               "-bit samples: the picture decoder reads 8-bit JPEGs only";
    if (f.components.size() != 1 && f.components.size() != 3 && f.components.size() != 4)
        return "the file is " + what + " of " + Num(f.components.size()) +
               " colour components: the picture decoder reads 1 (grey), 3 (colour) or 4 (CMYK)";
    // Comes after the tests for unsupported kinds, so a file that is both unsupported and
    // incomplete is named for the reason that a fresh copy would not cure.
    if (whole && !complete)
        return CutShort(kF, n,
                        scanned ? "inside its image data, before the end-of-image marker"
                                : "before its image data begins");
    // Left to the end because it is only a possible cause, while the problems above are certain.
    if (!KnownSampling(f))
        return "the file is " + what + " with the sampling factors " + Sampling(f) +
               ", a chroma subsampling the picture decoder may not read";
    return "";
}

// ---- PNG ----------------------------------------------------------------------------------

std::uint32_t Crc32(const std::uint8_t* p, std::size_t n) {
    // Built once, on the first call. Entry i is the remainder after shifting byte i through eight
    // steps, low bit first, which lets the loop below take a byte at a time.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Starting from all ones and inverting at the end is part of the CRC that PNG stores. The four
    // letters IEND alone give AE426082, the last four bytes of an ordinary PNG file.
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// Colour type 0 is grey, 2 true colour, 3 palette, 4 and 6 the first two with alpha. Palette
// indices end at 8 bits, and the types with several samples per pixel start there.
bool ValidPngDepth(unsigned colour, unsigned depth) {
    switch (colour) {
        case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6: return depth == 8 || depth == 16;
        default: return false;
    }
}

// Follows the chunks from byte 8 to IEND. A chunk is read only after its length has been checked
// against the buffer and its CRC has matched.
std::string CheckPng(const Bytes& b, bool whole) {
    const char* kF = "PNG";
    static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const std::size_t n = b.size();
    // The bytes after the first four contain CR LF and a lone LF, which a transfer that rewrites
    // line ends changes. So a mismatch from index 4 on is told apart from a file that is no PNG.
    for (std::size_t k = 0; k < 8; ++k)
        if (k >= n || b[k] != kSignature[k])
            return k >= 4
                       ? Damaged(
                             kF,
                             "its signature is altered (as a text-mode transfer does to line ends)")
                       : "it does not start with the PNG signature";
    std::size_t i = 8;
    bool header = false, data = false, end = false, palette = false;
    unsigned width = 0, height = 0, colour = 0;
    while (i < n) {
        if (i + 8 > n) {
            if (!whole) break;
            return CutShort(kF, n, "inside the chunk header at byte " + Num(i));
        }
        const std::uint32_t len = Be32(b.data() + i);
        const std::string type(reinterpret_cast<const char*>(&b[i + 4]), 4);
        const std::string where = "'" + type + "' chunk at byte " + Num(i);
        if (len > 0x7FFFFFFFu)
            return Damaged(kF, "its " + where + " has the impossible length " + Num(len));
        // A chunk takes 12 bytes besides its data: length, type and CRC, four each. The header
        // chunk at byte 8 has 13 data bytes, takes 25 and puts the next chunk at 33.
        if (i + 12 + std::size_t(len) > n) {
            if (!whole) break;
            return CutShort(
                kF, n,
                "inside its " + where + ", which needs " + Num(std::uint64_t(len) + 12) + " bytes");
        }
        // The CRC covers the type and the data but not the length, hence the start at i + 4 and
        // the four extra bytes.
        if (Crc32(&b[i + 4], std::size_t(len) + 4) != Be32(b.data() + i + 8 + len))
            return Damaged(kF, "its " + where + " fails its CRC check");
        if (!header && type != "IHDR")
            return Damaged(kF, "its first chunk is '" + type + "', not the header 'IHDR'");
        if (type == "IHDR") {
            // A second header chunk is refused as well, so the size and colour type cannot change
            // during the walk.
            if (header || len != 13) return Damaged(kF, "its header chunk is malformed");
            header = true;
            width = Be32(b.data() + i + 8);
            height = Be32(b.data() + i + 12);
            // The data starts at i + 8 with two four-byte sizes, so depth is at 16, colour type at
            // 17, and compression, filter and interlace follow at 18 to 20.
            const unsigned depth = b[i + 16];
            colour = b[i + 17];
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                return Damaged(kF, "its header gives the size " + Num(width) + "x" + Num(height));
            if (!ValidPngDepth(colour, depth))
                return Damaged(kF, "its header gives colour type " + Num(colour) + " at " +
                                       Num(depth) +
                                       " bits, a combination the format does not have");
            if (b[i + 18] != 0 || b[i + 19] != 0 || b[i + 20] > 1)
                return Damaged(
                    kF,
                    "its header names a compression, filter or interlace method the format does "
                    "not have");
        } else if (type == "PLTE") {
            palette = true;
        } else if (type == "IDAT") {
            // Pixels of colour type 3 are indices, meaningless without a palette, and the format
            // wants it ahead of the image data.
            if (colour == 3 && !palette)
                return Damaged(kF, "its palette picture has no palette before its image data");
            data = true;
        } else if (type == "IEND") {
            // Bytes after the closing chunk are not looked at.
            end = true;
            break;
        }
        i += 12 + std::size_t(len);
    }
    // Also runs for a partly read file, since its header alone gives the size.
    if (header) {
        if (auto over = OverLimit(kF, width, height)) return *over;
    }
    if (!whole) return "";
    if (!header) return CutShort(kF, n, "before its header chunk");
    // If IEND was reached the data is truly absent; if not, the file may have ended before it.
    if (!data)
        return end ? Damaged(kF, "it has no image data ('IDAT' chunk)")
                   : CutShort(kF, n, "before its image data ('IDAT' chunks)");
    if (!end)
        return CutShort(kF, n, "without its closing 'IEND' chunk: the image data is incomplete");
    return "";
}

// ---- GIF ----------------------------------------------------------------------------------

std::string CheckGif(const Bytes& b, bool whole) {
    const char* kF = "GIF";
    const std::size_t n = b.size();
    if (n < 6 || (std::string(b.begin(), b.begin() + 6) != "GIF87a" &&
                  std::string(b.begin(), b.begin() + 6) != "GIF89a"))
        return "it does not start with the GIF signature GIF87a or GIF89a";
    // Six bytes of signature and seven of screen descriptor.
    if (n < 13) return CutShort(kF, n, "inside its screen descriptor");
    const unsigned width = Le16(b.data() + 6), height = Le16(b.data() + 8);
    if (auto over = OverLimit(kF, width, height)) return *over;
    // The blocks can only be followed to the trailer with the whole file in memory, so a partly
    // read one is judged by its screen size alone.
    if (!whole) return "";
    std::size_t i = 13;
    // The top bit announces a global colour table of 3 * 2^(k+1) bytes, k being the low three
    // bits. For 0xF7 that is 3 << 8 = 768, so the blocks start at byte 781.
    if (b[10] & 0x80) i += 3u << ((b[10] & 7) + 1);
    bool image = false;
    // Moves *p past a chain of sub-blocks, each a size byte and that many bytes, up to the empty
    // one that ends it. A chain of one 5-byte block takes 1 + 5 + 1 = 7 bytes. False means the
    // buffer ended first, and *p may then lie beyond n.
    auto skipBlocks = [&](std::size_t* p) {
        while (*p < n) {
            const std::size_t size = b[*p];
            *p += 1 + size;
            if (size == 0) return *p <= n;
        }
        return false;
    };
    while (i < n) {
        const unsigned kind = b[i];
        // The trailer ends the walk, and later bytes are ignored.
        if (kind == 0x3B) return image ? "" : Damaged(kF, "it holds no image");
        if (kind == 0x21) {
            // Steps over the introducer and the label; the rest of an extension is sub-blocks
            // whatever its label, so unknown kinds pass too.
            std::size_t p = i + 2;
            if (!skipBlocks(&p)) return CutShort(kF, n, "inside the extension at byte " + Num(i));
            i = p;
        } else if (kind == 0x2C) {
            // The descriptor takes ten bytes: the separator, four two-byte numbers and the flags
            // at offset 9.
            if (i + 10 > n) return CutShort(kF, n, "inside the image descriptor at byte " + Num(i));
            const unsigned w = Le16(b.data() + i + 5), h = Le16(b.data() + i + 7);
            if (w == 0 || h == 0)
                return Damaged(
                    kF, "its image at byte " + Num(i) + " has the size " + Num(w) + "x" + Num(h));
            std::size_t p = i + 10;
            // An image may bring its own colour table, sized by the same rule as the global one.
            if (b[i + 9] & 0x80) p += 3u << ((b[i + 9] & 7) + 1);
            if (p >= n)
                return CutShort(kF, n, "before the image data of the image at byte " + Num(i));
            const unsigned codeSize = b[p];
            // Codes start one bit wider than this number, and GIF codes have at most 12 bits,
            // which makes 11 the largest start possible.
            if (codeSize < 2 || codeSize > 11)
                return Damaged(
                    kF, "its image at byte " + Num(i) + " gives the code size " + Num(codeSize));
            ++p;
            if (!skipBlocks(&p))
                return CutShort(kF, n, "inside the image data of the image at byte " + Num(i));
            image = true;
            // The walk goes on after an image, so the later frames of an animation are checked as
            // well.
            i = p;
        } else {
            return Damaged(
                kF, "byte " + Num(i) + " holds 0x" + Hex2(kind) + " where a block should begin");
        }
    }
    return image ? CutShort(kF, n, "without its trailer")
                 : CutShort(kF, n, "before its first image");
}

// ---- BMP and ICO --------------------------------------------------------------------------

std::string CheckBmp(const Bytes& b, bool whole) {
    const char* kF = "BMP";
    const std::size_t n = b.size();
    // Fourteen bytes of file header and the four that give the size of the next header.
    if (n < 18) return CutShort(kF, n, "inside its file header");
    const std::uint32_t offBits = Le32(b.data() + 10), headerSize = Le32(b.data() + 14);
    // 12 is the old core header with 16-bit sizes; 40 and above are the information header and its
    // longer successors, which share the fields read here.
    if (headerSize != 12 && headerSize < 40)
        return Damaged(kF, "its information header size is " + Num(headerSize));
    if (n < 14 + std::size_t(headerSize)) return CutShort(kF, n, "inside its information header");
    // Held in 64 bits so that the height -2^31 can be negated below without overflow.
    std::int64_t width, height;
    unsigned bits;
    std::uint32_t compression = 0;
    if (headerSize == 12) {
        width = Le16(b.data() + 18);
        height = std::int16_t(Le16(b.data() + 20));
        bits = Le16(b.data() + 24);
    } else {
        width = std::int32_t(Le32(b.data() + 18));
        height = std::int32_t(Le32(b.data() + 22));
        bits = Le16(b.data() + 28);
        compression = Le32(b.data() + 30);
    }
    // A negative height marks rows stored from the top down; only its magnitude matters here.
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0)
        return Damaged(kF, "its header gives the size " + Num(std::uint64_t(width)) + "x" +
                               Num(std::uint64_t(height)));
    if (auto over = OverLimit(kF, std::uint64_t(width), std::uint64_t(height))) return *over;
    if (compression == 4 || compression == 5)
        return std::string("the BMP file holds ") + (compression == 4 ? "JPEG" : "PNG") +
               " data inside a BMP header, which the picture decoder does not read";
    if (compression > 3)
        return "the BMP file uses compression " + Num(compression) +
               ", which the picture decoder does not read";
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return "the BMP file has " + Num(bits) +
               " bits per pixel, which the picture decoder does not read";
    // Only uncompressed and bit-field pixels have a size that follows from the header. Run-length
    // coded ones do not, so their end is not checked.
    if (whole && (compression == 0 || compression == 3)) {
        // Rows are padded to four bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
        // gives 16 bytes.
        const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
        // The last row counts without its padding, so a file that leaves it out still passes. With
        // that 5-pixel width, two rows and pixels at byte 54, this is 54 + 16 + 15 = 85.
        const std::uint64_t needed = std::uint64_t(offBits) + stride * std::uint64_t(height - 1) +
                                     (std::uint64_t(width) * bits + 7) / 8;
        if (offBits >= n || needed > n)
            return CutShort(kF, n, "inside its pixels, which need " + Num(needed) + " bytes");
    }
    return "";
}

std::string CheckIco(const Bytes& b) {
    const char* kF = "icon";
    const std::size_t n = b.size();
    if (n < 6) return CutShort(kF, n, "inside its directory");
    const unsigned count = Le16(b.data() + 4);
    if (count == 0) return Damaged(kF, "its directory lists no pictures");
    // A six-byte header and 16 bytes per picture: two pictures need 38 bytes before any image
    // data.
    if (6 + 16 * std::size_t(count) > n)
        return CutShort(kF, n, "inside its directory of " + Num(count) + " pictures");
    for (unsigned k = 0; k < count; ++k) {
        const std::size_t e = 6 + 16 * std::size_t(k);
        // Both are 32-bit numbers in the file; adding them in 64 bits keeps a huge offset from
        // wrapping round to a small end.
        const std::uint64_t size = Le32(b.data() + e + 8), offset = Le32(b.data() + e + 12);
        if (size == 0 || offset + size > n)
            return CutShort(kF, n,
                            "inside picture " + Num(k + 1) +
                                " of its directory, which needs bytes " + Num(offset) + " to " +
                                Num(offset + size));
    }
    return "";
}

}  // namespace

std::string PictureProblem(const std::string& path) {
    // Opened at the end so that tellg gives the size; the position goes back to 0 before reading.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return "the file cannot be opened";
    const std::streamoff fullSize = in.tellg();
    // A size that could not be told is -1 and counts as not whole, so the read below is then tried
    // with the full limit.
    const bool whole = fullSize >= 0 && std::uint64_t(fullSize) <= kMaxCheckedBytes;
    const std::size_t size = whole ? std::size_t(fullSize) : kMaxCheckedBytes;
    Bytes b(size);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(size));
    // Cuts the buffer to the bytes that really arrived, since the checkers take its size for the
    // amount of data.
    b.resize(std::size_t(in.gcount()));
    if (b.empty()) return "the file is empty";
    std::string problem, format;
    // These tests use shorter signatures than the checkers do, so a PNG damaged after its fourth
    // byte still reaches CheckPng and gets the precise message.
    if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) {
        format = "JPEG";
        problem = CheckJpeg(b, whole);
    } else if (b.size() >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') {
        format = "PNG";
        problem = CheckPng(b, whole);
    } else if (b.size() >= 4 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F' && b[3] == '8') {
        format = "GIF";
        problem = CheckGif(b, whole);
    } else if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') {
        format = "BMP";
        problem = CheckBmp(b, whole);
    } else if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0) {
        format = "icon";
        problem = CheckIco(b);
    } else {
        return "the file does not start with the signature of a JPEG, PNG, GIF, BMP or icon file";
    }
    if (!problem.empty()) return problem;
    // Reached when a checker found nothing, which leaves the parts that were not decoded as the
    // likely cause.
    return "the " + format +
           " file's structure is complete and within the size limit, so its coded "
           "image data must be damaged or use a feature the picture decoder does not read";
}

}  // namespace zmhost
