// The movie description: its file list, enumeration, info, events, records and thumbnail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ZorvanMedia.h"
#include "core/ResultCodes.h"
#include "module/Catalogue.h"
#include "runtime/ComPtr.h"
#include "runtime/TestHooks.h"
#include "runtime/Text.h"
#include "tests/support/EventSink.h"
#include "tests/support/MediaStrings.h"

namespace fs = std::filesystem;
using com::ComPtr;
using zmtest::TakeString;

namespace {

// Fixture that gives each test a fresh movie object and an empty scratch folder. The movie is held
// through two interfaces of one object, so a test that wants the final release must clear both
// `media_` and `movie_`.
class MovieFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name together keep test processes running side by side out
        // of each other's folders.
        dir_ = fs::temp_directory_path() /
               ("zm-movie-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an earlier process with the same id would otherwise bring stale files
        // into the test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &movie_));
        // A second interface of the same object, not a second movie: what is set through `movie_`
        // is read back through `media_`.
        ASSERT_EQ(S_OK, com::QueryTo(movie_.get(), &media_));
    }
    void TearDown() override {
        // Both references go before the folder does, because a movie on which Delete was called
        // removes its files at its last release.
        media_ = nullptr;
        movie_ = nullptr;
        fs::remove_all(dir_);
    }

    // Creates or overwrites a file in the scratch folder and returns its full path, ready to pass
    // to Wide.
    std::string Touch(const std::string& name, const std::string& content = "x") {
        const fs::path p = dir_ / name;
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the content is on disk before the path is returned.
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }

    ComPtr<IMovieFile> movie_;
    ComPtr<IMediaObject> media_;
    fs::path dir_;
};

// Lets a UTF-8 literal or path be passed where a BSTR argument is expected. The pointer leads into
// `text`, so a temporary Wide is good only until the end of the call's full expression, and its
// buffer must not be freed by the callee.
struct Wide {
    std::u16string text;
    explicit Wide(const std::string& s) : text(com::Utf8ToUtf16(s)) {}
    operator BSTR() { return text.data(); }
};

// A 2 x 2 24-bit bottom-up BMP file.
std::string SmallBmp() {
    // 54 bytes of headers, then the pixels: a row of 2 pixels takes 6 bytes and is padded to 8, so
    // two rows need 16 and the file is 70 bytes long.
    std::vector<std::uint8_t> b(54 + 16, 0);
    // memcpy writes the fields in the machine's own byte order, which matches the format only on a
    // little-endian machine; it also copes with unaligned offsets such as 2.
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&b[at], &v, 4); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(&b[at], &v, 2); };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<std::uint32_t>(b.size()));
    // The pixels start right after the 14-byte file header and the 40-byte info header.
    put32(10, 54);
    put32(14, 40);
    put32(18, 2);
    // A positive height is what makes the rows run bottom-up.
    put32(22, 2);
    put16(26, 1);
    put16(28, 24);
    // The cast keeps the low byte: i = 54 gives 378, stored as 122. The padding bytes are filled
    // as well, which readers ignore.
    for (std::size_t i = 54; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 7);
    return std::string(b.begin(), b.end());
}

