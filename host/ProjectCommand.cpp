// zmhost project: creates, extends, lists, re-saves and loads project files, and deletes or
// selects items through their own Delete and SetSelected.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "host/Commands.h"
#include "host/Explain.h"
#include "host/HostSupport.h"
#include "host/Project.h"
#include "host/ProjectRender.h"

namespace zmhost {

// Runs one subcommand per call: it checks the argument count or add's options, brings up COM,
// loads the project file into a fresh Project, acts on it and, where the project changes or is
// copied, writes it out through Save. create skips the load and starts from an empty project. add
// has its own path, because its options vary in number. Status 2 answers bad arguments, 1 a load,
// creation or save that failed. remove needs its order kept: Delete lets the items' events mark
// entries, ApplyReleaseRequests drops the marked ones, and the save comes last.
const char kProjectUsage[] =
    "usage: zmhost project create PROJECT\n"
    "       zmhost project add PROJECT FILE [--start S] [--length S] [--in F] [--out F]\n"
    "       zmhost project add PROJECT --title TEXT [--font FACE] [--height PX]\n"
    "       zmhost project add PROJECT --movie NAME --thumbnail PICTURE [--file MOVIE]...\n"
    "                                 [--description TEXT] [--length S]\n"
    "       zmhost project list PROJECT\n"
    "       zmhost project save PROJECT OUT\n"
    "       zmhost project load PROJECT\n"
    "       zmhost project remove PROJECT N\n"
    "       zmhost project select PROJECT N [VALUE]\n"
    "\n"
    "A project file holds zmhost's header records (its items and where they play) and each\n"
    "item's own object record. add makes an item of FILE (video files become video segments,\n"
    "cut from --in to --out as fractions of the file; WAV and MP3 files audio items starting\n"
    "at --start seconds; pictures stills playing --length seconds), of a title text, or of a\n"
    "movie description. save loads PROJECT into new objects and writes them to OUT; load\n"
    "reports how each item loads. remove calls the item's Delete: the items that then ask to be\n"
    "released (RequestRelease) are dropped, and the host drops the item itself if it did not\n"
    "ask. select calls SetSelected (VALUE default 1) and prints the ObjectSetSelected events.\n";

namespace {

const char* kCmd = "project";

// Turns the 1-based number shown by list into a 0-based index. With three items, "3" gives 2,
// while "0", "4" and "3x" are refused. A number too large for long is clamped by strtol to its
// limit and so fails the size test. On failure *index is left as it was.
bool ParseIndex(const std::string& text, const Project& project, std::size_t* index) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 1 || std::size_t(n) > project.Size()) {
        ReportError(
            kCmd, "no item " + text + " (the project has " + std::to_string(project.Size()) + ")");
        return false;
    }
    *index = std::size_t(n - 1);
    return true;
}

// Returns an exit status, not a bool, so that callers can pass a nonzero result straight on.
int Save(Project& project, const std::string& path) {
    std::string error;
    if (!project.Save(path, &error)) {
        ReportError(kCmd, error);
        return 1;
    }
    return 0;
}

void List(const Project& project) {
    // The running end of the video track. Items there play one after another in project order, so
    // their position is summed here: lengths 5 and 3 print as 0-5 and 5-8. Audio items print at
    // their own start and do not move this sum.
    double at = 0.0;
    for (std::size_t i = 0; i < project.Size(); ++i) {
        const Item& item = project.At(i);
        const double length = PlayLength(item);
        char where[96];
        if (OnVideoTrack(item.kind)) {
            std::snprintf(where, sizeof where, "video track %8.3f-%8.3f s", at, at + length);
            at += length;
        } else if (IsAudioItem(item.kind)) {
            std::snprintf(where, sizeof where, "audio       %8.3f-%8.3f s", item.start,
                          item.start + length);
        } else {
            std::snprintf(where, sizeof where, "not on the timeline");
        }
        std::printf("%2zu  %-17s %-28s %s", i + 1, KindLabel(item.kind), where,
                    ItemName(item).c_str());
        // A segment shows its cut beside its file, and a title gets no bracket at all.
        if (item.kind == ItemKind::VideoSegment)
            std::printf("  [%.3f-%.3f of %s]", item.editIn, item.editOut,
                        ItemFilename(item).c_str());
        else if (item.kind != ItemKind::Title)
            std::printf("  [%s]", ItemFilename(item).c_str());
        std::printf("\n");
    }
}

