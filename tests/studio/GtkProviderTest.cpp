// The GTK provider against real GTK windows on an X display of the suite's own: the properties
// dialog's data-exchange and validation table (the rows every provider is held to), typed and
// clicked into the GTK widgets; message boxes answered with the keyboard; the open-file
// dialog's filters.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/DialogTemplate.h"
#include "platform/ui/ModalDialog.h"
#include "platform/ui/UiServices.h"
#include "tests/support/PropertiesDialogRows.h"
#include "tests/support/TempDir.h"
#include "ui-gtk/GtkUi.h"

namespace {

using zmtest::kAspect;
using zmtest::kDuration;
using zmtest::Properties;
using zmtest::PropertiesDialog;

// ---- the display and the provider ----------------------------------------------------------

pid_t g_xvfb = 0;
bool g_haveDisplay = false;
// The window shown most recently, through which the steps find what to type into. It holds its own
// reference and is replaced only in Shown.
GtkWindow* g_lastShown = nullptr;

// Held, so that a window closed since is still an object to ask (unmapped).
void Shown(GtkWindow* window, void*) {
    // The new reference is taken before the old one is dropped, so showing the same window twice
    // in a row cannot bring its count to zero in between.
    g_object_ref(window);
    if (g_lastShown) g_object_unref(g_lastShown);
    g_lastShown = window;
}

// Starts a private X server and learns its display number through a pipe. The server picks a free
// number and writes it once it is ready, so the read below also waits for the start-up.
bool StartDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    g_xvfb = fork();
    if (g_xvfb == 0) {
        // The child needs only the write end. It stays open across the exec because the pipe was
        // made without the close-on-exec flag, and its number is passed on the command line.
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
               "tcp", "-auth", "/dev/null", static_cast<char*>(nullptr));
        // Reached only when the exec fails. _exit ends the child without running the exit handlers
        // or flushing the buffers it copied from the test process.
        _exit(127);
    }
    // The parent must close its copy of the write end. Otherwise, if the server never starts, the
    // read would wait for ever instead of seeing the end of the pipe and leaving number empty.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) return false;
    // An answer of 99 becomes ":99". The environment has to be set before gtk_init_check, which
    // opens the display, and removing the Wayland variable keeps a developer's own session out of
    // the tests.
    setenv("DISPLAY", (":" + number).c_str(), 1);
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GTK_A11Y", "none", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    unsetenv("WAYLAND_DISPLAY");
    return gtk_init_check();
}

class GtkProvider : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) return;
        g_haveDisplay = StartDisplay();
    }
    static void TearDownTestSuite() {
        // The test for a positive value matters: a failed fork leaves -1 here, and kill with -1
        // would signal every process the user may signal. The wait then collects the ended server.
        if (g_xvfb > 0) {
            kill(g_xvfb, SIGTERM);
            waitpid(g_xvfb, nullptr, 0);
        }
    }
    void SetUp() override {
        // The check is repeated for each test because a missing server is a skip, while a server
        // that is installed but did not start is a failure. g_haveDisplay alone cannot tell the
        // two apart.
        if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_TRUE(g_haveDisplay) << "no X display could be started";
        // Shown is the only link between the provider and the steps. Without it g_lastShown would
        // stay null and each step would wait until its time ran out.
        ZmGtkUiOptions options{nullptr, nullptr, &Shown};
        ui_ = ZmGtkUiProvider(&options);
        ASSERT_NE(nullptr, ui_);
        if (IZmUiProvider* previous = ZmSetUiProvider(ui_)) previous->Release();
    }
    void TearDown() override {
        // ui_ is still null when SetUp skipped or failed early, and then nothing was installed.
        if (!ui_) return;
        // Two references end here: the runtime's, handed back by installing null, and the
        // fixture's own in ui_.
        if (IZmUiProvider* p = ZmSetUiProvider(nullptr)) p->Release();
        ui_->Release();
        // Handles the events still queued without blocking, so that closing windows are finished
        // with before the next test starts.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    IZmUiProvider* ui_ = nullptr;
};

// ---- a person at the keyboard ----------------------------------------------------------------