// Writes the movie's record into a fresh file and returns its bytes.
std::vector<std::uint8_t> SaveBytes(IMediaObject* obj, const fs::path& file,
                                    HRESULT expect = S_OK) {
    // O_TRUNC drops any earlier record, so the bytes returned come from this save alone.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    // The expected result is a parameter so that a failing save can go through the same path; the
    // caller then sees what, if anything, reached the file.
    EXPECT_EQ(expect, obj->SaveToDisk(fd));
    ::close(fd);
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Loads a record that SaveBytes wrote at the start of a file. The object is given a descriptor
// already placed at the body, so the 280 header bytes are not checked here.
HRESULT LoadInto(IMediaObject* obj, const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    ::lseek(fd, 280, SEEK_SET);  // the host reads the header itself
    const HRESULT hr = obj->LoadFromDisk(fd);
    ::close(fd);
    return hr;
}

// Copies the value out because record offsets need not be aligned for an int. There is no bounds
// check: `at + 4` must lie within the vector, so callers check the size first.
std::int32_t Int32At(const std::vector<std::uint8_t>& b, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

}  // namespace

// A movie holds at most four files. The refused fifth must neither replace an entry nor disturb
// the order, which the enumeration afterwards shows.
TEST_F(MovieFileTest, FifthFileIsRefusedAndListUnchanged) {
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(S_OK, movie_->AddMovieFile(Wide("f" + std::to_string(i)), i));
    EXPECT_EQ(MEDIA_E_LISTFULL, movie_->AddMovieFile(Wide("f4"), 4));
    std::vector<std::string> seen;
    BSTR name = nullptr;
    // Starts at a value no entry has, so a rate that was not written would show up in the first
    // string.
    int rate = -1;
    while (movie_->GetNextMovieFile(&name, &rate) == S_OK) {
        seen.push_back(TakeString(name) + ":" + std::to_string(rate));
    }
    EXPECT_EQ((std::vector<std::string>{"f0:0", "f1:1", "f2:2", "f3:3"}), seen);
}

// Follows one enumeration position through the list: past the end, on to a later addition, back to
// the start, and over an entry by a call with a null pointer.
TEST_F(MovieFileTest, EnumerationEndsResetsAndSkipsOnNullPointer) {
    movie_->AddMovieFile(Wide("a.wmv"), 100);
    movie_->AddMovieFile(Wide("b.wmv"), 300);
    BSTR name = nullptr;
    int rate = 0;
    ASSERT_EQ(S_OK, movie_->GetNextMovieFile(&name, &rate));
    EXPECT_EQ("a.wmv", TakeString(name));
    EXPECT_EQ(100, rate);
    ASSERT_EQ(S_OK, movie_->GetNextMovieFile(&name, &rate));
    EXPECT_EQ("b.wmv", TakeString(name));
    // A marker pointer that is compared but not dereferenced. It shows that a call at the end of
    // the list leaves the output alone rather than setting it to null.
    name = reinterpret_cast<BSTR>(0x1);
    EXPECT_EQ(MEDIA_E_NOMOREITEMS, movie_->GetNextMovieFile(&name, &rate));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x1), name);
    // Entries added after the end come without a reset.
    movie_->AddMovieFile(Wide("c.wmv"), 500);
    // The position stayed at 2 after the failed call, so the new third entry is the next one
    // returned.
    ASSERT_EQ(S_OK, movie_->GetNextMovieFile(&name, &rate));
    EXPECT_EQ("c.wmv", TakeString(name));
    EXPECT_EQ(S_OK, movie_->ResetMovieFilesEnum());
    name = nullptr;
    // One null output is enough to turn the call into a skip: the name is not handed out even
    // though its pointer is valid, so there is no string to free.
    EXPECT_EQ(S_OK, movie_->GetNextMovieFile(&name, nullptr));  // skips a.wmv, writes nothing
    EXPECT_EQ(nullptr, name);
    ASSERT_EQ(S_OK, movie_->GetNextMovieFile(&name, &rate));
    EXPECT_EQ("b.wmv", TakeString(name));
}

TEST_F(MovieFileTest, FreshObjectDefaults) {
    double d = -1;
    EXPECT_EQ(S_OK, media_->GetMediaDuration(&d));
    EXPECT_EQ(0.0, d);
    // The duration is simply the length set by the caller; no movie file has been added at this
    // point.
    EXPECT_EQ(S_OK, movie_->SetMovieLength(93.5));
    EXPECT_EQ(S_OK, media_->GetMediaDuration(&d));
    EXPECT_EQ(93.5, d);
    BSTR author = nullptr, copyright = nullptr;
    int rating = -1;
    ASSERT_EQ(S_OK, movie_->GetMovieInfo(&author, &copyright, &rating));
    EXPECT_EQ("", TakeString(author));
    EXPECT_EQ("", TakeString(copyright));
    EXPECT_EQ(0, rating);
    // With an empty list the call succeeds yet writes nothing, so a caller must preset the pointer
    // and cannot rely on S_OK alone to know that it received a string.
    BSTR file = reinterpret_cast<BSTR>(0x2);
    EXPECT_EQ(S_OK, media_->GetMediaFilename(&file));
    EXPECT_EQ(reinterpret_cast<BSTR>(0x2), file);
    movie_->AddMovieFile(Wide("/m/first.wmv"), 1);
    movie_->AddMovieFile(Wide("/m/second.wmv"), 2);
    ASSERT_EQ(S_OK, media_->GetMediaFilename(&file));
    // With several files listed, the first one added stands for the movie.
    EXPECT_EQ("/m/first.wmv", TakeString(file));
    GUID type{};
    media_->GetMediaType(&type);
    // The media type is the interface id, not the class id CLSID_MovieFile.
    EXPECT_TRUE(type == IID_IMovieFile);
}

