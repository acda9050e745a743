// Reading a WAVE file's format and data sizes, and naming its encoding.
#include "platform/audio/WaveFile.h"

#include <algorithm>
#include <cstdio>

#include "platform/audio/RiffReader.h"
#include "platform/audio/WaveFormat.h"
#include "platform/io/ByteOrder.h"

namespace platform {

namespace {

const char* TagName(std::uint16_t tag) {
    switch (tag) {
        case kWaveFormatPcm: return "PCM";
        case kWaveFormatMsAdpcm: return "MS ADPCM";
        case kWaveFormatIeeeFloat: return "IEEE float";
        case kWaveFormatALaw: return "A-law";
        case kWaveFormatMuLaw: return "mu-law";
        case kWaveFormatImaAdpcm: return "IMA ADPCM";
        case kWaveFormatGsm610: return "GSM 6.10";
        default: return nullptr;
    }
}

// Tags without a name come out in hex, so 0x0055 gives "format tag 0x0055" and the text is never
// empty.
std::string TagText(std::uint16_t tag) {
    if (const char* name = TagName(tag)) return name;
    char buf[32];
    std::snprintf(buf, sizeof buf, "format tag 0x%04X", tag);
    return buf;
}

}  // namespace

// Fills info step by step, so a false return can leave some fields already set; why is written
// only on failure. Both pointers must be valid.
bool ReadWaveFileInfo(const std::string& path, WaveFileInfo* info, std::string* why) {
    RiffReader r;
    if (!r.Open(path)) {
        *why = "cannot be opened";
        return false;
    }
    RiffChunk riff;
    // Find::Next accepts whatever chunk comes first, so its identifier and form type are checked
    // here. Descending with no parent also fixes the byte order that later chunk sizes are read
    // in.
    if (r.Descend(riff, nullptr, RiffReader::Find::Next) != 0 ||
        (riff.ckid != kFourCCRiff && riff.ckid != kFourCCRifx && riff.ckid != kFourCCRf64 &&
         riff.ckid != kFourCCBw64) ||
        riff.fccType != kFourCCWave) {
        *why = "not a RIFF, RIFX, RF64 or BW64 file of form WAVE";
        return false;
    }
    info->bigEndian = r.BigEndian();
    info->wide = riff.ckid == kFourCCRf64 || riff.ckid == kFourCCBw64;
    RiffChunk fmt;
    fmt.ckid = kFourCCFmt;
    // cksize is already cut to the enclosing chunk, so a format chunk broken off by the end of the
    // file fails this test too.
    if (r.Descend(fmt, &riff, RiffReader::Find::Chunk) != 0 || fmt.cksize < kWaveFormatHeadBytes) {
        *why = "no format chunk of 16 bytes or more";
        return false;
    }
    // The record and at most the 65535 extra bytes its size field can name.
    const std::uint64_t recordBytes =
        std::min<std::uint64_t>(fmt.cksize, sizeof(WAVEFORMATEX) + 0xFFFF);
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(recordBytes));
    if (r.Read(raw) != static_cast<std::int64_t>(raw.size())) {
        *why = "the format chunk cannot be read";
        return false;
    }
    // A bare 16-byte head gains a zero cbSize. This comes before the swap and the read at offset
    // 16, which both need all 18 bytes.
    if (raw.size() < sizeof(WAVEFORMATEX)) raw.resize(sizeof(WAVEFORMATEX), 0);
    // Must precede the Le16 reads below, which expect little-endian fields.
    if (info->bigEndian) SwapWaveFormatToLittleEndian(raw);
    // A plain PCM record has no extra bytes whatever its chunk holds.
    const std::size_t extra = Le16(raw.data()) == kWaveFormatPcm ? 0 : Le16(raw.data() + 16);
    // Cuts the record to what cbSize names: a 40-byte chunk with cbSize 22 stays whole (18 + 22),
    // while plain PCM shrinks to 18. When cbSize names more than the chunk holds, the record stays
    // shorter than it claims, so readers must check its size.
    raw.resize(std::min(raw.size(), sizeof(WAVEFORMATEX) + extra));
    info->format = std::move(raw);
    // Goes back to just after the 4-byte form type, so a data chunk stored ahead of the format
    // chunk is found as well.
    if (!r.Seek(riff.dataOffset + 4)) {
        *why = "no data chunk";
        return false;
    }
    RiffChunk data;
    data.ckid = kFourCCData;
    if (r.Descend(data, &riff, RiffReader::Find::Chunk) != 0) {
        *why = "no data chunk";
        return false;
    }
    // The two sizes differ when the file is cut short: a chunk declaring 1000 bytes with 600 left
    // gives dataBytes 600 and claimedBytes 1000.
    info->dataBytes = data.cksize;
    info->claimedBytes = data.declaredSize;
    return true;
}

