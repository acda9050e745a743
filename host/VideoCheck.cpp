// Top-level structure checks of MP4/MOV and AVI files.
#include "host/VideoCheck.h"

#include <cstdint>
#include <fstream>

#include "platform/io/ByteOrder.h"

namespace zmhost {

namespace {

// Explains why a video file will not open by looking at its container structure, without decoding
// a frame. VideoProblem matches the first bytes and passes an MP4/MOV file to CheckBoxes or an AVI
// file to CheckAvi. Both hop from header to header through one File, using each stored size to
// find the next record. The first fault met ends the walk and becomes the returned sentence; an
// empty string means nothing wrong was found.
std::string Num(std::uint64_t v) { return std::to_string(v); }

// Unprintable bytes become dots, so a damaged type can still go into a message. Comparing the
// result with a name such as 'moov' stays exact, since those names hold no dot.
std::string Printable(const unsigned char* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '.';
    return s;
}

class File {
public:
    // Opening at the end lets tellg give the size. A failed tellg returns -1, which the max turns
    // into 0.
    explicit File(const std::string& path) : in_(path, std::ios::binary | std::ios::ate) {
        if (in_) size_ = std::uint64_t(std::max<std::streamoff>(in_.tellg(), 0));
    }
    bool Open() const { return bool(in_); }
    std::uint64_t Size() const { return size_; }
    bool Read(std::uint64_t at, unsigned char* out, std::size_t n) {
        // Subtracting instead of adding keeps a huge offset from wrapping: with size 100, at 96
        // and n 8, 8 > 4 refuses the read.
        if (at > size_ || n > size_ - at) return false;
        // A short read leaves the stream's fail bit set, and the next seek would fail without
        // this.
        in_.clear();
        in_.seekg(std::streamoff(at));
        in_.read(reinterpret_cast<char*>(out), std::streamsize(n));
        return std::size_t(in_.gcount()) == n;
    }

private:
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

bool IsBoxType(const unsigned char* p) {
    for (const char* t : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"})
        if (std::string(reinterpret_cast<const char*>(p), 4) == t) return true;
    return false;
}

// The top-level boxes of an ISO media (MP4) or QuickTime file.
std::string CheckBoxes(File& f) {
    bool movie = false;
    std::uint64_t at = 0;
    // The size check below keeps at from passing the file's end, so the subtractions from f.Size()
    // cannot wrap. Fewer than 8 trailing bytes are ignored.
    while (at + 8 <= f.Size()) {
        unsigned char h[16];
        if (!f.Read(at, h, 8)) break;
        const std::string type = Printable(h + 4, 4);
        std::uint64_t size = platform::Be32(h), header = 8;
        // A size of 1 means the real size is the 64-bit number after the type, which makes the
        // header 16 bytes long.
        if (size == 1) {
            if (!f.Read(at, h, 16))
                return "the MP4/MOV file is cut short inside the header of its '" + type +
                       "' box at byte " + Num(at);
            size = platform::Be64(h + 8);
            header = 16;
        } else if (size == 0) {
            size = f.Size() - at;  // to the end of the file
        }
        // The size counts the header itself. Refusing smaller values makes each step move at least
        // 8 bytes on, so the loop must end.
        if (size < header)
            return "the MP4/MOV file is damaged: its '" + type + "' box at byte " + Num(at) +
                   " has the impossible size " + Num(size);
        // Set before the length check, so a 'moov' box that is itself cut short is not also
        // reported as absent.
        if (type == "moov") movie = true;
        // A box at byte 1000 with size 5000 in a file of 3000 bytes gives 5000 > 2000 and is
        // reported as cut short.
        if (size > f.Size() - at)
            return "the MP4/MOV file is cut short: its '" + type + "' box at byte " + Num(at) +
                   " needs " + Num(size) + " bytes, but the file ends " + Num(f.Size() - at) +
                   " bytes after its start" +
                   (movie ? ""
                          : "; the file has no 'moov' box (the index of its streams) before it");
        at += size;
    }
    if (!movie)
        return "the MP4/MOV file has no 'moov' box, the index of its streams: the recording did "
               "not "
               "finish, or the file was cut short";
    return "";
}

// The top-level chunks of an AVI file.
std::string CheckAvi(File& f) {
    unsigned char h[12];
    if (!f.Read(0, h, 12)) return "the AVI file is cut short inside its RIFF header";
    bool header = false, movi = false;
    std::uint64_t at = 12;
    // The RIFF size does not count its own first 8 bytes. Widening before the addition avoids a
    // 32-bit wrap, and the cap keeps the walk inside the file.
    const std::uint64_t end =
        std::min<std::uint64_t>(8 + std::uint64_t(platform::Le32(h + 4)), f.Size());
    while (at + 8 <= end) {
        // Twelve bytes cover the id, the size and, for a LIST, the list type that follows.
        if (!f.Read(at, h, 12)) break;
        const std::string id = Printable(h, 4);
        const std::uint64_t size = platform::Le32(h + 4);
        const std::string list = id == "LIST" ? Printable(h + 8, 4) : "";
        if (list == "hdrl") header = true;
        if (list == "movi") movi = true;
        // The stored size leaves out the 8-byte header, which is why it is subtracted here and
        // added back in the message.
        if (size > f.Size() - at - 8)
            return "the AVI file is cut short: its '" + (list.empty() ? id : list) +
                   "' chunk at byte " + Num(at) + " needs " + Num(size + 8) +
                   " bytes, but the file ends " + Num(f.Size() - at) + " bytes after its start";
        // Chunks start on even offsets, so an odd size is followed by a pad byte: size 5 advances
        // 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    if (!header) return "the AVI file has no header list ('hdrl'), so its streams are unknown";
    if (!movi) return "the AVI file has no 'movi' list: it holds no frames";
    return "";
}

}  // namespace

std::string VideoProblem(const std::string& path) {
    File f(path);
    if (!f.Open()) return "the file cannot be opened for reading";
    if (f.Size() == 0) return "the file is empty";
    unsigned char h[12] = {};
    // A file shorter than 12 bytes is read only as far as it goes; each signature test below first
    // checks that n covers its bytes.
    const std::size_t n = std::size_t(std::min<std::uint64_t>(f.Size(), sizeof h));
    f.Read(0, h, n);
    if (n >= 8 && IsBoxType(h + 4)) return CheckBoxes(f);
    if (n >= 12 && Printable(h, 4) == "RIFF" && Printable(h + 8, 4) == "AVI ") return CheckAvi(f);
    // These formats are recognised by their first bytes but not walked, so they give an empty
    // result.
    const bool known =
        (n >= 4 && h[0] == 0 && h[1] == 0 && h[2] == 1 && (h[3] == 0xBA || h[3] == 0xB3)) ||
        (n >= 4 && h[0] == 0x1A && h[1] == 0x45 && h[2] == 0xDF && h[3] == 0xA3) ||
        (n >= 1 && h[0] == 0x47);  // an MPEG transport stream's sync byte
    if (known) return "";
    return "the file's first bytes ('" + Printable(h, n) +
           "') are not those of a video file: it is named as one but holds something else";
}

}  // namespace zmhost