// Every allocation of GetMovieInfo failing in turn: a failure leaves both strings null (the
// author already made is freed, which the sanitizer build's leak check sees) and the rating as
// it was; the sweep ends with the call that no longer fails.
TEST_F(MovieFileTest, GetMovieInfoThatFailsLeavesNoStringBehind) {
    ASSERT_EQ(S_OK, movie_->SetMovieInfo(Wide("An author"), Wide("(c) 2026"), 4));
    int failures = 0;
    for (long n = 1; n < 20; ++n) {
        SCOPED_TRACE(n);
        // Non-null markers, so the null checks below prove that the failing call cleared the
        // outputs itself.
        BSTR author = reinterpret_cast<BSTR>(0x1);
        BSTR copyright = reinterpret_cast<BSTR>(0x1);
        int rating = -1;
        CoTaskMemFailAt(n);
        const HRESULT hr = movie_->GetMovieInfo(&author, &copyright, &rating);
        // Disarmed at once, so that a pending failure cannot hit an allocation made by the checks
        // or by the next round.
        CoTaskMemFailAt(0);
        if (hr == S_OK) {
            EXPECT_EQ("An author", TakeString(author));
            EXPECT_EQ("(c) 2026", TakeString(copyright));
            EXPECT_EQ(4, rating);
            break;
        }
        ++failures;
        EXPECT_EQ(MEDIA_E_OUTOFMEMORY, hr);
        EXPECT_EQ(nullptr, author);
        EXPECT_EQ(nullptr, copyright);
        EXPECT_EQ(-1, rating);
    }
    // One failure on the author's allocation, one on the copyright's after the author was made.
    EXPECT_EQ(2, failures);
}

// SetThumbnailFilename stores the name before it reports the file as missing, so its error is a
// warning and not a refusal.
TEST_F(MovieFileTest, MissingThumbnailIsReportedButKept) {
    const std::string missing = (dir_ / "none.jpg").string();
    EXPECT_EQ(MEDIA_E_FILENOTFOUND, movie_->SetThumbnailFilename(Wide(missing)));
    BSTR back = nullptr;
    ASSERT_EQ(S_OK, movie_->GetThumbnailFilename(&back));
    EXPECT_EQ(missing, TakeString(back));
    // A directory exists on disk but does not count as a thumbnail file.
    EXPECT_EQ(MEDIA_E_FILENOTFOUND, movie_->SetThumbnailFilename(Wide(dir_.string())));
}

TEST_F(MovieFileTest, IconIsTheThumbnailAndRetriesAfterFailure) {
    const std::string thumb = (dir_ / "thumb.bmp").string();
    movie_->SetThumbnailFilename(Wide(thumb));
    // Unlike the file name getters, the icon getter sets its output to null on failure, which this
    // marker makes visible.
    IUnknown* icon = reinterpret_cast<IUnknown*>(0x1);
    EXPECT_EQ(MEDIA_E_NOICON, media_->GetMediaIcon(&icon));
    EXPECT_EQ(nullptr, icon);
    // The file appears after the first attempt failed and the name is not set again, so the next
    // call has to try the disk anew instead of remembering the failure.
    Touch("thumb.bmp", SmallBmp());
    ComPtr<IUnknown> large, small;
    ASSERT_EQ(S_OK, media_->GetMediaIcon(large.put()));
    ASSERT_EQ(S_OK, media_->GetSmallMediaIcon(small.put()));
    // Both sizes hand out the same picture object; there is no separate small version.
    EXPECT_EQ(large.get(), small.get());
    Touch("bad.bmp", "not a picture");
    // A separate movie, so the picture already loaded for the first one cannot answer for the
    // unreadable file.
    ComPtr<IMovieFile> other;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &other));
    other->SetThumbnailFilename(Wide((dir_ / "bad.bmp").string()));
    ComPtr<IMediaObject> otherMedia;
    com::QueryTo(other.get(), &otherMedia);
    EXPECT_EQ(MEDIA_E_NOICON, otherMedia->GetMediaIcon(&icon));
    EXPECT_EQ(nullptr, icon);
}

