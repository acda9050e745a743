// Saving onto a descriptor whose writes fail — a full file system, a pipe whose reader has
// gone — returns the file-I/O code and never ends the process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"

namespace fs = std::filesystem;
using com::ComPtr;

namespace {

// Classes that write a record, each filled so that it has something to save.
struct Row {
    const char* name;
    const CLSID* clsid;
};
const Row kPersisting[] = {
    {"MovieFile", &CLSID_MovieFile},
    {"AudioSegment", &CLSID_AudioSegment},
    {"MPEG3AudioSegment", &CLSID_MPEG3AudioSegment},
    {"videoFile", &CLSID_videoFile},
};

ComPtr<IMediaObject> MakeItem(const Row& row) {
    ComPtr<IMediaObject> item;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(*row.clsid, &item));
    std::u16string name = u"Holiday";
    if (item) item->SetMediaName(name.data());
    return item;
}

void ExpectSaveFails(int fd) {
    for (const Row& row : kPersisting) {
        SCOPED_TRACE(row.name);
        ComPtr<IMediaObject> item = MakeItem(row);
        ASSERT_TRUE(item);
        EXPECT_EQ(MEDIA_E_FILEIO, item->SaveToDisk(fd));
    }
}

}  // namespace

TEST(FailingWrites, FullFileSystemGivesFileIoCode) {
    const int fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    ExpectSaveFails(fd);
    ::close(fd);
}

TEST(FailingWrites, ClosedPipeGivesFileIoCodeAndNoSignal) {
    // The default action of SIGPIPE ends the process: the test only survives if the library
    // keeps the signal from being delivered.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction old {};
    ASSERT_EQ(0, sigaction(SIGPIPE, &dfl, &old));
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[0]);
    ExpectSaveFails(fds[1]);
    ::close(fds[1]);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(0, sigismember(&pending, SIGPIPE));
    sigaction(SIGPIPE, &old, nullptr);
}

TEST(FailingWrites, ReadOnlyDescriptorGivesFileIoCode) {
    const fs::path file = fs::temp_directory_path() / ("zm-ro-" + std::to_string(::getpid()));
    std::ofstream(file) << "x";
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ExpectSaveFails(fd);
    ::close(fd);
    fs::remove(file);
}
