// The video file: name and kind from the path, its record, its events and the deletion of
// its file after the user deleted it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "platform/ui/UiServices.h"
#include "platform/ui/Window.h"
#include "runtime/ComPtr.h"
#include "runtime/Text.h"
#include "tests/support/MediaEventLog.h"
#include "tests/support/MediaStrings.h"
#include "tests/support/ScriptedUi.h"
#include "tests/support/TempDir.h"
#include "video/VideoFile.h"

using com::ComPtr;
using zmtest::TakeString;
using zmtest::TempDir;

namespace {

// Creates the object through the catalogue, as a client would. The returned pointer holds the
// reference, so the object goes when the caller's variable leaves its scope; the deletion tests
// depend on that. EXPECT is used because ASSERT cannot stand in a function that returns a value.
ComPtr<IMediaObject> NewVideoFile() {
    ComPtr<IMediaObject> file;
    EXPECT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_videoFile, &file));
    return file;
}

// Passes the buffer of a local string, not an allocated BSTR. It is gone when this function
// returns, so the object must not keep the pointer.
void SetPath(IMediaObject* file, const std::string& path) {
    const std::u16string wide = com::Utf8ToUtf16(path);
    EXPECT_EQ(S_OK, file->SetMediaFilename(const_cast<BSTR>(wide.c_str())));
}

std::string NameOf(IMediaObject* file) {
    BSTR s = nullptr;
    EXPECT_EQ(S_OK, file->GetMediaName(&s));
    return TakeString(s);
}

// Eight bytes without a signature, so the kind of a file with this content follows from its
// extension alone.
const std::vector<unsigned char> kJunk = {'j', 'u', 'n', 'k', 'j', 'u', 'n', 'k'};

}  // namespace

TEST(VideoFile, NameAndKindComeFromThePath) {
    TempDir dir;
    struct Row {
        const char* name;
        std::string file;
        std::vector<unsigned char> bytes;
        std::string expectedName;
        std::int32_t expectedKind;
    };
    // Each row changes one thing: the case of the extension, content against extension, no dot,
    // and two dots. For "beach.day.avi" the name is cut at the last dot, which leaves "beach.day".
    const Row rows[] = {
        {"upper-case mpeg extension", "intro.MPEG", kJunk, "intro", zm::VIDEO_TYPE_MPEG},
        {"riff content under another extension",
         "clip.mov",
         {'R', 'I', 'F', 'F', 0},
         "clip",
         zm::VIDEO_TYPE_AVI},
        {"no dot keeps the whole element", "rawclip", kJunk, "rawclip", zm::VIDEO_TYPE_UNKNOWN},
        {"last dot ends the name", "beach.day.avi", kJunk, "beach.day", zm::VIDEO_TYPE_AVI},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto file = NewVideoFile();
        // The file is written before its path is set, because the kind depends on what is on disk
        // and not on the path alone.
        SetPath(file.get(), dir.Write(row.file, row.bytes));
        EXPECT_EQ(row.expectedName, NameOf(file.get()));
        // The interfaces used here do not show the kind, so the test goes down to the class
        // itself. The cast holds only while CLSID_videoFile creates a zm::CVideoFile.
        auto* impl = static_cast<zm::CVideoFile*>(static_cast<IMediaObject*>(file.get()));
        EXPECT_EQ(row.expectedKind, impl->FileType());
    }
}

// The path has backslashes only, so the name must be split at them even where the platform's own
// separator is the slash. Folder and extension both go: "\clips\intro.MPEG" gives "intro".
TEST(VideoFile, BackslashPathsGiveTheNameOfTheirLastElement) {
    auto file = NewVideoFile();
    SetPath(file.get(), "\\clips\\intro.MPEG");
    EXPECT_EQ("intro", NameOf(file.get()));
    // The file does not exist: its kind stays unknown whatever the extension says.
    auto* impl = static_cast<zm::CVideoFile*>(static_cast<IMediaObject*>(file.get()));
    EXPECT_EQ(zm::VIDEO_TYPE_UNKNOWN, impl->FileType());
}