// Delete only marks the movie; the files go at the last release, and without Delete they stay. The
// same files serve both halves, so the first half must leave them in place.
TEST_F(MovieFileTest, ReleaseDeletesFilesOnlyAfterDelete) {
    const std::string a = Touch("a.wmv"), b = Touch("b.wmv"), thumb = Touch("t.jpg");
    const fs::path sub = dir_ / "folder";
    fs::create_directories(sub);
    movie_->AddMovieFile(Wide(a), 1);
    movie_->AddMovieFile(Wide(sub.string()), 2);
    movie_->SetThumbnailFilename(Wide(thumb));
    // Both references have to be dropped, or the object would live on and the checks would prove
    // nothing about its release.
    media_ = nullptr;
    movie_ = nullptr;  // released without Delete
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(fs::exists(thumb));

    ComPtr<IMovieFile> movie;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &movie));
    movie->AddMovieFile(Wide(a), 1);
    movie->AddMovieFile(Wide(b), 1);
    movie->AddMovieFile(Wide(sub.string()), 2);
    movie->SetThumbnailFilename(Wide(thumb));
    ComPtr<IMediaObject> media;
    com::QueryTo(movie.get(), &media);
    EXPECT_EQ(S_OK, media->Delete());
    EXPECT_TRUE(fs::exists(a));  // only the release removes them
    media = nullptr;
    movie = nullptr;
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(thumb));
    EXPECT_TRUE(fs::is_directory(sub));  // never a directory
}

// What one movie lists, and what its Delete and release must remove and leave. Each row gets
// its own movie folder (holding the first listed file, movie.wmv, unless the row lists none)
// and a folder elsewhere holding a file the movie does not own.
struct DeleteCase {
    std::vector<std::string> files;
    std::string thumbnail;
    std::vector<std::string> removed;
    std::vector<std::string> kept;  // each with its content "keep" when a regular file
};

// The case is built by a function because its paths depend on the row's folders and its files must
// be on disk before the movie lists them.
struct DeleteRow {
    const char* name;
    std::function<DeleteCase(const fs::path& folder, const fs::path& elsewhere)> make;
};

// Also makes the parent folders, so a row can write into a subfolder directly. The default content
// is what the test later compares to prove that a kept file was not touched.
std::string Write(const fs::path& p, const std::string& content = "keep") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
}

// Looks at the path itself without following links, so a link counts as present even if its target
// is gone.
bool Present(const std::string& p) { return fs::exists(fs::symlink_status(p)); }

