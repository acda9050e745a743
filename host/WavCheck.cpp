// Walking a WAV file's chunks to explain a WAV segment's failure.
#include "host/WavCheck.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "core/ResultCodes.h"
#include "platform/audio/RiffReader.h"
#include "platform/audio/WaveFormat.h"
#include "platform/io/ByteOrder.h"

namespace zmhost {

namespace {

// Turns a WAV segment's result code into a sentence about the file. WavProblem has ReadLayout walk
// the chunks once into a WavLayout, which keeps the chunk list, the format bytes and the first
// damage met. Find, ChunkList and FormatText then work from that layout without touching the file
// again. The result code decides which finding is reported, so the same file can give different
// sentences for different codes.
std::string Num(std::uint64_t v) { return std::to_string(v); }

// The size excludes the 8-byte header and any pad byte, and may claim more than the file holds.
struct Chunk {
    std::string id;
    std::uint64_t at = 0;    // offset of its header
    std::uint64_t size = 0;  // as stored
};

// An empty form means the file was too short for a RIFF header. A filled form with no chunks can
// also mean that the walk was skipped because the file is not a WAVE form.
struct WavLayout {
    std::string form;  // "RIFF", "RIFX", ...
    std::string type;  // "WAVE", ...
    std::uint64_t fileSize = 0;
    std::vector<Chunk> chunks;
    std::string damage;                // the first structural fault met
    std::vector<std::uint8_t> format;  // the 'fmt ' chunk's bytes (as far as the file holds them)
    bool bigEndian = false;
};

// Unprintable bytes become question marks; the ids compared against hold none, so the comparisons
// stay exact.
std::string Printable(const std::uint8_t* p, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '?';
    return s;
}

// Gives nullopt only when the file cannot be opened. Structural faults go into damage instead, and
// the chunks met up to then are kept.
std::optional<WavLayout> ReadLayout(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    WavLayout w;
    w.fileSize = std::uint64_t(std::max<std::streamoff>(in.tellg(), 0));
    auto read = [&](std::uint64_t at, std::uint8_t* out, std::size_t n) {
        // Clears the state left by an earlier short read, which would otherwise make this seek
        // fail.
        in.clear();
        in.seekg(std::streamoff(at));
        in.read(reinterpret_cast<char*>(out), std::streamsize(n));
        return std::size_t(in.gcount()) == n;
    };
    std::uint8_t head[12];
    // Returning before form is set is how WavProblem recognises this case.
    if (w.fileSize < 12 || !read(0, head, 12)) {
        w.damage = "the file is only " + Num(w.fileSize) + " bytes, shorter than a RIFF header";
        return w;
    }
    w.form = Printable(head, 4);
    w.type = Printable(head + 8, 4);
    w.bigEndian = w.form == "RIFX";
    // RIFX stores its numbers big-endian: the bytes 00 00 00 10 mean 16 there, but 268435456 in a
    // RIFF file.
    auto size32 = [&](const std::uint8_t* p) {
        return w.bigEndian ? platform::Be32(p) : platform::Le32(p);
    };
    // The 64-bit forms keep their true sizes in a ds64 chunk; a 32-bit field of all ones reaches
    // to the end of the file here.
    const bool wide = w.form == "RF64" || w.form == "BW64";
    // Not a WAVE form: form and type are enough for the caller's message, so no chunks are read
    // and damage stays empty.
    if ((w.form != "RIFF" && w.form != "RIFX" && !wide) || w.type != "WAVE") return w;
    // The stored size starts counting after byte 8, so a value of 36 puts the end at byte 44. The
    // cap keeps the walk inside the file.
    const std::uint64_t end =
        wide ? w.fileSize
             : std::min<std::uint64_t>(8 + std::uint64_t(size32(head + 4)), w.fileSize);
    std::uint64_t at = 12;
    while (at + 8 <= end) {
        std::uint8_t ch[8];
        if (!read(at, ch, 8)) break;
        Chunk c{Printable(ch, 4), at, size32(ch + 4)};
        // The loop condition guarantees at + 8 <= fileSize, so this cannot wrap. Such a chunk fits
        // exactly and is the last one walked.
        if (wide && c.size == 0xFFFFFFFFu) c.size = w.fileSize - at - 8;
        w.chunks.push_back(c);
        // Only the first 'fmt ' chunk is kept. The limit of 64 bytes stops a damaged size from
        // causing a huge allocation.
        if (c.id == "fmt " && w.format.empty()) {
            w.format.resize(std::size_t(std::min<std::uint64_t>(c.size, 64)));
            const std::uint64_t have = w.fileSize > at + 8 ? w.fileSize - at - 8 : 0;
            // Shrinks the buffer to what the file really holds, so that FormatText can judge by
            // its length which fields are present.
            w.format.resize(std::size_t(std::min<std::uint64_t>(w.format.size(), have)));
            read(at + 8, w.format.data(), w.format.size());
        }
        // The chunk is already in the list, so a 'data' chunk that is cut short counts as present.
        // One at byte 36 claiming 1000 bytes in a 544-byte file gives 1044 > 544, and the message
        // says that 500 bytes follow its header.
        if (at + 8 + c.size > w.fileSize) {
            w.damage = "its '" + c.id + "' chunk at byte " + Num(at) + " claims " + Num(c.size) +
                       " bytes, but the file ends " + Num(w.fileSize - at - 8) +
                       " bytes after its header: "
                       "the file is cut short";
            break;
        }
        // Odd-sized chunks are followed by a pad byte that their size does not count.
        at += 8 + c.size + (c.size & 1);
    }
    // One to seven bytes are left over. The last step may have passed end, so at < end is tested
    // first to keep the unsigned subtraction from wrapping.
    if (w.damage.empty() && at < end && end - at < 8)
        w.damage = "the file ends inside a chunk header at byte " + Num(at);
    return w;
}

// Returns the first match or null. The pointer leads into w.chunks, so it is valid only while that
// layout lives unchanged.
const Chunk* Find(const WavLayout& w, const char* id) {
    for (const Chunk& c : w.chunks)
        if (c.id == id) return &c;
    return nullptr;
}

std::string ChunkList(const WavLayout& w) {
    if (w.chunks.empty()) return "it holds no chunks";
    std::string s = "its chunks are";
    for (std::size_t i = 0; i < w.chunks.size(); ++i)
        s += (i ? ", '" : " '") + w.chunks[i].id + "'";
    return s;
}

const char* TagName(unsigned tag) {
    switch (tag) {
        case platform::kWaveFormatPcm: return "PCM";
        case platform::kWaveFormatMsAdpcm: return "MS ADPCM";
        case platform::kWaveFormatIeeeFloat: return "IEEE float";
        case platform::kWaveFormatALaw: return "A-law";
        case platform::kWaveFormatMuLaw: return "mu-law";
        case platform::kWaveFormatImaAdpcm: return "IMA ADPCM";
        case platform::kWaveFormatGsm610: return "GSM 6.10";
        case 0x0055: return "MPEG Layer 3";
        case 0x0050: return "MPEG";
        case platform::kWaveFormatExtensible: return "extensible";
        default: return "an unknown encoding";
    }
}

// Empty when the file holds too little of the 'fmt ' chunk; WavProblem takes that to mean the
// format is unknown.
std::string FormatText(const WavLayout& w) {
    const auto& f = w.format;
    if (f.size() < platform::kWaveFormatHeadBytes) return "";
    auto get16 = [&](std::size_t i) -> unsigned {
        return w.bigEndian ? platform::Be16(f.data() + i) : platform::Le16(f.data() + i);
    };
    auto get32 = [&](std::size_t i) -> unsigned {
        return w.bigEndian ? platform::Be32(f.data() + i) : platform::Le32(f.data() + i);
    };
    const unsigned tag = get16(0);
    // The tag has 16 bits, so the text is at most six characters plus the terminator.
    char tagHex[8];
    std::snprintf(tagHex, sizeof tagHex, "0x%04X", tag);
    std::string s = std::string(TagName(tag)) + " (format tag " + tagHex + "), " + Num(get16(2)) +
                    " channels, " + Num(get32(4)) + " Hz, " + Num(get16(14)) + " bits, block " +
                    Num(get16(12)) + " bytes";
    // An extensible format keeps its real encoding in the first two bytes of the subformat, at
    // offset 24, so 26 bytes must be present.
    if (tag == platform::kWaveFormatExtensible && f.size() >= 26) {
        const unsigned sub = get16(24);
        char subHex[8];
        std::snprintf(subHex, sizeof subHex, "0x%04X", sub);
        s += ", " + Num(get16(18)) + " valid bits, subformat " + TagName(sub) + " (" + subHex + ")";
    }
    return s;
}

}  // namespace

std::string WavProblem(const std::string& path, HRESULT hr) {
    const auto layout = ReadLayout(path);
    if (!layout) return "the file cannot be opened for reading";
    const WavLayout& w = *layout;
    const bool wavForm =
        w.form == "RIFF" || w.form == "RIFX" || w.form == "RF64" || w.form == "BW64";
    // Checked before the result code, because a file of another kind explains any failure.
    if (!w.form.empty() && (!wavForm || w.type != "WAVE"))
        return "the file starts with '" + w.form + "' and form type '" + w.type +
               "', not a RIFF, RIFX, RF64 or BW64 file of form WAVE";
    if (w.form.empty()) return w.damage;
    // Both pointers lead into layout, which lives until the function returns.
    const Chunk* fmt = Find(w, "fmt ");
    const Chunk* data = Find(w, "data");
    const std::string rifx = w.bigEndian ? " (big-endian RIFX)" : "";
    const std::string format = FormatText(w);
    // A missing 'fmt ' is reported before a missing 'data'. The damage is added because a walk
    // that stopped early may be why the chunk was not found.
    if (hr == platform::kRiffErrorChunkNotFound || hr == platform::kRiffErrorCannotSeek) {
        if (!fmt)
            return "the WAV file" + rifx + " has no 'fmt ' chunk (" + ChunkList(w) + ")" +
                   (w.damage.empty() ? "" : "; " + w.damage);
        if (!data)
            return "the WAV file" + rifx + " has no 'data' chunk (" + ChunkList(w) + ")" +
                   (w.damage.empty() ? "" : "; " + w.damage);
        if (!w.damage.empty()) return w.damage;
        return "";
    }
    if (hr == MEDIA_E_WAVEFORMAT) {
        if (fmt && fmt->size < platform::kWaveFormatHeadBytes)
            return "its 'fmt ' chunk is " + Num(fmt->size) +
                   " bytes, shorter than the 16 a format needs";
        // The count of extra bytes follows the 16-byte head and takes two bytes itself, so only a
        // chunk of 18 bytes or more can announce any.
        if (fmt && !format.empty() && fmt->size >= 18)
            return "its 'fmt ' chunk (" + format +
                   ") announces extra format bytes it does not hold";
        return w.damage;
    }
    if (hr == MEDIA_E_WAVEREAD) {
        // Damage comes first, since a file that is cut short accounts for a failed read better
        // than the chunk list does.
        if (!w.damage.empty()) return w.damage;
        if (!data) return "the WAV file has no 'data' chunk (" + ChunkList(w) + ")";
        return "";
    }
    if (hr == MEDIA_E_AUDIOCONVERT) {
        if (!format.empty())
            return "its audio is " + format + rifx +
                   ": there is no conversion from it to the output format";
        return "";
    }
    // Other codes have no explanation of their own, so only structural damage is reported, or
    // nothing.
    return w.damage;
}

}  // namespace zmhost