// Steps run one after another from the main loop while a modal window runs its own loop; a
// step that returns false is tried again a little later (its window is not there yet). Each
// try is a timeout of its own, so a step may open a nested loop of its own and the next step
// still runs inside it.
class Person {
public:
    Person() = default;
    // Moves only the failure text and the steps. A scheduled Try holds the address of its Person,
    // so a Person may be moved only before Start.
    Person(Person&& other) noexcept
        : failure(std::move(other.failure)), steps_(std::move(other.steps_)) {}
    // A try still scheduled when the person goes is withdrawn.
    ~Person() {
        // Without this a timeout left over from one test would fire in a later main loop and use a
        // Person that no longer exists.
        for (guint id : pending_) g_source_remove(id);
    }
    Person& Then(std::function<bool()> step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    void Start() { Schedule(); }
    bool Done() const { return steps_.empty(); }
    std::string failure;

private:
    struct Try {
        Person* person;
        guint id;
    };
    void Schedule() {
        auto* t = new Try{this, 0};
        // The id is known only after the timeout is added. Run still finds it filled in, because
        // timeouts fire from the main loop, which cannot run before this function returns.
        t->id = g_timeout_add(40, &Person::Run, t);
        pending_.push_back(t->id);
    }
    // Takes ownership of the Try, which is freed on every return. Each timeout fires once, and
    // waiting for a window works by scheduling a new one each time.
    static gboolean Run(gpointer data) {
        std::unique_ptr<Try> t(static_cast<Try*>(data));
        Person* self = t->person;
        // This timeout ends with the return below, so its id must leave the list first; the
        // destructor would otherwise try to remove a source that is gone.
        std::erase(self->pending_, t->id);
        if (self->steps_.empty()) return G_SOURCE_REMOVE;
        // 200 tries at 40 ms are about 8 seconds. The count starts again after each step that
        // succeeds, so the limit applies to a single wait and not to the whole script.
        if (++self->tries_ > 200) {
            // Its window never came: the window that did is closed, so the test ends.
            self->failure = "a step waited for its window for 8 s";
            self->steps_.clear();
            if (g_lastShown) gtk_window_close(g_lastShown);
            return G_SOURCE_REMOVE;
        }
        // A copy, because a timeout that fires in a nested loop may clear the queue while this
        // step is still running. The check for an empty queue after the step has the same reason.
        std::function<bool()> step = self->steps_.front();
        self->Schedule();  // before the step: it may run a nested loop
        if (step()) {
            self->tries_ = 0;
            if (!self->steps_.empty()) self->steps_.pop_front();
        }
        return G_SOURCE_REMOVE;
    }
    std::deque<std::function<bool()>> steps_;
    std::vector<guint> pending_;
    int tries_ = 0;
};

// Searches depth first, the root included, and returns the first match. A null root gives null, so
// it can be called before a window has been shown.
GtkWidget* FindNamed(GtkWidget* root, const std::string& name) {
    if (!root) return nullptr;
    if (name == gtk_widget_get_name(root)) return root;
    for (GtkWidget* c = gtk_widget_get_first_child(root); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = FindNamed(c, name)) return found;
    return nullptr;
}

// Looks only inside the window shown last. While a message box is up, the controls of the dialog
// beneath it have to be searched from the dialog's own pointer.
GtkWidget* Control(int id) {
    return FindNamed(GTK_WIDGET(g_lastShown), "zm-control-" + std::to_string(id));
}

bool Showing(const char* name) {
    // The pointer stays set after a window closes because Shown keeps a reference, so only the
    // mapped state tells whether the window is still on the screen.
    return g_lastShown && gtk_widget_get_mapped(GTK_WIDGET(g_lastShown)) &&
           std::string(gtk_widget_get_name(GTK_WIDGET(g_lastShown))) == name;
}

// Sends the key through the X server, so it reaches whichever window has the keyboard focus. A
// failed assertion leaves only this function, and the calling step goes on.
void Key(const char* key) {
    const std::string command = std::string("xdotool key --clearmodifiers ") + key;
    ASSERT_EQ(0, std::system(command.c_str()));
}

// What one run of the dialog saw and did.
struct Seen {
    std::string textAtOpen;
    // Neither 0 nor 1, so a run in which the opening step never happened cannot pass for an
    // unticked or a ticked box.
    int checkAtOpen = -1;
    std::string message;
    bool openAfterRefusal = false;
    std::string focusAfterRefusal;
};

// Types `text` into the duration box, unticks the aspect box and clicks OK; a refused value
// is answered at its message box with Enter, then Cancel closes the dialog.
Person TypeAndConfirm(const char* text, bool refused, Seen* seen) {
    Person p;
    // The steps run after this function has returned, so the dialog pointer they share lives on
    // the heap and each lambda copies its address.
    GtkWindow** dialog = new GtkWindow*(nullptr);
    p.Then([=] {
        if (!Showing("zm-dialog")) return false;
        *dialog = g_lastShown;
        // The opening values are read before anything is typed, since the lines below overwrite
        // both controls.
        seen->textAtOpen = gtk_editable_get_text(GTK_EDITABLE(Control(kDuration)));
        seen->checkAtOpen = gtk_check_button_get_active(GTK_CHECK_BUTTON(Control(kAspect))) ? 1 : 0;
        gtk_editable_set_text(GTK_EDITABLE(Control(kDuration)), text);
        gtk_check_button_set_active(GTK_CHECK_BUTTON(Control(kAspect)), FALSE);
        gtk_widget_activate(Control(platform::IDOK));  // the click: runs until the dialog reacts
        return true;
    });
    if (refused) {
        p.Then([=] {
             if (!Showing("zm-message-box")) return false;
             char* t = nullptr;
             // g_object_get returns a copy of the text, which belongs to the caller and is freed
             // below.
             g_object_get(g_lastShown, "text", &t, nullptr);
             seen->message = t ? t : "";
             g_free(t);
             Key("Return");
             return true;
         }).Then([=] {
            // Nothing new has been shown since, so g_lastShown is still the message box and turns
            // false here once it is unmapped. The dialog is therefore reached through its saved
            // pointer.
            if (Showing("zm-message-box")) return false;
            seen->openAfterRefusal = gtk_widget_get_mapped(GTK_WIDGET(*dialog));
            GtkWidget* focus = gtk_window_get_focus(*dialog);
            seen->focusAfterRefusal = focus ? gtk_widget_get_name(focus) : "";
            // The entry's text widget holds the focus inside the GtkEntry.
            for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w))
                if (std::string(gtk_widget_get_name(w)).rfind("zm-control-", 0) == 0) {
                    seen->focusAfterRefusal = gtk_widget_get_name(w);
                    break;
                }
            gtk_widget_activate(FindNamed(GTK_WIDGET(*dialog), "zm-control-2"));
            return true;
        });
    }
    p.Then([dialog] {
        delete dialog;
        return true;
    });
    return p;
}

}  // namespace