std::string Content(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The movie's folder is the one holding its first file, or its thumbnail if it lists no file.
// Release removes just the regular files lying directly in that folder; links, subfolders, other
// file types and paths using `..` are left alone.
TEST_F(MovieFileTest, DeleteRemovesOnlyTheRegularFilesOfTheMoviesFolder) {
    const DeleteRow rows[] = {
        {"owned files and thumbnail are removed",
         [](const fs::path& f, const fs::path&) {
             const std::string m = Write(f / "movie.wmv"), b = Write(f / "b.wmv"),
                               t = Write(f / "t.jpg");
             return DeleteCase{{m, b}, t, {m, b, t}, {}};
         }},
        {"the folder spelled with . and // is the same folder",
         [](const fs::path& f, const fs::path&) {
             const std::string m = Write(f / "movie.wmv");
             Write(f / "c.wmv");
             Write(f / "t.jpg");
             // The odd spellings are what the movie lists, while the plain paths are what the test
             // checks, so removal has to work although the texts differ.
             const std::string c = f.string() + "//./c.wmv", t = f.string() + "/./t.jpg";
             return DeleteCase{{m, c}, t, {m, (f / "c.wmv").string(), (f / "t.jpg").string()}, {}};
         }},
        {"a thumbnail alone is the movie's own file",
         [](const fs::path& f, const fs::path&) {
             const std::string t = Write(f / "t.jpg");
             // With no files listed, the thumbnail's own folder is taken as the movie's folder.
             return DeleteCase{{}, t, {t}, {}};
         }},
        {"a file in another folder survives",
         [](const fs::path& f, const fs::path& e) {
             const std::string m = Write(f / "movie.wmv"), v = Write(e / "victim.txt");
             return DeleteCase{{m, v}, "", {m}, {v}};
         }},
        {"a thumbnail in another folder survives",
         [](const fs::path& f, const fs::path& e) {
             const std::string m = Write(f / "movie.wmv"), v = Write(e / "victim.jpg");
             return DeleteCase{{m}, v, {m}, {v}};
         }},
        {"a file in a subfolder survives",
         [](const fs::path& f, const fs::path&) {
             const std::string m = Write(f / "movie.wmv"), d = Write(f / "sub" / "d.wmv");
             return DeleteCase{{m, d}, "", {m}, {d}};
         }},
        {".. out of the folder survives",
         [](const fs::path& f, const fs::path& e) {
             const std::string m = Write(f / "movie.wmv");
             const std::string v = Write(e / "victim.txt");
             // Textually this path begins with the movie's folder, yet it leads to
             // `elsewhere/victim.txt`; comparing prefixes would delete the wrong file.
             const std::string up = (f / ".." / e.filename() / "victim.txt").string();
             return DeleteCase{
                 {m, up}, (f / ".." / e.filename() / "victim.txt").string(), {m}, {v}};
         }},
        {".. back into the folder is refused too",
         [](const fs::path& f, const fs::path&) {
             const std::string m = Write(f / "movie.wmv"), x = Write(f / "x.wmv");
             // `sub` must exist for `sub/../x.wmv` to resolve. Without it the file would survive
             // merely because the path leads nowhere.
             fs::create_directories(f / "sub");
             return DeleteCase{{m, (f / "sub" / ".." / "x.wmv").string()}, "", {m}, {x}};
         }},
        {"a link to a file inside survives with its target",
         [](const fs::path& f, const fs::path&) {
             const std::string m = Write(f / "movie.wmv"), inner = Write(f / "inner.dat");
             fs::create_symlink(inner, f / "in.wmv");
             const std::string link = (f / "in.wmv").string();
             // The link is both a listed file and the thumbnail, so both ways of removal are tried
             // on it.
             return DeleteCase{{m, link}, link, {m}, {link, inner}};
         }},
        {"a link to a file outside survives with its target",
         [](const fs::path& f, const fs::path& e) {
             const std::string m = Write(f / "movie.wmv"), v = Write(e / "victim.txt");
             fs::create_symlink(v, f / "out.jpg");
             const std::string link = (f / "out.jpg").string();
             return DeleteCase{{m, link}, link, {m}, {link, v}};
         }},
        {"a first file that is a link names the folder but is not removed",
         [](const fs::path& f, const fs::path& e) {
             const std::string v = Write(e / "victim.wmv"), b = Write(f / "b.wmv");
             // The folder comes from where the link lies, not from its target: `b.wmv` beside the
             // link is removed, and the victim's folder is not taken for the movie's.
             fs::create_symlink(v, f / "movie.wmv");
             const std::string link = (f / "movie.wmv").string();
             return DeleteCase{{link, b}, "", {b}, {link, v}};
         }},
        {"a file through a linked folder survives",
         [](const fs::path& f, const fs::path& e) {
             const std::string m = Write(f / "movie.wmv"), v = Write(e / "victim.txt");
             // The last part of the path is a regular file here; it is the folder in the middle
             // that is a link and leads outside.
             fs::create_directory_symlink(e, f / "up");
             return DeleteCase{{m, (f / "up" / "victim.txt").string()}, "", {m}, {v}};
         }},
        {"a directory survives",
         [](const fs::path& f, const fs::path&) {
             const std::string m = Write(f / "movie.wmv");
             fs::create_directories(f / "dir.wmv");
             return DeleteCase{{m, (f / "dir.wmv").string()}, "", {m}, {(f / "dir.wmv").string()}};
         }},
        {"a pipe survives",
         [](const fs::path& f, const fs::path&) {
             const std::string m = Write(f / "movie.wmv"), pipe = (f / "pipe.wmv").string();
             EXPECT_EQ(0, ::mkfifo(pipe.c_str(), 0600));
             return DeleteCase{{m, pipe}, "", {m}, {pipe}};
         }},
        {"a relative spelling of a file elsewhere survives",
         [](const fs::path& f, const fs::path& e) {
             const std::string m = Write(f / "movie.wmv"), v = Write(e / "victim.txt");
             // The path is relative to the current directory, so it does not name the movie's
             // folder at all and has to be resolved or refused.
             return DeleteCase{{m, fs::relative(v).string()}, "", {m}, {v}};
         }},
    };
    int index = 0;
    for (const DeleteRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder for each row keeps the files of one case from affecting the next.
        const fs::path base = dir_ / ("row" + std::to_string(index++));
        const fs::path folder = base / "movie", elsewhere = base / "elsewhere";
        fs::create_directories(folder);
        fs::create_directories(elsewhere);
        const DeleteCase c = row.make(folder, elsewhere);
        {
            // The references live only in this block. Its closing brace is the final release, so
            // the checks for removed files must come after it.
            ComPtr<IMovieFile> movie;
            ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &movie));
            for (const std::string& f : c.files) ASSERT_EQ(S_OK, movie->AddMovieFile(Wide(f), 1));
            if (!c.thumbnail.empty()) movie->SetThumbnailFilename(Wide(c.thumbnail));
            ComPtr<IMediaObject> media;
            ASSERT_EQ(S_OK, com::QueryTo(movie.get(), &media));
            ASSERT_EQ(S_OK, media->Delete());
            for (const std::string& p : c.removed)
                EXPECT_TRUE(Present(p)) << p << " before the release";
        }
        for (const std::string& p : c.removed) EXPECT_FALSE(Present(p)) << p;
        for (const std::string& p : c.kept) {
            EXPECT_TRUE(Present(p)) << p;
            // Links are skipped because their targets are listed on their own, and a pipe must not
            // be opened: reading one without a writer would block the test.
            if (fs::is_regular_file(fs::symlink_status(p))) {
                EXPECT_EQ("keep", Content(p)) << p;
            }
        }
    }
}

