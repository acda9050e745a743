// zmhost props: an item's properties dialog (DoProperties) on the terminal.
#include <cstdio>
#include <cstdlib>

#include "host/Commands.h"
#include "host/Explain.h"
#include "host/HostSupport.h"
#include "host/Project.h"
#include "host/ProjectRender.h"
#include "platform/ui/TerminalUi.h"

namespace zmhost {

// Edits one item through its own properties dialog and prints what changed. Three kinds of
// argument (a title text, a picture file, or a project with an item number) each end with the item
// in a Project, and from there one path serves them all. That path asks the item for IEditObject,
// runs DoProperties, then reads how the dialog closed from the host's terminal UI. Only an item
// that came from a project file is saved back. Unusable arguments give status 2, failures in
// setting up or saving give 1.
const char kPropsUsage[] =
    "usage: zmhost props FILE            (a picture: the still it becomes)\n"
    "       zmhost props PROJECT N       (item N of a project, saved back afterwards)\n"
    "       zmhost props --title TEXT\n"
    "\n"
    "Opens the item's properties dialog through its IEditObject::DoProperties. The dialog is\n"
    "shown on the terminal as a numbered form: type a field's number to change it (a check\n"
    "box toggles), o for OK, c for Cancel. A value the dialog refuses is reported and the\n"
    "dialog stays open. Afterwards the item's duration (and, for a still, the aspect setting\n"
    "the dialog closed with) is printed.\n";

namespace {

// The key under which a dialog's recorded check boxes hold the aspect setting.
constexpr int kAspectControl = 205;

std::string Seconds(double d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.6g s", d);
    return buf;
}

}  // namespace

int RunProps(const Args& args) {
    const char* cmd = "props";
    if (args.empty() || args.size() > 2) {
        ReportError(cmd, "needs FILE, PROJECT N or --title TEXT (see --help)");
        return 2;
    }
    // Declared before the project so that it is destroyed after it, once the project has let go of
    // its items.
    ComScope com;
    Project project;
    std::size_t index = 0;
    bool inProject = false;
    if (args[0] == "--title") {
        if (args.size() != 2) {
            ReportError(cmd, "--title needs the text");
            return 2;
        }
        TitleSpec spec;
        spec.text = args[1];
        Item item;
        std::string what;
        const HRESULT hr = CreateTitleItem(spec, &item, &what);
        if (hr != S_OK) {
            ReportError(cmd, "the title: " + what + " failed: " + CodeExplained(hr));
            return 1;
        }
        project.Add(std::move(item));
    } else if (args.size() == 2) {
        // No failure list is passed, so N below is checked against the items that did load.
        if (!LoadProjectReporting(project, args[0], cmd)) return 1;
        char* end = nullptr;
        const long n = std::strtol(args[1].c_str(), &end, 10);
        // Trailing characters refuse "2x", and an empty argument parses as 0 and fails n < 1. That
        // test also comes before the cast, which would turn a negative number into a huge index.
        if (*end != '\0' || n < 1 || std::size_t(n) > project.Size()) {
            ReportError(cmd, "no item " + args[1] + " in " + args[0]);
            return 2;
        }
        index = std::size_t(n - 1);
        inProject = true;
    } else {
        std::string why;
        const auto kind = ClassifyFile(args[0], &why);
        if (!kind) {
            ReportError(cmd, args[0] + ": " + why);
            return 1;
        }
        // The kind is checked before an item is created, so a movie or sound file is refused
        // without being opened as an item.
        if (*kind != ItemKind::Still) {
            ReportError(cmd, args[0] + ": a " + KindLabel(*kind) +
                                 " has no properties dialog here; "
                                 "give a picture, a title or a project item");
            return 1;
        }
        Item item;
        std::string what;
        const HRESULT hr = CreateFileItem(args[0], *kind, 0, 1, &item, &what);
        if (hr != S_OK) {
            ReportError(cmd, FileItemFailure(args[0], *kind, what, hr));
            return 1;
        }
        project.Add(std::move(item));
    }
    Item& item = project.At(index);
    com::ComPtr<IEditObject> edit;
    if (item.object->QueryInterface(IID_IEditObject, edit.put_void()) != S_OK) {
        ReportError(cmd, "item " + project.Label(index) + " is not editable (no IEditObject)");
        return 1;
    }
    double before = 0.0;
    // Starts at 0, and the later reading starts from this one, so a call that stores nothing
    // leaves the printed duration unchanged.
    item.object->GetMediaDuration(&before);
    std::printf("properties of %s '%s', duration %s\n", KindLabel(item.kind),
                ItemName(item).c_str(), Seconds(before).c_str());
    // Pushes the heading out before the dialog starts using the terminal.
    std::fflush(stdout);
    const HRESULT hr = edit->DoProperties();
    if (hr != S_OK)
        ReportError(cmd,
                    ItemLabel(item, index + 1) + ": DoProperties returned " + CodeExplained(hr));
    double after = before;
    item.object->GetMediaDuration(&after);
    // Read after DoProperties has returned, since it describes the most recent dialog; its shown
    // flag must be tested before confirmed means anything.
    const auto& outcome = HostTerminalUi().LastDialog();
    if (!outcome.shown) {
        std::printf("the dialog could not be shown\n");
    } else {
        std::printf("%s", outcome.confirmed ? "closed with OK" : "cancelled");
        if (item.kind == ItemKind::Still) {
            // Looked up with find, so a still's dialog that recorded no such check box prints only
            // how it closed.
            const auto it = outcome.checks.find(kAspectControl);
            if (outcome.confirmed && it != outcome.checks.end())
                std::printf(": maintain aspect ratio %s", it->second ? "on" : "off");
        }
        std::printf("\n");
    }
    std::printf("duration now %s\n", Seconds(after).c_str());
    if (inProject) {
        // A still keeps its duration only in the host's placement; the placement of a title
        // follows its edited duration too.
        if (item.kind == ItemKind::Still || item.kind == ItemKind::Title) item.length = after;
        std::string error;
        // Writes over the project that was loaded, after a cancelled dialog as well as a confirmed
        // one.
        if (!project.Save(args[0], &error)) {
            ReportError(cmd, error);
            return 1;
        }
        std::printf("saved %s\n", args[0].c_str());
    }
    return 0;
}

const Command kPropsCommand = {"props", "an item's properties dialog on the terminal", kPropsUsage,
                               &RunProps};

}  // namespace zmhost
