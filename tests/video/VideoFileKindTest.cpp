// The file-kind probe of a video file: signatures first, then the extension.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "video/VideoFileKind.h"

using zmtest::TempDir;

namespace {

// One case of the probe table. The probe sees only a path, so a row gives the bytes to write under
// that name and the kind that must come back. The missing flag defaults to false, and only the
// last row has to set it.
struct ProbeRow {
    const char* name;
    std::vector<unsigned char> head;  // file content; empty with missing = no file at all
    const char* fileName;
    std::int32_t expected;
    bool missing = false;
};

// Seven bytes that begin with none of the signatures in the table. They are more than the four
// bytes the probe needs, so it goes on to the extension.
const std::vector<unsigned char> kPlain = {'j', 'u', 'n', 'k', 0, 1, 2};

}  // namespace

// The signature rows carry a misleading extension or none, so the right kind can only come from
// the content. The short and empty rows carry known extensions and still expect unknown: the
// fallback needs four readable bytes first.
TEST(VideoFileKind, SignatureWinsOverExtensionAndExtensionIsTheFallback) {
    const ProbeRow rows[] = {
        {"riff with an mpg name", {'R', 'I', 'F', 'F', 9, 9}, "clip.mpg", zm::VIDEO_TYPE_AVI},
        {"riff without extension", {'R', 'I', 'F', 'F'}, "clip", zm::VIDEO_TYPE_AVI},
        {"quicktime 0b42", {0, 0, 0x0B, 0x42, 1}, "a.avi", zm::VIDEO_TYPE_QUICKTIME},
        {"quicktime 4560", {0, 0, 0x45, 0x60, 1}, "a.bin", zm::VIDEO_TYPE_QUICKTIME},
        {"mpeg sequence header", {0, 0, 1, 0xB3, 1}, "a.mov", zm::VIDEO_TYPE_MPEG},
        {"mpeg pack start", {0, 0, 1, 0xBA, 1}, "a", zm::VIDEO_TYPE_MPEG},
        {"upper-case MPEG extension", kPlain, "intro.MPEG", zm::VIDEO_TYPE_MPEG},
        {"mpg2 counts as mpg", kPlain, "intro.mpg2", zm::VIDEO_TYPE_MPEG},
        {"mov", kPlain, "x.Mov", zm::VIDEO_TYPE_QUICKTIME},
        {"qt", kPlain, "x.qt", zm::VIDEO_TYPE_QUICKTIME},
        {"avi", kPlain, "x.AVI", zm::VIDEO_TYPE_AVI},
        {"unknown extension", kPlain, "x.mkv", zm::VIDEO_TYPE_UNKNOWN},
        {"no dot at all", kPlain, "noextension", zm::VIDEO_TYPE_UNKNOWN},
        {"shorter than four bytes keeps unknown", {'R', 'I', 'F'}, "x.avi", zm::VIDEO_TYPE_UNKNOWN},
        {"empty file keeps unknown", {}, "x.mpg", zm::VIDEO_TYPE_UNKNOWN},
        {"missing file keeps unknown", {}, "gone.avi", zm::VIDEO_TYPE_UNKNOWN, true},
    };
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A missing row only builds the path and writes nothing, so the probe meets a name that
        // does not exist.
        const std::string path =
            row.missing ? dir.Root() + "/" + row.fileName : dir.Write(row.fileName, row.head);
        EXPECT_EQ(row.expected, zm::ProbeVideoFileKind(path));
    }
}

// Only the string is looked at here, so none of these paths has to exist. In the first, the last
// dot stands before "dir\clip", which is no known extension, and the earlier ".avi" does not
// count.
TEST(VideoFileKind, ExtensionIsTakenFromTheLastDotOfTheWholePath) {
    EXPECT_EQ(zm::VIDEO_TYPE_UNKNOWN, zm::VideoKindFromExtension("C:\\my.avi.dir\\clip"));
    EXPECT_EQ(zm::VIDEO_TYPE_MPEG, zm::VideoKindFromExtension("\\clips\\intro.MPEG"));
    EXPECT_EQ(zm::VIDEO_TYPE_UNKNOWN, zm::VideoKindFromExtension(".mp"));
}

// By its extension the folder would be an AVI. Unknown shows that a path whose content cannot be
// read never gets as far as the extension.
TEST(VideoFileKind, DirectoryCountsAsUnreadable) {
    TempDir dir;
    std::filesystem::create_directory(dir.Root() + "/folder.avi");
    EXPECT_EQ(zm::VIDEO_TYPE_UNKNOWN, zm::ProbeVideoFileKind(dir.Root() + "/folder.avi"));
}