// What `project add` was asked for: one file, title or movie description, and its place.
struct AddRequest {
    std::string file, titleText, movieName, thumbnail, description, face = "Arial";
    std::vector<std::string> movieFiles;
    // The defaults for in and out select the whole file, and they also let requests that use
    // neither option pass the range check.
    double start = 0.0, length = 0.0, in = 0.0, out = 1.0, height = 40;
    // Kept apart from the texts, so that --title with an empty text still counts as a title
    // request.
    bool title = false, movie = false;
};

// The options after PROJECT; 0 when they parse, else the exit status (reported).
int ParseAddRequest(const Args& args, AddRequest* r) {
    // args[0] is "add" and args[1] the project, so the options begin at 2. A repeated option
    // overwrites its earlier value, except --file, which collects.
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument and moves i onto it, so the loop's own step then passes over it.
        // The argument is taken whatever it looks like: --title --movie makes a title reading
        // "--movie".
        auto value = [&](std::string* v) {
            if (i + 1 >= args.size()) {
                ReportError(kCmd, a + " needs a value");
                return false;
            }
            *v = args[++i];
            return true;
        };
        // Reads the value first and then checks it against min. Both failures are reported here,
        // so the loop need only return 2.
        auto number = [&](double* v, double min) {
            std::string s;
            if (!value(&s)) return false;
            if (!ParseSeconds(s, v, min)) {
                ReportError(kCmd, a + " wants a number of at least " + std::to_string(min) +
                                      ", not '" + s + "'");
                return false;
            }
            return true;
        };
        bool ok = true;
        if (a == "--start")
            ok = number(&r->start, 0.0);
        else if (a == "--length")
            ok = number(&r->length, 0.0);
        else if (a == "--in")
            ok = number(&r->in, 0.0);
        else if (a == "--out")
            ok = number(&r->out, 0.0);
        else if (a == "--height")
            ok = number(&r->height, 4.0);
        else if (a == "--title") {
            r->title = true;
            ok = value(&r->titleText);
        } else if (a == "--font")
            ok = value(&r->face);
        else if (a == "--movie") {
            r->movie = true;
            ok = value(&r->movieName);
        } else if (a == "--thumbnail")
            ok = value(&r->thumbnail);
        else if (a == "--description")
            ok = value(&r->description);
        else if (a == "--file") {
            std::string f;
            ok = value(&f);
            // Runs even when the value was missing; the ok test below then ends the parse, and the
            // caller drops the request.
            r->movieFiles.push_back(f);
        } else if (!a.empty() && a[0] == '-') {
            ReportError(kCmd, "unknown option '" + a + "' (see --help)");
            return 2;
        } else if (r->file.empty()) {
            r->file = a;
        } else {
            ReportError(kCmd, "one item at a time ('" + a + "')");
            return 2;
        }
        if (!ok) return 2;
    }
    return 0;
}

// The combinations add refuses; 0 when the request is whole, else 2 (reported).
int CheckAddRequest(const AddRequest& r) {
    // Adds up the three ways to name an item. FILE together with --title gives 2 and no item at
    // all gives 0, and both are refused.
    if (int(!r.file.empty()) + int(r.title) + int(r.movie) != 1) {
        ReportError(kCmd, "add needs exactly one of FILE, --title or --movie");
        return 2;
    }
    // The lower bound was already enforced while parsing. The negated comparison refuses equal
    // values, and NaN as well. --in 1 alone fails too, since out stays at 1.
    if (r.in > 1.0 || r.out > 1.0 || !(r.in < r.out)) {
        ReportError(kCmd, "--in and --out are fractions of the file with 0 <= in < out <= 1");
        return 2;
    }
    if (r.movie && r.thumbnail.empty()) {
        ReportError(kCmd, "--movie needs --thumbnail PICTURE");
        return 2;
    }
    // MakeRequestedItem copies these names into spec.files by index with no bound of its own, so
    // this limit has to hold before it runs.
    if (r.movieFiles.size() > 4) {
        ReportError(kCmd, "a movie description lists at most 4 files");
        return 2;
    }
    return 0;
}