TEST(VideoFile, DurationAndInfoLeaveTheirOutValuesAlone) {
    auto file = NewVideoFile();
    double duration = 42.0;
    // A marker that is compared and never followed. Both calls succeed without writing, so a
    // caller that does not set its variables first would read garbage after S_OK.
    IUnknown* info = reinterpret_cast<IUnknown*>(0x2);
    EXPECT_EQ(S_OK, file->GetMediaDuration(&duration));
    EXPECT_EQ(S_OK, file->GetMediaInfo(&info));
    EXPECT_EQ(42.0, duration);
    EXPECT_EQ(reinterpret_cast<IUnknown*>(0x2), info);
    GUID type{};
    EXPECT_EQ(S_OK, file->GetMediaType(&type));
    EXPECT_EQ(IID_IVideoFile, type);
}

// Delete only marks the object, and the file goes with the last release. The first block shows
// that a release without Delete leaves the file alone, the second that Delete without a release
// does too.
TEST(VideoFile, DeleteAndTheFinalReleaseRemoveTheFile) {
    TempDir dir;
    const std::string path = dir.Write("take1.avi", kJunk);
    {
        // The inner block is the lifetime of the object: its closing brace drops the reference,
        // and only after that can the file be checked.
        auto file = NewVideoFile();
        SetPath(file.get(), path);
    }
    EXPECT_TRUE(std::filesystem::exists(path)) << "never deleted without Delete";
    {
        auto file = NewVideoFile();
        SetPath(file.get(), path);
        ASSERT_EQ(S_OK, file->Delete());
        EXPECT_TRUE(std::filesystem::exists(path)) << "deleted only when the object goes";
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Delete still returns S_OK for a folder. The refusal comes at the final release and is silent, so
// the folder's survival is the only sign of it.
TEST(VideoFile, DeleteNeverRemovesADirectory) {
    TempDir dir;
    const std::string folder = dir.Path("folder.avi");
    std::filesystem::create_directory(folder);
    {
        auto file = NewVideoFile();
        SetPath(file.get(), folder);
        ASSERT_EQ(S_OK, file->Delete());
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(VideoFile, DeleteNeverRemovesALinkOrItsTarget) {
    TempDir dir;
    const std::string target = dir.Write("target.avi", kJunk);
    const std::string link = dir.Path("link.avi");
    // The link has a valid target, so a check that follows links would take it for an ordinary
    // file. Both ends are tested afterwards: neither the link nor the file behind it may go.
    std::filesystem::create_symlink(target, link);
    {
        auto file = NewVideoFile();
        SetPath(file.get(), link);
        ASSERT_EQ(S_OK, file->Delete());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
}

TEST(VideoFile, SetSelectedSendsTwoEventsAndDeleteOne) {
    auto file = NewVideoFile();
    zmtest::MediaEventLog events;
    // A failed ASSERT inside Connect leaves only Connect. The wrapper ends the test as well,
    // before the log of an unconnected object is read.
    ASSERT_NO_FATAL_FAILURE(events.Connect(file.get()));
    auto& log = events.log;
    IUnknown* const identity = events.identity;

    // The value 7 is neither of the usual truth values, so both events must carry the argument
    // unchanged. The order is fixed too: 3002 comes first, then 4002.
    ASSERT_EQ(S_OK, file->SetSelected(7));
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(3002, log[0].second.dispid);
    EXPECT_EQ(identity, log[0].second.object);
    EXPECT_EQ(7, log[0].second.value);
    EXPECT_EQ(4002, log[1].second.dispid);
    EXPECT_EQ(7, log[1].second.value);

    // Emptied so that the count below covers Delete alone.
    log.clear();
    ASSERT_EQ(S_OK, file->Delete());
    ASSERT_EQ(1u, log.size());
    // The first member of an entry tells which event interface the event came through. Delete on a
    // video file uses the first one only, while a video segment asks on both.
    EXPECT_EQ(1, log[0].first);
    EXPECT_EQ(3001, log[0].second.dispid);
    EXPECT_EQ(identity, log[0].second.object);
}

TEST(VideoFile, RecordRoundTripKeepsTheSavedNameAndDevice) {
    TempDir dir;
    const std::string media = dir.Write("holiday.avi", kJunk);
    const std::string project = dir.Path("project.bin");
    {
        auto file = NewVideoFile();
        SetPath(file.get(), media);
        // The name differs on purpose from "holiday", which the path would give. A load that
        // worked the name out again from the path would fail the check at the end.
        ASSERT_EQ(S_OK, file->SetMediaName(const_cast<BSTR>(u"Summer 2026")));
        ComPtr<IVideoFile> video;
        ASSERT_EQ(S_OK, file.As(&video));
        ASSERT_EQ(S_OK, video->SetCaptureDevice(const_cast<BSTR>(u"DV camera")));
        // The file is created empty, so its size after the save is exactly what SaveToDisk wrote.
        const int fd = ::open(project.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_LE(0, fd);
        EXPECT_EQ(S_OK, file->SaveToDisk(fd));
        ::close(fd);
    }
    // The size of the record is fixed. If it changes, project files saved earlier no longer line
    // up with the loader.
    ASSERT_EQ(880u, std::filesystem::file_size(project));
    auto loaded = NewVideoFile();
    const int fd = ::open(project.c_str(), O_RDONLY);
    ASSERT_LE(0, fd);
    // LoadFromDisk does not start at the beginning of the record: the caller must already stand
    // behind the first 280 bytes. Of the 880 bytes, 600 are left from there.
    ASSERT_EQ(280, ::lseek(fd, 280, SEEK_SET));
    EXPECT_EQ(S_OK, loaded->LoadFromDisk(fd));
    ::close(fd);
    EXPECT_EQ("Summer 2026", NameOf(loaded.get()));
    BSTR path = nullptr;
    ASSERT_EQ(S_OK, loaded->GetMediaFilename(&path));
    EXPECT_EQ(media, TakeString(path));
    ComPtr<IVideoFile> video;
    ASSERT_EQ(S_OK, loaded.As(&video));
    BSTR device = nullptr;
    ASSERT_EQ(S_OK, video->GetCaptureDevice(&device));
    EXPECT_EQ("DV camera", TakeString(device));
}

TEST(VideoFile, LoadingARecordOfAMissingFileFailsAndChangesNothing) {
    TempDir dir;
    const std::string media = dir.Write("gone.avi", kJunk);
    const std::string project = dir.Path("project.bin");
    {
        auto file = NewVideoFile();
        SetPath(file.get(), media);
        const int fd = ::open(project.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        EXPECT_EQ(S_OK, file->SaveToDisk(fd));
        ::close(fd);
    }
    // The media file exists while the record is saved and is gone before the load, so the record
    // itself is sound and only the file it names is missing.
    std::filesystem::remove(media);
    auto loaded = NewVideoFile();
    const int fd = ::open(project.c_str(), O_RDONLY);
    ::lseek(fd, 280, SEEK_SET);
    EXPECT_EQ(MEDIA_E_FILENOTFOUND, loaded->LoadFromDisk(fd));
    ::close(fd);
    // The record does hold a name, but a failed load must not leave part of it behind. The name
    // stays empty, as in a new object.
    EXPECT_EQ("", NameOf(loaded.get()));
}

// The content starts with an MPEG pack header, so the kind is known but there is no AVI frame to
// show. The small icon has no substitute picture: the call fails and leaves the pointer null.
TEST(VideoFile, SmallIconOfAFileThatIsNoAviFails) {
    TempDir dir;
    auto file = NewVideoFile();
    SetPath(file.get(), dir.Write("clip.mpg", {0, 0, 1, 0xBA, 0, 0, 0, 0}));
    IUnknown* icon = nullptr;
    EXPECT_EQ(MEDIA_E_THUMBNAIL, file->GetSmallMediaIcon(&icon));
    EXPECT_EQ(nullptr, icon);
}

TEST(VideoFile, DialogAsksForAVideoFileAndTakesThePathChosen) {
    TempDir dir;
    const std::string chosen = dir.Write("picked.mpg", kJunk);
    platform::ScriptedUiProvider ui;
    // Declared after the scripted provider, so it is destroyed first and the provider is never in
    // use after its own end.
    platform::ScopedUiProvider scoped(ui);
    // The answers are used in the order they are queued: the first dialog returns the file, the
    // second is cancelled.
    ui.AnswerOpenFile(chosen);
    ui.CancelOpenFile();
    auto file = NewVideoFile();
    ComPtr<IVideoFile> video;
    ASSERT_EQ(S_OK, file.As(&video));
    ASSERT_EQ(S_OK, video->CreateFromDialog());
    ASSERT_EQ(1u, ui.fileRequests.size());
    const platform::OpenFileName& asked = ui.fileRequests[0];
    EXPECT_EQ("Load Video File", asked.title);
    ASSERT_EQ(1u, asked.filters.size());
    EXPECT_EQ("Video file (.avi, .mpg, .mov)", asked.filters[0].text);
    EXPECT_EQ("*.avi;*.mpg;*.mpeg;*.mov", asked.filters[0].pattern);
    // The filter index counts from one, as in the Windows file dialog, so 1 is the single filter
    // in the list.
    EXPECT_EQ(1u, asked.filterIndex);
    EXPECT_EQ(0x804u, asked.flags);
    EXPECT_EQ(260u, asked.maxFile);
    // The dialog opens with an empty file name, since the object has no path yet.
    EXPECT_EQ("", asked.file);
    EXPECT_EQ("picked", NameOf(file.get()));

    // Cancelled: the code, and nothing changes.
    EXPECT_EQ(MEDIA_E_CANCELLED, video->CreateFromDialog());
    EXPECT_EQ("picked", NameOf(file.get()));
}

TEST(VideoFile, LargeIconOfAFileThatIsNoAviIsTheTitleSubstitute) {
    TempDir dir;
    platform::ScriptedUiProvider ui;
    platform::ScopedUiProvider scoped(ui);
    auto file = NewVideoFile();
    SetPath(file.get(), dir.Write("clip.mpg", {0, 0, 1, 0xBA, 0, 0, 0, 0}));
    IUnknown* icon = nullptr;
    const HRESULT hr = file->GetMediaIcon(&icon);
    // No main window: the title draws nothing, the user is told, and the call fails.
    EXPECT_EQ(E_OUTOFMEMORY, hr);
    ASSERT_EQ(1u, ui.messages.size());
    EXPECT_EQ("Out of memory constructing video thumbnail?", ui.messages[0].text);
    EXPECT_EQ(platform::MB_OK, ui.messages[0].type);
    // With a main window the title's picture is the icon, made once and kept.
    const platform::HWND window = platform::CreateWindow();
    // The earlier failure was not kept: the same object tries again once there is a window, and
    // now succeeds.
    platform::SetMainWindow(window);
    ASSERT_EQ(S_OK, file->GetMediaIcon(&icon));
    ASSERT_NE(nullptr, icon);
    IUnknown* again = nullptr;
    ASSERT_EQ(S_OK, file->GetMediaIcon(&again));
    // The same pointer comes back both times, yet each call gives the caller a reference of its
    // own, hence the two releases.
    EXPECT_EQ(icon, again);
    again->Release();
    icon->Release();
    // The main window is a global setting, so it is cleared before the window is destroyed.
    // Otherwise later tests would find a dead handle.
    platform::SetMainWindow(0);
    platform::DestroyWindow(window);
}
