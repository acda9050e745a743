// RIFF AVI parsing: headers of the first video stream and its sample index.
#include "platform/video/AviFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/io/ByteOrder.h"

namespace platform {

namespace {

constexpr DWORD kRiff = MakeFourCC('R', 'I', 'F', 'F');
constexpr DWORD kList = MakeFourCC('L', 'I', 'S', 'T');
constexpr DWORD kAvi = MakeFourCC('A', 'V', 'I', ' ');
constexpr DWORD kAviX = MakeFourCC('A', 'V', 'I', 'X');
constexpr DWORD kHdrl = MakeFourCC('h', 'd', 'r', 'l');
constexpr DWORD kAvih = MakeFourCC('a', 'v', 'i', 'h');
constexpr DWORD kStrl = MakeFourCC('s', 't', 'r', 'l');
constexpr DWORD kStrh = MakeFourCC('s', 't', 'r', 'h');
constexpr DWORD kStrf = MakeFourCC('s', 't', 'r', 'f');
constexpr DWORD kStrn = MakeFourCC('s', 't', 'r', 'n');
constexpr DWORD kIndx = MakeFourCC('i', 'n', 'd', 'x');
constexpr DWORD kMovi = MakeFourCC('m', 'o', 'v', 'i');
constexpr DWORD kRec = MakeFourCC('r', 'e', 'c', ' ');
constexpr DWORD kIdx1 = MakeFourCC('i', 'd', 'x', '1');

constexpr DWORD AVIIF_KEYFRAME = 0x10;
constexpr std::uint8_t AVI_INDEX_OF_INDEXES = 0x00;
constexpr std::uint8_t AVI_INDEX_OF_CHUNKS = 0x01;
constexpr std::uint32_t kNotKeyFrameBit = 0x80000000u;  // in an OpenDML chunk index entry

constexpr std::uint32_t kMainHeaderMin = 40;    // avih up to dwHeight
constexpr std::uint32_t kStreamHeaderMin = 48;  // strh up to dwSampleSize
constexpr std::uint32_t kMaxFormatBytes = 1u << 20;
constexpr std::uint32_t kMaxNameBytes = 256;
constexpr std::size_t kMaxIndexBytes = 256u << 20;   // one index chunk read at once
constexpr std::size_t kMaxIndexEntries = 16u << 20;  // samples of one stream
constexpr int kMaxRiffChunks = 4096;                 // RIFF AVIX extensions followed
constexpr int kMaxNesting = 4;                       // LIST depth of a movi scan

// A chunk as found in its parent: id, list type (RIFF and LIST only), where its data lies.
struct Chunk {
    DWORD id = 0;
    DWORD listType = 0;
    std::uint64_t data = 0;  // first byte after the 8-byte header
    std::uint64_t size = 0;  // declared size, cut to the parent's end
    bool cut = false;        // the declared size ran past the parent's end
    bool IsList() const { return id == kList || id == kRiff; }
    std::uint64_t End() const { return data + size; }
};

}  // namespace

class AviFile::Parser {
public:
    explicit Parser(AviFile& f) : f_(f) {}

    HRESULT Run() noexcept;

private:
    bool ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const noexcept;
    // The chunk at pos inside [pos, parentEnd); false when not even its header fits.
    bool ChunkAt(std::uint64_t pos, std::uint64_t parentEnd, Chunk* c) const noexcept;
    static std::uint64_t Next(const Chunk& c) { return c.data + c.size + (c.size & 1); }

    HRESULT ParseHeaderList(const Chunk& hdrl) noexcept;
    HRESULT ParseStreamList(const Chunk& strl, int number) noexcept;
    bool ReadChunkBytes(const Chunk& c, std::vector<std::uint8_t>* out, std::size_t limit) const;
    bool MatchesStream(DWORD id) const noexcept;

    bool IndexFromOpenDml();
    bool AddChunkIndex(const std::uint8_t* p, std::size_t size);
    bool IndexFromIdx1();
    void IndexByScan(const Chunk& list, int depth);
    void AddEntry(std::uint64_t offset, std::uint64_t size, bool key);