// SetSelected reaches both event interfaces, the media one first, while Delete fires a media event
// only. The log is read right after each call, so the events must arrive before the call returns.
TEST_F(MovieFileTest, EventsOnDeleteAndSetSelected) {
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(S_OK, com::QueryTo(movie_.get(), &cpc));
    ComPtr<IConnectionPoint> media, edit;
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IMediaObjectEvents, media.put()));
    ASSERT_EQ(S_OK, cpc->FindConnectionPoint(IID__IEditObjectEvents, edit.put()));
    std::vector<std::pair<int, zmtest::ReceivedEvent>> log;
    // Both sinks write to one log, which is what makes their order relative to each other visible.
    zmtest::RecordingSink m(IID__IMediaObjectEvents, &log, 1), e(IID__IEditObjectEvents, &log, 2);
    DWORD c1, c2;
    ASSERT_EQ(S_OK, media->Advise(&m, &c1));
    ASSERT_EQ(S_OK, edit->Advise(&e, &c2));
    // COM gives one IUnknown pointer per object, so this is the pointer to compare with the
    // event's source; other interface pointers of the movie may differ.
    ComPtr<IUnknown> identity;
    com::QueryTo(movie_.get(), &identity);
    EXPECT_EQ(S_OK, media_->SetSelected(7));
    ASSERT_EQ(2u, log.size());
    EXPECT_EQ(3002, log[0].second.dispid);
    EXPECT_EQ(4002, log[1].second.dispid);
    for (auto& [who, ev] : log) {
        EXPECT_EQ(identity.get(), ev.object);
        EXPECT_EQ(7, ev.value);
    }
    log.clear();
    EXPECT_EQ(S_OK, media_->Delete());
    ASSERT_EQ(1u, log.size());
    EXPECT_EQ(3001, log[0].second.dispid);
    // The sinks are on the stack and the movie outlives this function, so they must be
    // disconnected before they go out of scope.
    media->Unadvise(c1);
    edit->Unadvise(c2);
}