// Makes the requested item, placed as asked; false after reporting why it cannot be made.
bool MakeRequestedItem(const AddRequest& r, Item* item) {
    // Receives the name of the failing step from whichever Create function runs, for use in the
    // message.
    std::string what;
    HRESULT hr;
    std::string subject;
    if (r.title) {
        TitleSpec spec;
        spec.text = r.titleText;
        spec.face = r.face;
        // The fraction is cut off: 40.9 becomes 40. The parser's minimum of 4 keeps the result
        // from reaching zero.
        spec.height = int(r.height);
        hr = CreateTitleItem(spec, item, &what);
        subject = "the title";
    } else if (r.movie) {
        MovieSpec spec;
        spec.name = r.movieName;
        spec.description = r.description;
        spec.thumbnail = r.thumbnail;
        spec.length = r.length;
        spec.fileCount = int(r.movieFiles.size());
        for (std::size_t i = 0; i < r.movieFiles.size(); ++i) spec.files[i] = r.movieFiles[i];
        hr = CreateMovieItem(spec, item, &what);
        subject = "the movie description";
    } else {
        std::string why;
        const auto kind = ClassifyFile(r.file, &why);
        if (!kind) {
            ReportError(kCmd, r.file + ": " + why);
            return false;
        }
        // This branch reports its own failure, with wording that depends on the file and its kind,
        // and returns. The shared report below therefore serves titles and movie descriptions.
        hr = CreateFileItem(r.file, *kind, r.in, r.out, item, &what);
        if (hr != S_OK) {
            ReportError(kCmd, FileItemFailure(r.file, *kind, what, hr));
            return false;
        }
    }
    if (hr != S_OK) {
        ReportError(kCmd, subject + ": " + what + " failed: " + CodeExplained(hr));
        return false;
    }
    // Set for every kind, though list reads it for audio items alone.
    item->start = r.start;
    // --length has no effect on a video segment, whose length stays as CreateFileItem left it;
    // --in and --out choose its part of the file.
    if (item->kind != ItemKind::VideoSegment) item->length = r.length;
    return true;
}

int Add(const Args& args) {
    if (args.size() < 2) {
        ReportError(kCmd, "add needs PROJECT and an item (see --help)");
        return 2;
    }
    const std::string& path = args[1];
    AddRequest request;
    // Options are parsed and checked before COM starts or the project is opened, so a mistyped
    // command leaves the project file untouched.
    if (const int rc = ParseAddRequest(args, &request)) return rc;
    if (const int rc = CheckAddRequest(request)) return rc;
    // Declared before the project and the item, so it is destroyed after them and COM outlives the
    // objects they hold.
    ComScope com;
    Project project;
    if (!LoadProjectReporting(project, path, kCmd)) return 1;
    Item item;
    // A failure here returns before Save, so the file on disk keeps its old contents.
    if (!MakeRequestedItem(request, &item)) return 1;
    project.Add(std::move(item));
    if (const int rc = Save(project, path)) return rc;
    // Project::Add appends, so the new item is the last one.
    std::printf("added item %s\n", project.Label(project.Size() - 1).c_str());
    return 0;
}

}  // namespace