    AviFile& f_;
    bool haveHeader_ = false;
    int videoNumber_ = -1;
    Chunk indx_{};
    bool haveIndx_ = false;
    Chunk idx1_{};
    bool haveIdx1_ = false;
    std::vector<Chunk> movi_;
    bool full_ = false;  // the index reached its limit
};

bool AviFile::Parser::ReadAt(std::uint64_t offset, void* buffer, std::size_t size) const noexcept {
    if (offset > f_.fileSize_ || size > f_.fileSize_ - offset) return false;
    auto* p = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(f_.fd_, p, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool AviFile::Parser::ChunkAt(std::uint64_t pos, std::uint64_t parentEnd, Chunk* c) const noexcept {
    std::uint8_t h[12];
    if (pos > parentEnd || parentEnd - pos < 8 || !ReadAt(pos, h, 8)) return false;
    c->id = Le32(h);
    c->data = pos + 8;
    const std::uint64_t declared = Le32(h + 4);
    c->cut = declared > parentEnd - c->data;
    c->size = c->cut ? parentEnd - c->data : declared;
    c->listType = 0;
    if (c->IsList()) {
        if (c->size < 4 || !ReadAt(c->data, h + 8, 4)) return false;
        c->listType = Le32(h + 8);
    }
    return true;
}

bool AviFile::Parser::ReadChunkBytes(const Chunk& c, std::vector<std::uint8_t>* out,
                                     std::size_t limit) const {
    if (c.size > limit) return false;
    out->resize(static_cast<std::size_t>(c.size));
    return ReadAt(c.data, out->data(), out->size());
}

HRESULT AviFile::Parser::Run() noexcept {
    Chunk riff;
    if (!ChunkAt(0, f_.fileSize_, &riff) || riff.id != kRiff || riff.listType != kAvi)
        return AVIERR_BADFORMAT;
    // The first RIFF holds the headers; RIFF AVIX chunks after it hold more movi data.
    for (int n = 0; n < kMaxRiffChunks; ++n) {
        for (std::uint64_t pos = riff.data + 4; pos < riff.End();) {
            Chunk c;
            if (!ChunkAt(pos, riff.End(), &c)) break;  // a cut file: use what was found
            if (n == 0 && c.id == kList && c.listType == kHdrl && !haveHeader_) {
                if (c.cut) return AVIERR_BADFORMAT;  // the headers run past the file
                const HRESULT hr = ParseHeaderList(c);
                if (FAILED(hr)) return hr;
                haveHeader_ = true;
            } else if (c.id == kList && c.listType == kMovi) {
                movi_.push_back(c);
            } else if (n == 0 && c.id == kIdx1 && !haveIdx1_) {
                idx1_ = c;
                haveIdx1_ = true;
            }
            pos = Next(c);
        }
        const std::uint64_t riffPos = Next(riff);
        if (riffPos >= f_.fileSize_ || !ChunkAt(riffPos, f_.fileSize_, &riff) || riff.id != kRiff ||
            riff.listType != kAviX)
            break;
    }
    if (!haveHeader_) return AVIERR_BADFORMAT;
    if (videoNumber_ < 0) return AVIERR_NODATA;

    try {
        // The OpenDML indexes first (they reach past the first RIFF), then idx1, then a scan.
        bool found = haveIndx_ && IndexFromOpenDml();
        if (found) {
            f_.kind_ = IndexKind::OpenDml;
        } else {
            f_.index_.clear();
            full_ = false;
            found = haveIdx1_ && IndexFromIdx1();
            if (found) f_.kind_ = IndexKind::Idx1;
        }
        if (!found) {
            f_.index_.clear();
            full_ = false;
            f_.kind_ = IndexKind::Scan;
            for (const Chunk& m : movi_) IndexByScan(m, 0);
        }
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }

    // A header that promises more samples than the file holds is held to what is there, and
    // the buffer size is made large enough for every indexed sample.
    AviStreamInfo& info = f_.info_;
    const std::uint64_t indexed = f_.index_.size();
    if (info.length > indexed || info.length == 0) info.length = static_cast<DWORD>(indexed);
    std::uint64_t largest = 0;
    for (const IndexEntry& e : f_.index_) largest = std::max<std::uint64_t>(largest, e.size);
    const std::uint64_t declared = std::min<std::uint64_t>(info.suggestedBufferSize, f_.fileSize_);
    info.suggestedBufferSize = static_cast<DWORD>(std::max(declared, largest));
    return S_OK;
}

HRESULT AviFile::Parser::ParseHeaderList(const Chunk& hdrl) noexcept {
    int streamNumber = 0;
    bool haveMain = false;
    for (std::uint64_t pos = hdrl.data + 4; pos < hdrl.End();) {
        Chunk c;
        if (!ChunkAt(pos, hdrl.End(), &c)) break;
        if (c.cut) return AVIERR_BADFORMAT;
        if (c.id == kAvih) {
            std::uint8_t h[kMainHeaderMin];
            if (c.size < kMainHeaderMin || !ReadAt(c.data, h, sizeof h)) return AVIERR_BADFORMAT;
            AviFileInfo& fi = f_.fileInfo_;
            fi.maxBytesPerSecond = Le32(h + 4);
            fi.flags = Le32(h + 12);
            fi.totalFrames = Le32(h + 16);
            fi.streams = Le32(h + 24);
            fi.suggestedBufferSize = Le32(h + 28);
            fi.width = Le32(h + 32);
            fi.height = Le32(h + 36);
            haveMain = true;
        } else if (c.id == kList && c.listType == kStrl) {
            const HRESULT hr = ParseStreamList(c, streamNumber++);
            if (FAILED(hr)) return hr;
        }
        pos = Next(c);
    }
    return haveMain ? S_OK : AVIERR_BADFORMAT;
}

HRESULT AviFile::Parser::ParseStreamList(const Chunk& strl, int number) noexcept {
    if (videoNumber_ >= 0) return S_OK;  // only the first video stream is read
    Chunk strh{}, strf{}, strn{}, indx{};
    bool haveStrh = false, haveStrf = false, haveStrn = false, haveIndx = false;
    for (std::uint64_t pos = strl.data + 4; pos < strl.End();) {
        Chunk c;
        if (!ChunkAt(pos, strl.End(), &c)) break;
        if (c.cut) return AVIERR_BADFORMAT;
        if (c.id == kStrh && !haveStrh)
            strh = c, haveStrh = true;
        else if (c.id == kStrf && !haveStrf)
            strf = c, haveStrf = true;
        else if (c.id == kStrn && !haveStrn)
            strn = c, haveStrn = true;
        else if (c.id == kIndx && !haveIndx)
            indx = c, haveIndx = true;
        pos = Next(c);
    }
    if (!haveStrh || strh.size < kStreamHeaderMin) return AVIERR_BADFORMAT;
    std::uint8_t h[56] = {};
    if (!ReadAt(strh.data, h, std::min<std::uint64_t>(strh.size, sizeof h)))
        return AVIERR_BADFORMAT;
    if (Le32(h) != streamtypeVIDEO) return S_OK;
    if (number > 99) return AVIERR_UNSUPPORTED;  // chunk ids carry two digits
    if (!haveStrf) return AVIERR_BADFORMAT;

    AviStreamInfo& info = f_.info_;
    info.type = Le32(h);
    info.handler = Le32(h + 4);
    info.flags = Le32(h + 8);
    info.priority = Le16(h + 12);
    info.language = Le16(h + 14);
    info.initialFrames = Le32(h + 16);
    info.scale = Le32(h + 20);
    info.rate = Le32(h + 24);
    info.start = Le32(h + 28);
    info.length = Le32(h + 32);
    info.suggestedBufferSize = Le32(h + 36);
    info.quality = Le32(h + 40);
    info.sampleSize = Le32(h + 44);
    if (strh.size >= 56) {
        info.frameLeft = static_cast<std::int16_t>(Le16(h + 48));
        info.frameTop = static_cast<std::int16_t>(Le16(h + 50));
        info.frameRight = static_cast<std::int16_t>(Le16(h + 52));
        info.frameBottom = static_cast<std::int16_t>(Le16(h + 54));
    }
    // Sample numbers are LONG: a start beyond that range is not a stream we can address.
    if (info.start > 0x7FFFFFFFu) return AVIERR_BADFORMAT;
    try {
        if (!ReadChunkBytes(strf, &f_.format_, kMaxFormatBytes)) return AVIERR_BADFORMAT;
        if (haveStrn) {
            std::vector<std::uint8_t> name;
            Chunk cut = strn;
            cut.size = std::min<std::uint64_t>(strn.size, kMaxNameBytes);
            if (ReadChunkBytes(cut, &name, kMaxNameBytes)) {
                const auto end = std::find(name.begin(), name.end(), 0);
                info.name.assign(name.begin(), end);
            }
        }
    } catch (const std::bad_alloc&) {
        return AVIERR_MEMORY;
    }
    if (haveIndx) indx_ = indx, haveIndx_ = true;
    videoNumber_ = number;
    return S_OK;
}

bool AviFile::Parser::MatchesStream(DWORD id) const noexcept {
    const char d0 = static_cast<char>('0' + videoNumber_ / 10);
    const char d1 = static_cast<char>('0' + videoNumber_ % 10);
    return id == MakeFourCC(d0, d1, 'd', 'c') || id == MakeFourCC(d0, d1, 'd', 'b');
}

void AviFile::Parser::AddEntry(std::uint64_t offset, std::uint64_t size, bool key) {
    // A chunk that lies beyond the end of the file (a cut file) is not in the stream.
    if (full_ || offset > f_.fileSize_ || size > f_.fileSize_ - offset || size > 0x7FFFFFFFu)
        return;
    if (f_.index_.size() >= kMaxIndexEntries) {
        full_ = true;
        return;
    }
    f_.index_.push_back({offset, static_cast<std::uint32_t>(size), key});
}

bool AviFile::Parser::AddChunkIndex(const std::uint8_t* p, std::size_t size) {
    // wLongsPerEntry, bIndexSubType, bIndexType, nEntriesInUse, dwChunkId, qwBaseOffset,
    // dwReserved; then entries of dwOffset (from the base, to the data), dwSize (top bit:
    // not a key frame) and, for field indexes, a third long.
    if (size < 24) return false;
    const unsigned longs = Le16(p);
    if (p[3] != AVI_INDEX_OF_CHUNKS || longs < 2 || !MatchesStream(Le32(p + 8))) return false;
    const std::uint64_t base = Le64(p + 12);
    const std::size_t entryBytes = longs * 4u;
    const std::size_t count = std::min<std::size_t>(Le32(p + 4), (size - 24) / entryBytes);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = p + 24 + i * entryBytes;
        const std::uint32_t raw = Le32(e + 4);
        const std::uint64_t offset = base + Le32(e);
        if (offset < base) continue;  // wrapped: a damaged base
        AddEntry(offset, raw & ~kNotKeyFrameBit, (raw & kNotKeyFrameBit) == 0);
    }
    return true;
}

bool AviFile::Parser::IndexFromOpenDml() {
    std::vector<std::uint8_t> indx;
    if (!ReadChunkBytes(indx_, &indx, kMaxIndexBytes) || indx.size() < 24) return false;
    if (indx[3] == AVI_INDEX_OF_CHUNKS)
        return AddChunkIndex(indx.data(), indx.size()) && !f_.index_.empty();
    if (indx[3] != AVI_INDEX_OF_INDEXES || Le16(indx.data()) != 4) return false;
    // A super index: entries of qwOffset (of an ix## chunk), dwSize, dwDuration.
    const std::size_t count = std::min<std::size_t>(Le32(indx.data() + 4), (indx.size() - 24) / 16);
    std::vector<std::uint8_t> ix;
    for (std::size_t i = 0; i < count && !full_; ++i) {
        const std::uint8_t* e = indx.data() + 24 + i * 16;
        Chunk c;
        if (!ChunkAt(Le64(e), f_.fileSize_, &c)) continue;
        if (!ReadChunkBytes(c, &ix, kMaxIndexBytes)) continue;
        AddChunkIndex(ix.data(), ix.size());
    }
    return !f_.index_.empty();
}

bool AviFile::Parser::IndexFromIdx1() {
    std::vector<std::uint8_t> idx;
    if (!ReadChunkBytes(idx1_, &idx, kMaxIndexBytes)) return false;
    const std::size_t count = idx.size() / 16;
    // Offsets count from the "movi" list type, or (some writers) from the start of the file:
    // the first entry of the stream tells which, by naming the chunk found there.
    const std::uint64_t moviBase = movi_.empty() ? 0 : movi_.front().data;
    std::uint64_t base = moviBase;
    bool baseKnown = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = idx.data() + i * 16;
        const DWORD id = Le32(e);
        if (!MatchesStream(id)) continue;
        const std::uint64_t offset = Le32(e + 8);
        if (!baseKnown) {
            std::uint8_t found[4];
            const bool relative = ReadAt(moviBase + offset, found, 4) && Le32(found) == id;
            const bool absolute = ReadAt(offset, found, 4) && Le32(found) == id;
            base = relative || !absolute ? moviBase : 0;
            baseKnown = true;
        }
        AddEntry(base + offset + 8, Le32(e + 12), (Le32(e + 4) & AVIIF_KEYFRAME) != 0);
    }
    return !f_.index_.empty();
}

void AviFile::Parser::IndexByScan(const Chunk& list, int depth) {
    // Without an index every chunk of the stream counts as a key frame.
    for (std::uint64_t pos = list.data + 4; pos < list.End() && !full_;) {
        Chunk c;
        if (!ChunkAt(pos, list.End(), &c)) break;
        if (c.id == kList && c.listType == kRec && depth < kMaxNesting)
            IndexByScan(c, depth + 1);
        else if (MatchesStream(c.id) && !c.cut)
            AddEntry(c.data, c.size, true);
        pos = Next(c);
    }
}

// ---- AviFile --------------------------------------------------------------------------------

AviFile::~AviFile() {
    if (fd_ >= 0) ::close(fd_);
}

HRESULT AviFile::Open(const std::string& path, std::unique_ptr<AviFile>* out) noexcept {
    if (!out) return AVIERR_BADPARAM;
    out->reset();
    std::unique_ptr<AviFile> f(new (std::nothrow) AviFile);
    if (!f) return AVIERR_MEMORY;
    // Opened without waiting: a FIFO or a device is refused below, never waited on.
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (f->fd_ < 0) return AVIERR_FILEOPEN;
    struct stat st {};
    if (::fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return AVIERR_FILEOPEN;
    f->fileSize_ = static_cast<std::uint64_t>(st.st_size);
    Parser parser(*f);
    const HRESULT hr = parser.Run();
    if (FAILED(hr)) return hr;
    *out = std::move(f);
    return S_OK;
}

HRESULT AviFile::ReadFormat(std::span<std::uint8_t> buffer, LONG* formatSize) const noexcept {
    if (formatSize) *formatSize = static_cast<LONG>(format_.size());
    if (buffer.data() && !buffer.empty() && !format_.empty())
        std::memcpy(buffer.data(), format_.data(), std::min(buffer.size(), format_.size()));
    return S_OK;
}

std::int64_t AviFile::SampleSize(LONG sample) const noexcept {
    const std::int64_t i = static_cast<std::int64_t>(sample) - info_.start;
    if (i < 0 || i >= static_cast<std::int64_t>(info_.length)) return -1;
    return index_[static_cast<std::size_t>(i)].size;
}

bool AviFile::IsKeyFrame(LONG sample) const noexcept {
    const std::int64_t i = static_cast<std::int64_t>(sample) - info_.start;
    if (i < 0 || i >= static_cast<std::int64_t>(info_.length)) return false;
    return index_[static_cast<std::size_t>(i)].key;
}

LONG AviFile::FindKeyFrame(LONG position) const noexcept {
    std::int64_t i = std::max<std::int64_t>(0, static_cast<std::int64_t>(position) - info_.start);
    // A dropped frame (an empty chunk) is never the frame found.
    for (; i < static_cast<std::int64_t>(info_.length); ++i) {
        const IndexEntry& e = index_[static_cast<std::size_t>(i)];
        if (e.key && e.size > 0) return static_cast<LONG>(i + info_.start);
    }
    return -1;
}

HRESULT AviFile::Read(LONG sample, std::span<std::uint8_t> buffer, LONG* bytesRead) const noexcept {
    const std::int64_t size = SampleSize(sample);
    if (size < 0) return AVIERR_BADPARAM;
    if (bytesRead) *bytesRead = static_cast<LONG>(size);
    if (!buffer.data()) return S_OK;  // a size query
    if (static_cast<std::uint64_t>(size) > buffer.size()) return AVIERR_BUFFERTOOSMALL;
    const IndexEntry& e =
        index_[static_cast<std::size_t>(sample - static_cast<std::int64_t>(info_.start))];
    std::uint8_t* p = buffer.data();
    std::uint64_t offset = e.offset;
    std::size_t left = e.size;
    while (left > 0) {
        const ssize_t n = ::pread(fd_, p, left, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVIERR_FILEREAD;
        p += n;
        offset += static_cast<std::uint64_t>(n);
        left -= static_cast<std::size_t>(n);
    }
    return S_OK;
}

}  // namespace platform