TEST_F(GtkProvider, OpensWithTheVariablesInTheWidgets) {
    for (const zmtest::OpeningRow& row : zmtest::kOpeningRows) {
        SCOPED_TRACE(row.name);
        PropertiesDialog d;
        d.duration = row.duration, d.maintainAspect = row.aspect;
        Seen seen;
        Person p;
        // Capturing locals by reference works because DoModal does not return until the dialog has
        // closed, so they exist while the step uses them.
        p.Then([&] {
            if (!Showing("zm-dialog")) return false;
            seen.textAtOpen = gtk_editable_get_text(GTK_EDITABLE(Control(kDuration)));
            seen.checkAtOpen =
                gtk_check_button_get_active(GTK_CHECK_BUTTON(Control(kAspect))) ? 1 : 0;
            Key("Escape");  // closes the dialog as Cancel does
            return true;
        });
        // Only schedules the first try. The steps begin to run once DoModal below enters the main
        // loop, so Start has to come first.
        p.Start();
        EXPECT_EQ(platform::IDCANCEL, platform::DoModal(Properties(), d));
        EXPECT_EQ("", p.failure);
        EXPECT_EQ(row.text, seen.textAtOpen);
        EXPECT_EQ(row.check, seen.checkAtOpen);
        // The dialog was cancelled, so the variable must keep its exact value even where the text
        // shown for it was rounded.
        EXPECT_EQ(row.duration, d.duration);
    }
}

TEST_F(GtkProvider, OkCommitsAcceptedValues) {
    for (const zmtest::AcceptedRow& row : zmtest::kAcceptedRows) {
        SCOPED_TRACE(row.name);
        PropertiesDialog d;
        d.duration = 5.0f;
        Seen seen;
        Person p = TypeAndConfirm(row.text, false, &seen);
        p.Start();
        EXPECT_EQ(platform::IDOK, platform::DoModal(Properties(), d));
        EXPECT_EQ("", p.failure);
        EXPECT_EQ(row.expected, d.duration);
        // The script unticks the aspect box before OK, so 0 shows that the check box was committed
        // together with the number.
        EXPECT_EQ(0, d.maintainAspect);
        EXPECT_EQ("5", seen.textAtOpen);
    }
}

