// Item failures explained from their codes and their files.
#include "host/Explain.h"

#include <filesystem>

#include "core/ResultCodes.h"
#include "host/CodeTable.h"
#include "host/PictureCheck.h"
#include "host/VideoCheck.h"
#include "host/WavCheck.h"
#include "platform/audio/RiffReader.h"
#include "reader/ReaderCodes.h"

namespace zmhost {

namespace {

// Codes an item gives when its file cannot be opened.
bool IsOpenFailure(HRESULT hr) {
    // The RIFF chunk code is also in IsWavCode. A missing file is ruled out first, so for a file
    // that exists this code still reaches the WAV check.
    return hr == MEDIA_E_FILENOTFOUND || hr == MEDIA_E_WAVEOPEN || hr == MEDIA_E_FILEIO ||
           hr == MEDIA_E_PICTURE || hr == reader::READER_E_OPENFAILED ||
           hr == platform::kRiffErrorChunkNotFound;
}

// Codes for which a look inside the WAV file can say more than the table.
bool IsWavCode(HRESULT hr) {
    return hr == MEDIA_E_WAVEFORMAT || hr == MEDIA_E_WAVEREAD || hr == MEDIA_E_AUDIOCONVERT ||
           hr == platform::kRiffErrorChunkNotFound || hr == platform::kRiffErrorCannotSeek;
}

}  // namespace

// The first matching branch wins, so a missing file is named before its content is examined. An
// empty path skips each branch.
std::string ExplainItemFailure(HRESULT hr, ItemKind kind, const std::string& path) {
    std::string cause;
    std::error_code ec;
    if (!path.empty() && IsOpenFailure(hr) && !std::filesystem::exists(path, ec))
        cause = path + " does not exist: it was moved, renamed or deleted";
    else if (!path.empty() && kind == ItemKind::Still && hr == MEDIA_E_PICTURE)
        cause = PictureProblem(path);
    else if (!path.empty() && kind == ItemKind::WavSegment && IsWavCode(hr))
        cause = WavProblem(path, hr);
    else if (!path.empty() && kind == ItemKind::VideoSegment && hr == reader::READER_E_OPENFAILED)
        cause = VideoProblem(path);
    // An empty cause leaves the table's own likely cause in place.
    return CodeExplained(hr, cause);
}

// Shows the path as the user typed it, but examines the absolute one, so a message about a missing
// file names its full location.
std::string FileItemFailure(const std::string& path, ItemKind kind, const std::string& what,
                            HRESULT hr) {
    return path + ": " + what + " failed: " +
           ExplainItemFailure(hr, kind,
                              std::filesystem::absolute(path).lexically_normal().string());
}

}  // namespace zmhost