int RunProject(const Args& args) {
    if (args.empty()) {
        ReportError(kCmd, "needs a subcommand: create, add, list, save, load, remove or select");
        return 2;
    }
    const std::string& sub = args[0];
    if (sub == "add") return Add(args);
    // The count includes the subcommand and PROJECT: "list P" is 2 and "save P OUT" is 3. Zero
    // marks an unknown name.
    const std::size_t wanted = sub == "create" || sub == "list" || sub == "load" ? 2
                               : sub == "save" || sub == "remove"                ? 3
                               : sub == "select"                                 ? 3
                                                                                 : 0;
    if (wanted == 0) {
        ReportError(kCmd, "unknown subcommand '" + sub + "' (see --help)");
        return 2;
    }
    // select may carry one extra argument, its VALUE, so it accepts 3 or 4; the others need their
    // exact count.
    if (args.size() < wanted || args.size() > wanted + (sub == "select" ? 1 : 0)) {
        ReportError(kCmd, sub + ": wrong number of arguments (see --help)");
        return 2;
    }
    const std::string& path = args[1];
    // Must stay above the project, so that the items are released while COM is still up.
    ComScope com;
    Project project;
    if (sub == "create") {
        std::error_code ec;
        // This form of exists reports trouble through ec and does not throw. If the path cannot be
        // examined it yields false, and Save then meets the problem and reports it.
        if (std::filesystem::exists(path, ec)) {
            ReportError(kCmd, path + ": exists already");
            return 1;
        }
        if (const int rc = Save(project, path)) return rc;
        std::printf("created %s\n", path.c_str());
        return 0;
    }
    if (!LoadProjectReporting(project, path, kCmd)) return 1;
    if (sub == "list") {
        List(project);
        return 0;
    }
    if (sub == "load") {
        for (std::size_t i = 0; i < project.Size(); ++i)
            std::printf("loaded item %s\n", project.Label(i).c_str());
        std::printf("%zu items loaded\n", project.Size());
        return 0;
    }
    if (sub == "save") {
        // Save writes the current version, so a version 1 project comes out converted.
        if (const int rc = Save(project, args[2])) return rc;
        std::printf("saved %zu items to %s\n", project.Size(), args[2].c_str());
        return 0;
    }
    std::size_t index = 0;
    if (!ParseIndex(args[2], project, &index)) return 2;
    if (sub == "select") {
        LONG value = 1;
        if (args.size() == 4) value = LONG(std::strtol(args[3].c_str(), nullptr, 10));
        // Events sent during this call reach the project's sink and are printed by its default
        // onEvent. The project is not written back afterwards.
        const HRESULT hr = project.At(index).object->SetSelected(value);
        if (hr != S_OK)
            ReportError(kCmd, ItemLabel(project.At(index), index + 1) + ": SetSelected returned " +
                                  CodeExplained(hr));
        return 0;
    }
    // remove
    const std::string label = project.Label(index);
    // Not a counted reference: the object may be gone after the release requests are applied, so
    // this pointer is compared and not called through. Both sides of that comparison come from
    // object.get(), so they are the same interface pointer.
    IUnknown* identity = project.At(index).object.get();
    // Delete can make other items ask for release too, so the number removed is worked out from
    // the sizes before and after.
    const std::size_t before = project.Size();
    // Events arriving during this call mark entries without erasing them, so index still names
    // this item in the report below.
    const HRESULT hr = project.At(index).object->Delete();
    if (hr != S_OK)
        ReportError(kCmd, ItemLabel(project.At(index), index + 1) + ": Delete returned " +
                              CodeExplained(hr));
    // Erases the marked entries, which shifts the later ones down, so index may be stale from here
    // on.
    project.ApplyReleaseRequests();
    bool stillThere = false;
    for (std::size_t i = 0; i < project.Size(); ++i)
        if (project.At(i).object.get() == identity) {
            stillThere = true;
            // Finds the item's new position. If it was at index 2 and the item at 0 was released,
            // it is now at 1, and dropping index 2 would take the wrong one.
            index = i;
        }
    if (stillThere) {
        std::printf("item %s sent no release request; the host drops it\n", label.c_str());
        // The user deleted it all the same.
        project.Drop(index);
    }
    std::printf("%zu item(s) removed\n", before - project.Size());
    // Reached even when Delete returned an error, because by now the item has left the project
    // either way.
    return Save(project, path);
}

const Command kProjectCommand = {"project", "create, extend, list, save and load project files",
                                 kProjectUsage, &RunProject};

}  // namespace zmhost