std::string DescribeWaveFormat(std::span<const std::uint8_t> record) {
    if (record.size() < kWaveFormatHeadBytes) return "a format record too short to read";
    const std::uint16_t tag = Le16(record.data());
    const std::uint16_t channels = Le16(record.data() + 2);
    const std::uint32_t rate = Le32(record.data() + 4);
    const std::uint16_t align = Le16(record.data() + 12);
    const std::uint16_t bits = Le16(record.data() + 14);
    std::string text;
    std::uint16_t codeTag = tag;
    std::uint32_t validBits = bits;
    // Container width from the block: align 6 with 2 channels gives 3 bytes, 24 bits. Zero
    // channels gives 0, which turns off the container wording below.
    std::uint32_t containerBits = channels ? align / channels * 8u : 0;
    std::string mask;
    if (tag == kWaveFormatExtensible) {
        if (record.size() < sizeof(WAVEFORMATEX) + kWaveFormatExtensibleExtra)
            return "extensible format without its extra bytes";
        const std::uint8_t* ext = record.data() + sizeof(WAVEFORMATEX);
        // The sub-format GUID begins with the ordinary format tag, so the real encoding is read
        // from its first two bytes.
        codeTag = Le16(ext + kExtensibleSubFormatOffset);
        validBits = Le16(ext);
        if (validBits == 0) validBits = bits;
        // In an extensible record wBitsPerSample is the container's width, and the valid bits
        // stand apart in the extra bytes.
        containerBits = bits;
        char buf[32];
        std::snprintf(buf, sizeof buf, " (mask 0x%X)", Le32(ext + 2));
        mask = buf;
        text = "extensible ";
    }
    text += TagText(codeTag);
    if (codeTag == kWaveFormatPcm || codeTag == kWaveFormatIeeeFloat) {
        // Integer samples of 8 bits or fewer are unsigned, wider ones signed; float gets no such
        // word.
        text += codeTag != kWaveFormatPcm ? ", " : validBits <= 8 ? ", unsigned " : ", signed ";
        if (validBits != containerBits && containerBits != 0)
            text += std::to_string(validBits) + " valid bits in " + std::to_string(containerBits) +
                    "-bit containers";
        else
            text += std::to_string(bits) + "-bit";
    } else if (bits != 0) {
        text += " " + std::to_string(bits) + "-bit";
    }
    text += ", " + std::to_string(channels) + " ch" + mask + ", " + std::to_string(rate) + " Hz";
    if (codeTag != kWaveFormatPcm && codeTag != kWaveFormatIeeeFloat)
        text += ", blocks of " + std::to_string(align) + " bytes";
    return text;
}

bool IsPcmWaveFormat(std::span<const std::uint8_t> record) {
    if (record.size() < kWaveFormatHeadBytes) return false;
    std::uint16_t tag = Le16(record.data());
    const std::size_t extensibleBytes = sizeof(WAVEFORMATEX) + kWaveFormatExtensibleExtra;
    // An extensible record too short to hold its sub-format keeps its own tag and so counts as not
    // PCM.
    if (tag == kWaveFormatExtensible && record.size() >= extensibleBytes)
        tag = Le16(record.data() + sizeof(WAVEFORMATEX) + kExtensibleSubFormatOffset);
    return tag == kWaveFormatPcm || tag == kWaveFormatIeeeFloat;
}

double WaveDataSeconds(std::span<const std::uint8_t> record, std::uint64_t bytes) {
    if (record.size() < kWaveFormatHeadBytes) return 0.0;
    const std::uint32_t rate = Le32(record.data() + 4);
    const std::uint32_t avg = Le32(record.data() + 8);
    const std::uint16_t align = Le16(record.data() + 12);
    // The integer division drops a trailing partial frame: 10 bytes at align 4 count as 2 frames.
    if (IsPcmWaveFormat(record) && rate > 0 && align > 0)
        return static_cast<double>(bytes / align) / rate;
    // Also reached by PCM whose rate or block alignment is zero.
    return avg > 0 ? static_cast<double>(bytes) / avg : 0.0;
}

}  // namespace platform