// Pins the saved layout by fixed offsets, since a change that still loaded its own output would
// otherwise break existing project files unnoticed.
TEST_F(MovieFileTest, RecordIsByteExactAndLoadsBack) {
    const std::string thumb = Touch("thumb.jpg");
    const std::string files[] = {Touch("one.wmv"), Touch("two.wmv"), Touch("three.wmv")};
    movie_->SetThumbnailFilename(Wide(thumb));
    media_->SetMediaName(Wide("Premiere"));
    movie_->SetMovieDescription(Wide("A day at the beach"));
    movie_->SetCaptureDevice(Wide("Camera 2"));
    movie_->SetMovieLength(61.25);
    movie_->SetMovieInfo(Wide("me"), Wide("(c)"), 3);
    for (int i = 0; i < 3; ++i) movie_->AddMovieFile(Wide(files[i]), 100 * (i + 1));
    const auto bytes = SaveBytes(media_.get(), dir_ / "project.bin");
    // A 280-byte header, 1456 bytes of fixed fields and three entries of 264 bytes: 280 + 1456 +
    // 792 = 2528. The offsets used below rely on this size.
    ASSERT_EQ(2528u, bytes.size());
    EXPECT_EQ(0, std::memcmp(&bytes[0], &CLSID_MovieFile, 16));
    EXPECT_EQ(1, Int32At(bytes, 16));
    EXPECT_EQ(0, Int32At(bytes, 20));
    const std::size_t p = 280;
    double length;
    std::memcpy(&length, &bytes[p], 8);
    EXPECT_EQ(61.25, length);
    // Text fields have a fixed width and end in a zero byte. This one runs from 8 to 268, so it
    // holds 260 bytes.
    EXPECT_EQ(thumb, std::string(reinterpret_cast<const char*>(&bytes[p + 8])));
    EXPECT_EQ("Premiere", std::string(reinterpret_cast<const char*>(&bytes[p + 268])));
    EXPECT_EQ("A day at the beach", std::string(reinterpret_cast<const char*>(&bytes[p + 348])));
    // The number of file entries; it stands before the capture device, not directly before the
    // entries.
    EXPECT_EQ(3, Int32At(bytes, p + 1372));
    EXPECT_EQ("Camera 2", std::string(reinterpret_cast<const char*>(&bytes[p + 1376])));
    for (int i = 0; i < 3; ++i) {
        // An entry is a 260-byte path followed by a 4-byte rate. For i = 2 it starts at 2264 and
        // its rate fills the last four bytes of the file, from 2524.
        const std::size_t e = p + 1456 + 264 * i;
        EXPECT_EQ(files[i], std::string(reinterpret_cast<const char*>(&bytes[e])));
        EXPECT_EQ(100 * (i + 1), Int32At(bytes, e + 260));
    }

    ComPtr<IMovieFile> loaded;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &loaded));
    ComPtr<IMediaObject> loadedMedia;
    com::QueryTo(loaded.get(), &loadedMedia);
    // Loaded into a new object, so the values below can only come from the record or from the
    // defaults.
    ASSERT_EQ(S_OK, LoadInto(loadedMedia.get(), dir_ / "project.bin"));
    BSTR s = nullptr;
    loadedMedia->GetMediaName(&s);
    EXPECT_EQ("Premiere", TakeString(s));
    loaded->GetMovieDescription(&s);
    EXPECT_EQ("A day at the beach", TakeString(s));
    loaded->GetCaptureDevice(&s);
    EXPECT_EQ("Camera 2", TakeString(s));
    double d = 0;
    loadedMedia->GetMediaDuration(&d);
    EXPECT_EQ(61.25, d);
    // Author, copyright and rating are not saved.
    BSTR author = nullptr, copyright = nullptr;
    int rating = -1;
    loaded->GetMovieInfo(&author, &copyright, &rating);
    EXPECT_EQ("", TakeString(author));
    EXPECT_EQ("", TakeString(copyright));
    EXPECT_EQ(0, rating);
    int rate = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, loaded->GetNextMovieFile(&s, &rate));
        EXPECT_EQ(files[i], TakeString(s));
        EXPECT_EQ(100 * (i + 1), rate);
    }
}