TEST_F(GtkProvider, RefusedValueShowsTheMessageKeepsTheDialogAndFocusesTheBox) {
    for (const zmtest::RefusedRow& row : zmtest::kRefusedRows) {
        SCOPED_TRACE(row.name);
        PropertiesDialog d;
        d.duration = 5.0f;
        Seen seen;
        Person p = TypeAndConfirm(row.text, true, &seen);
        p.Start();
        EXPECT_EQ(platform::IDCANCEL, platform::DoModal(Properties(), d));
        EXPECT_EQ("", p.failure);
        EXPECT_TRUE(p.Done());
        EXPECT_FALSE(seen.message.empty()) << "no message box";
        EXPECT_TRUE(seen.openAfterRefusal);
        EXPECT_EQ("zm-control-204", seen.focusAfterRefusal);
        EXPECT_EQ(5.0f, d.duration);
        // The box was unticked on the screen before OK, yet the variable still reads 1: one
        // refused field holds back the valid ones too.
        EXPECT_EQ(1, d.maintainAspect) << "nothing of a refused exchange is committed";
    }
}

TEST_F(GtkProvider, EnterPressesTheDefaultButtonOfAMessageBox) {
    const struct Row {
        const char* name;
        std::uint32_t type;
        const char* key;
        int button;
    } rows[] = {
        {"ok", platform::MB_OK, "Return", platform::IDOK},
        {"ok of ok-cancel", platform::MB_OKCANCEL, "Return", platform::IDOK},
        {"escape is cancel", platform::MB_OKCANCEL, "Escape", platform::IDCANCEL},
        {"yes of yes-no", platform::MB_YESNO | platform::MB_ICONQUESTION, "Return",
         platform::IDYES},
        {"second default", platform::MB_YESNO | platform::MB_DEFBUTTON2, "Return", platform::IDNO},
        {"no of yes-no-cancel", platform::MB_YESNOCANCEL | platform::MB_DEFBUTTON2, "Return",
         platform::IDNO},
    };
    // Each row sends a real key and expects the button it stands for. With MB_DEFBUTTON2 Return
    // moves to the second button, which is No in both the two-button and the three-button box.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string title;
        Person p;
        p.Then([&] {
            if (!Showing("zm-message-box")) return false;
            title = gtk_window_get_title(g_lastShown);
            Key(row.key);
            return true;
        });
        p.Start();
        EXPECT_EQ(row.button, platform::MessageBoxA(0, "Go on?", "Question", row.type));
        EXPECT_EQ("", p.failure);
        EXPECT_EQ("Question", title);
    }
}

TEST_F(GtkProvider, OpenFileShowsTheRequestsFiltersAndReturnsTheChosenFile) {
    zmtest::TempDir dir("zm-gtk-open");
    // The extension is in upper case while the filter pattern below is in lower case.
    const std::string real = dir.Write("photo.JPG", {0xff, 0xd8});
    platform::OpenFileName request;
    request.filters = {{"Bitmaps (*.bmp)", "*.bmp"}, {"Pictures (*.jpg;*.png)", "*.jpg;*.png"}};
    // Filter indices count from 1, so 2 selects the pictures filter, as the name read back from
    // the chooser confirms.
    request.filterIndex = 2;
    request.title = "Load Still Image File";
    request.flags = platform::OFN_FILEMUSTEXIST;
    std::string shownFilter;
    unsigned filters = 0;
    Person p;
    auto answer = [&](const std::string& path) {
        // The path is copied into the step because the step runs after answer has returned. The
        // other captures are locals of the test, which outlive the modal call.
        return [&, path] {
            if (!Showing("zm-open-file")) return false;
            GtkFileChooser* fc = GTK_FILE_CHOOSER(g_lastShown);
            GListModel* list = gtk_file_chooser_get_filters(fc);
            filters = g_list_model_get_n_items(list);
            // The list of filters is returned with a reference for the caller, while the current
            // filter read below is only borrowed and must not be released.
            g_object_unref(list);
            if (GtkFileFilter* f = gtk_file_chooser_get_filter(fc)) {
                shownFilter = gtk_file_filter_get_name(f);
            }
            GFile* file = g_file_new_for_path(path.c_str());
            gtk_file_chooser_set_file(fc, file, nullptr);
            g_object_unref(file);
            return true;
        };
    };
    // The chooser selects the file once it has read the folder; then Open.
    p.Then(answer(real)).Then([&] {
        if (!Showing("zm-open-file")) return false;
        GFile* chosen = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(g_lastShown));
        // The chooser reports no file until its selection has taken effect. Returning false
        // repeats this step until then, so Open is not answered with an empty choice.
        if (!chosen) return false;
        g_object_unref(chosen);
        gtk_dialog_response(GTK_DIALOG(g_lastShown), GTK_RESPONSE_ACCEPT);
        return true;
    });
    p.Start();
    EXPECT_TRUE(platform::GetOpenFileNameA(request));
    EXPECT_EQ("", p.failure);
    EXPECT_EQ(real, request.file);
    EXPECT_EQ(2u, filters);
    EXPECT_EQ("Pictures (*.jpg;*.png)", shownFilter);
}