// A missing file does not stop the load: name, entries and thumbnail name are all restored, and
// MEDIA_E_FILENOTFOUND is returned at the end. Callers can therefore still use the movie after
// this error.
TEST_F(MovieFileTest, MissingFilesStillLoadEverythingThenReport) {
    struct Row {
        const char* name;
        bool thumbnailSet;      // a thumbnail name in the record
        bool thumbnailPresent;  // its file on disk at load time
        bool removeSecondFile;
        HRESULT expected;
    } rows[] = {
        {"all present", true, true, false, S_OK},
        {"one movie file missing", true, true, true, MEDIA_E_FILENOTFOUND},
        {"thumbnail file missing", true, false, false, MEDIA_E_FILENOTFOUND},
        {"no thumbnail name", false, false, false, S_OK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Written anew for each row, because the row before may have removed them.
        const std::string thumb = Touch("t.jpg");
        const std::string files[] = {Touch("1.wmv"), Touch("2.wmv"), Touch("3.wmv")};
        ComPtr<IMovieFile> movie;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &movie));
        ComPtr<IMediaObject> media;
        com::QueryTo(movie.get(), &media);
        if (row.thumbnailSet) movie->SetThumbnailFilename(Wide(thumb));
        media->SetMediaName(Wide("Cut"));
        for (auto& f : files) movie->AddMovieFile(Wide(f), 7);
        // Saved while all files exist; they are removed only afterwards, so the missing file is
        // met by the load and not by the save.
        SaveBytes(media.get(), dir_ / "p.bin");
        // In the last row this removes a file the record does not name, and the load still
        // succeeds because an unset thumbnail is not looked for.
        if (!row.thumbnailPresent) fs::remove(thumb);
        if (row.removeSecondFile) fs::remove(files[1]);

        ComPtr<IMovieFile> loaded;
        ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &loaded));
        ComPtr<IMediaObject> loadedMedia;
        com::QueryTo(loaded.get(), &loadedMedia);
        EXPECT_EQ(row.expected, LoadInto(loadedMedia.get(), dir_ / "p.bin"));
        BSTR s = nullptr;
        loadedMedia->GetMediaName(&s);
        EXPECT_EQ("Cut", TakeString(s));
        int count = 0, rate = 0;
        while (loaded->GetNextMovieFile(&s, &rate) == S_OK) {
            // The caller owns each returned name and must free it before the next call overwrites
            // the pointer.
            CoTaskMemFree(s);
            ++count;
        }
        EXPECT_EQ(3, count);
        loaded->GetThumbnailFilename(&s);
        EXPECT_EQ(row.thumbnailSet ? thumb : "", TakeString(s));
    }
}

// The limit of four also holds for a record read from disk. The load keeps the first four entries
// and then reports the full list.
TEST_F(MovieFileTest, CountBeyondFourEndsWithListFull) {
    const std::string f = Touch("f.wmv");
    // The same path is added four times; duplicates are not merged and each takes a place in the
    // list.
    for (int i = 0; i < 4; ++i) movie_->AddMovieFile(Wide(f), i);
    auto bytes = SaveBytes(media_.get(), dir_ / "p.bin");
    // Claim five entries and append a fifth.
    const std::int32_t five = 5;
    // Offset 1652 is the entry count within the body, which the save set to 4.
    std::memcpy(&bytes[280 + 1372], &five, 4);
    bytes.insert(bytes.end(), bytes.end() - 264, bytes.end());
    {
        std::ofstream out(dir_ / "p5.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    ComPtr<IMovieFile> loaded;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &loaded));
    ComPtr<IMediaObject> loadedMedia;
    com::QueryTo(loaded.get(), &loadedMedia);
    EXPECT_EQ(MEDIA_E_LISTFULL, LoadInto(loadedMedia.get(), dir_ / "p5.bin"));
    int count = 0, rate = 0;
    BSTR s = nullptr;
    while (loaded->GetNextMovieFile(&s, &rate) == S_OK) {
        CoTaskMemFree(s);
        ++count;
    }
    EXPECT_EQ(4, count);
}

// Covers both ends of a damaged record: one that stops too early when read, and one that cannot be
// written because a path does not fit.
TEST_F(MovieFileTest, TruncatedRecordAndOverlongPath) {
    const std::string f = Touch("f.wmv");
    movie_->AddMovieFile(Wide(f), 1);
    auto bytes = SaveBytes(media_.get(), dir_ / "p.bin");
    // With one entry the record is 2000 bytes. Cutting it to 1990 takes the 4-byte rate and the
    // last 6 bytes of the path field, so the fixed part still reads in full.
    fs::resize_file(dir_ / "p.bin", bytes.size() - 10);  // the entry is cut
    ComPtr<IMovieFile> loaded;
    ASSERT_EQ(S_OK, zm::CreateCatalogueObject(CLSID_MovieFile, &loaded));
    ComPtr<IMediaObject> loadedMedia;
    com::QueryTo(loaded.get(), &loadedMedia);
    EXPECT_EQ(MEDIA_E_FILEIO, LoadInto(loadedMedia.get(), dir_ / "p.bin"));

    // 301 characters do not fit the 260-byte path field. The first entry is still valid, so the
    // empty file shows that the save fails before writing anything, not halfway through.
    movie_->AddMovieFile(Wide("/" + std::string(300, 'x')), 2);
    EXPECT_TRUE(SaveBytes(media_.get(), dir_ / "long.bin", MEDIA_E_FILEIO).empty());
}
