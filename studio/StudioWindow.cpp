// zmstudio's main window and its commands. The project's objects live on GTK's thread; the
// preview and the export work on snapshots of the project, loaded into objects of their own.
#include "studio/StudioWindow.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/HostSupport.h"
#include "studio/Textures.h"

namespace zmstudio {

namespace {

// The icon sizes set the frame of a storyboard cell in the two views, and the large one also
// bounds the picture shown while a cell is dragged.
constexpr int kIconWidth = 160, kIconHeight = 120;
constexpr int kSmallIconWidth = 40, kSmallIconHeight = 30;
// One pair of numbers serves both as the size Preview renders at and as the size asked for the
// picture widget, which is what lets a frame appear unscaled. Use the same pair in both places if
// it changes.
constexpr int kPreviewWidth = 640, kPreviewHeight = 360;

// The class names here are tied to the strings given to gtk_widget_add_css_class below; a name
// changed on one side only drops its styling without an error.
const char kCss[] =
    "flowbox.storyboard { padding: 12px; }"
    "flowbox.storyboard > flowboxchild { padding: 6px; border-radius: 8px;"
    "  background: alpha(@theme_fg_color, 0.06); margin: 4px; }"
    "flowbox.storyboard > flowboxchild:selected { background: alpha(@theme_selected_bg_color, "
    "0.35);"
    "  color: @theme_fg_color; }"
    ".icon-frame { background: #1d1d1d; border-radius: 4px; }"
    ".cell-number { font-weight: bold; color: alpha(@theme_fg_color, 0.6); }"
    ".cell-detail { font-size: smaller; color: alpha(@theme_fg_color, 0.65); }"
    ".preview { background: black; }"
    "frame.preview-frame, frame.preview-frame > border { border-radius: 0; }"
    ".log { font-family: monospace; font-size: smaller; }"
    ".pane-title { font-weight: bold; margin: 6px 12px 0 12px; }";

// Whole minutes come from integer division and the rest from fmod, padded to five characters so
// that the label keeps its width: 75.5 gives 75 / 60 = 1 and 15.50, so "1:15.50", and 5 gives
// "0:05.00".
std::string FormatSeconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%d:%05.2f", int(s) / 60, std::fmod(s, 60.0));
    return text;
}

// Prints three decimals, then strips what carries no information: 2.5 becomes "2.500" and then
// "2.5". Used for lengths and start times in the cells, the status line, the log and the export's
// progress text.
std::string Trimmed(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", v);
    std::string t = text;
    while (!t.empty() && t.back() == '0') t.pop_back();
    // The decimal point stops the loop above, so the zeros of a whole number survive: 10 is
    // printed as "10.000", cut to "10." and here to "10".
    if (!t.empty() && t.back() == '.') t.pop_back();
    return t;
}

// A null label gives a button with an icon only. With both, the text button's child is replaced by
// a box holding the icon and a new mnemonic label. The name becomes the widget's name, which
// WriteLayout() prints for the command buttons it lists, so changing one changes that file's
// content.
GtkWidget* Button(const char* icon, const char* label, const char* tooltip, const char* name) {
    GtkWidget* b =
        label ? gtk_button_new_with_mnemonic(label) : gtk_button_new_from_icon_name(icon);
    if (label && icon) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_append(GTK_BOX(box), gtk_image_new_from_icon_name(icon));
        GtkWidget* l = gtk_label_new_with_mnemonic(label);
        gtk_box_append(GTK_BOX(box), l);
        gtk_button_set_child(GTK_BUTTON(b), box);
    }
    gtk_widget_set_tooltip_text(b, tooltip);
    gtk_widget_set_name(b, name);
    return b;
}

struct LogLine {
    StudioWindow* window;
    std::string text;
};

}  // namespace

// ---- building the window ------------------------------------------------------------------

StudioWindow::StudioWindow(const StudioOptions& options, IZmUiProvider* ui, ZM_HWND mainWindow)
    : options_(options), ui_(ui), mainWindow_(mainWindow), project_(new zmhost::Project) {
    // Holds the snapshots that Snapshot() writes; the destructor removes it with everything in it.
    // GLib allocates the returned name, so it is copied and freed.
    if (char* dir = g_dir_make_tmp("zmstudio-XXXXXX", nullptr)) {
        tempDir_ = dir;
        g_free(dir);
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps its own reference to the provider, so the one from its creation can go.
    g_object_unref(css);

    window_ = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 1360, 800);
    g_signal_connect(window_, "close-request", G_CALLBACK(OnCloseRequest), this);
    g_signal_connect(window_, "map", G_CALLBACK(OnMap), this);

    // The header bar: file commands on the left, item commands and export on the right.
    GtkWidget* header = gtk_header_bar_new();
    gtk_window_set_titlebar(GTK_WINDOW(window_), header);
    GtkWidget* open = Button("document-open-symbolic", "_Open", "Open a project (Ctrl+O)", "open");
    GtkWidget* save =
        Button("document-save-symbolic", "_Save", "Save the project (Ctrl+S)", "save");
    GtkWidget* add = Button("list-add-symbolic", "_Add Media", "Add a media file (Ctrl+I)", "add");
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), open);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), save);
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_header_bar_pack_start(GTK_HEADER_BAR(header), add);
    exportButton_ =
        Button("media-record-symbolic", "_Export", "Render to MP4 or WAV (Ctrl+E)", "export");
    gtk_widget_add_css_class(exportButton_, "suggested-action");
    viewButton_ = gtk_toggle_button_new();
    gtk_button_set_icon_name(GTK_BUTTON(viewButton_), "view-list-symbolic");
    gtk_widget_set_tooltip_text(viewButton_, "List view with small icons");
    gtk_widget_set_name(viewButton_, "view");
    deleteButton_ = Button("edit-delete-symbolic", "_Delete", "Delete the item (Delete)", "delete");
    editButton_ =
        Button("document-properties-symbolic", "E_dit", "The item's properties (Enter)", "edit");
    // Widgets packed at the end are laid from the right edge inwards, so Export, packed first,
    // stands rightmost and Edit leftmost of this group.
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), exportButton_);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), gtk_separator_new(GTK_ORIENTATION_VERTICAL));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), viewButton_);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), deleteButton_);
    gtk_header_bar_pack_end(GTK_HEADER_BAR(header), editButton_);

    auto connect = [this](GtkWidget* w, void (*fn)(StudioWindow*)) {
        // The swapped form passes the window as the first argument, so a lambda without captures
        // can serve as the handler; the button itself arrives after it and is ignored.
        g_signal_connect_swapped(w, "clicked", G_CALLBACK(fn), this);
    };
    connect(open, [](StudioWindow* s) { s->DoOpen(); });
    connect(save, [](StudioWindow* s) { s->DoSave(false); });
    connect(add, [](StudioWindow* s) { s->DoAddMedia(); });
    connect(editButton_, [](StudioWindow* s) { s->DoEdit(); });
    connect(deleteButton_, [](StudioWindow* s) { s->DoDelete(); });
    connect(exportButton_, [](StudioWindow* s) { s->DoExport(); });
    g_signal_connect_swapped(viewButton_, "toggled",
                             G_CALLBACK(+[](StudioWindow* s) { s->ToggleView(); }), this);

    // The storyboard.
    flow_ = gtk_flow_box_new();
    gtk_widget_set_name(flow_, "storyboard");
    gtk_widget_add_css_class(flow_, "storyboard");
    gtk_flow_box_set_selection_mode(GTK_FLOW_BOX(flow_), GTK_SELECTION_SINGLE);
    // With this off, a single click only selects; it takes a double click or Enter to activate a
    // cell and so open its properties through OnActivated().
    gtk_flow_box_set_activate_on_single_click(GTK_FLOW_BOX(flow_), FALSE);
    gtk_flow_box_set_homogeneous(GTK_FLOW_BOX(flow_), TRUE);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(flow_), 12);
    gtk_widget_set_valign(flow_, GTK_ALIGN_START);
    g_signal_connect(flow_, "child-activated", G_CALLBACK(OnActivated), this);
    g_signal_connect(flow_, "selected-children-changed", G_CALLBACK(OnSelectionChanged), this);
    // Created without a type because it takes two, set just below: an int, the index of a dragged
    // cell as OnDragPrepare() supplies it, and a list of files dropped from outside. OnDrop()
    // tells them apart by the value's type.
    GtkDropTarget* drop =
        gtk_drop_target_new(G_TYPE_INVALID, GdkDragAction(GDK_ACTION_MOVE | GDK_ACTION_COPY));
    GType types[] = {G_TYPE_INT, GDK_TYPE_FILE_LIST};
    gtk_drop_target_set_gtypes(drop, types, G_N_ELEMENTS(types));
    g_signal_connect(drop, "drop", G_CALLBACK(OnDrop), this);
    gtk_widget_add_controller(flow_, GTK_EVENT_CONTROLLER(drop));
    GtkWidget* boardScroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(boardScroll), flow_);
    // Without horizontal scrolling the flow box gets the pane's width and has to wrap its cells
    // into lines.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(boardScroll), GTK_POLICY_NEVER,
                                   GTK_POLICY_AUTOMATIC);
    gtk_widget_set_vexpand(boardScroll, TRUE);
    GtkWidget* boardTitle = gtk_label_new("Storyboard");
    gtk_widget_add_css_class(boardTitle, "pane-title");
    gtk_label_set_xalign(GTK_LABEL(boardTitle), 0.0f);

    // The log.
    logView_ = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(logView_), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(logView_), FALSE);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(logView_), 8);
    gtk_widget_add_css_class(logView_, "log");
    GtkWidget* logScroll = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(logScroll), logView_);
    gtk_widget_set_size_request(logScroll, -1, 110);
    GtkWidget* logTitle = gtk_label_new("Log");
    gtk_widget_add_css_class(logTitle, "pane-title");
    gtk_label_set_xalign(GTK_LABEL(logTitle), 0.0f);

    GtkWidget* left = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(left), boardTitle);
    gtk_box_append(GTK_BOX(left), boardScroll);
    gtk_box_append(GTK_BOX(left), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(left), logTitle);
    gtk_box_append(GTK_BOX(left), logScroll);

    // The preview pane.
    picture_ = gtk_picture_new();
    gtk_widget_set_name(picture_, "preview");
    gtk_widget_add_css_class(picture_, "preview");
    gtk_widget_set_size_request(picture_, kPreviewWidth, kPreviewHeight);
    gtk_picture_set_can_shrink(GTK_PICTURE(picture_), TRUE);
    // The frame is shown at its own size, pixel for pixel.
    gtk_widget_set_halign(picture_, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(picture_, GTK_ALIGN_CENTER);
    playButton_ =
        Button("media-playback-start-symbolic", nullptr, "Play from here (Ctrl+P)", "play");
    g_signal_connect_swapped(playButton_, "clicked",
                             G_CALLBACK(+[](StudioWindow* s) { s->PlayOrPause(); }), this);
    // The range is only a start; Changed() sets it to the timeline's length.
    scale_ = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0.0, 1.0, 0.04);
    gtk_scale_set_draw_value(GTK_SCALE(scale_), FALSE);
    gtk_widget_set_hexpand(scale_, TRUE);
    gtk_widget_set_name(scale_, "position");
    g_signal_connect_swapped(scale_, "value-changed", G_CALLBACK(+[](StudioWindow* s) {
                                 // The scale emits value-changed for changes made by code as well.
                                 // seeking_ marks those, so that only the user's own move seeks;
                                 // without it each frame played would move the scale, and the
                                 // scale would restart the play.
                                 if (s->seeking_) return;
                                 const double at = gtk_range_get_value(GTK_RANGE(s->scale_));
                                 // A play under way goes on from the new place with a fresh
                                 // snapshot, while at rest only the frame there is rendered.
                                 if (s->preview_->Playing()) {
                                     s->preview_->Start(s->Snapshot(), at, false);
                                 } else {
                                     s->ShowFrameAt(at);
                                 }
                             }),
                             this);
    timeLabel_ = gtk_label_new("0:00.00 / 0:00.00");
    GtkWidget* controls = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_margin_start(controls, 12);
    gtk_widget_set_margin_end(controls, 12);
    gtk_box_append(GTK_BOX(controls), playButton_);
    gtk_box_append(GTK_BOX(controls), scale_);
    gtk_box_append(GTK_BOX(controls), timeLabel_);
    GtkWidget* previewTitle = gtk_label_new("Preview");
    gtk_widget_add_css_class(previewTitle, "pane-title");
    gtk_label_set_xalign(GTK_LABEL(previewTitle), 0.0f);
    GtkWidget* right = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_box_append(GTK_BOX(right), previewTitle);
    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "preview-frame");
    gtk_widget_set_margin_start(frame, 12);
    gtk_widget_set_margin_end(frame, 12);
    gtk_frame_set_child(GTK_FRAME(frame), picture_);
    gtk_box_append(GTK_BOX(right), frame);
    gtk_box_append(GTK_BOX(right), controls);

    GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    gtk_paned_set_start_child(GTK_PANED(paned), left);
    gtk_paned_set_end_child(GTK_PANED(paned), right);
    gtk_paned_set_resize_end_child(GTK_PANED(paned), FALSE);
    gtk_paned_set_shrink_end_child(GTK_PANED(paned), FALSE);
    gtk_paned_set_position(GTK_PANED(paned), 680);
    gtk_widget_set_vexpand(paned, TRUE);

    status_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(status_), 0.0f);
    gtk_widget_set_margin_start(status_, 12);
    gtk_widget_set_margin_top(status_, 4);
    gtk_widget_set_margin_bottom(status_, 4);
    gtk_widget_add_css_class(status_, "cell-detail");
    GtkWidget* all = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(all), paned);
    gtk_box_append(GTK_BOX(all), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
    gtk_box_append(GTK_BOX(all), status_);
    gtk_window_set_child(GTK_WINDOW(window_), all);

    // Keys.
    GtkEventController* keys = gtk_shortcut_controller_new();
    // Global scope lets the shortcuts work wherever the focus is in the window, not just when it
    // is on this controller's widget.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_GLOBAL);
    // Ties a key to a command. The callback action carries a single pointer, so the window and the
    // function travel in a heap-allocated pair, which the action's destroy function deletes. The
    // commands are the same ones the buttons call.
    auto key = [&](guint keyval, GdkModifierType mods, void (*fn)(StudioWindow*)) {
        gtk_shortcut_controller_add_shortcut(
            GTK_SHORTCUT_CONTROLLER(keys),
            gtk_shortcut_new(
                gtk_keyval_trigger_new(keyval, mods),
                gtk_callback_action_new(
                    [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                        auto* call =
                            static_cast<std::pair<StudioWindow*, void (*)(StudioWindow*)>*>(data);
                        call->second(call->first);
                        return TRUE;
                    },
                    new std::pair<StudioWindow*, void (*)(StudioWindow*)>(this, fn),
                    [](gpointer data) {
                        delete static_cast<std::pair<StudioWindow*, void (*)(StudioWindow*)>*>(
                            data);
                    })));
    };
    key(GDK_KEY_o, GDK_CONTROL_MASK, [](StudioWindow* s) { s->DoOpen(); });
    key(GDK_KEY_s, GDK_CONTROL_MASK, [](StudioWindow* s) { s->DoSave(false); });
    key(GDK_KEY_s, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK),
        [](StudioWindow* s) { s->DoSave(true); });
    key(GDK_KEY_i, GDK_CONTROL_MASK, [](StudioWindow* s) { s->DoAddMedia(); });
    key(GDK_KEY_e, GDK_CONTROL_MASK, [](StudioWindow* s) { s->DoExport(); });
    key(GDK_KEY_q, GDK_CONTROL_MASK, [](StudioWindow* s) { gtk_window_close(s->Window()); });
    key(GDK_KEY_Delete, GdkModifierType(0), [](StudioWindow* s) { s->DoDelete(); });
    key(GDK_KEY_p, GDK_CONTROL_MASK, [](StudioWindow* s) { s->PlayOrPause(); });
    gtk_widget_add_controller(window_, keys);

    // Must exist before a project is opened below: OpenProject() stops the preview, and Changed()
    // asks it for a frame.
    preview_ = std::make_unique<Preview>(GTK_PICTURE(picture_), kPreviewWidth, kPreviewHeight);
    // Runs on GTK's thread, from the preview's idle callback or directly from PlayOrPause(). It
    // brings the scale, the time label and the play button's icon in line with the position, and
    // keeps position_ for the next still.
    preview_->onPosition = [this](double at, bool playing) {
        position_ = at;
        seeking_ = true;
        gtk_range_set_value(GTK_RANGE(scale_), at);
        seeking_ = false;
        gtk_label_set_text(GTK_LABEL(timeLabel_),
                           (FormatSeconds(at) + " / " + FormatSeconds(duration_)).c_str());
        gtk_button_set_icon_name(GTK_BUTTON(playButton_), playing
                                                              ? "media-playback-pause-symbolic"
                                                              : "media-playback-start-symbolic");
        // Prints the benchmark once. playing is also false for a still, and a notice from one may
        // arrive after the benchmark's play has begun; Playing() is true by then, so it is passed
        // over. The worker stores its figures before it clears its playing flag, so LastStats() is
        // complete here.
        if (!playing && !preview_->Playing() && options_.benchPreview >= 0.0 && firstDrawDone_) {
            const PreviewStats st = preview_->LastStats();
            std::printf(
                "preview: %lld frames in %.3f s (%.2f frames/s, %lld late) at %dx%d; "
                "first frame %.1f ms after start; sound %s, %lld bytes\n",
                static_cast<long long>(st.frames), st.seconds,
                st.seconds > 0 ? double(st.frames) / st.seconds : 0.0,
                static_cast<long long>(st.late), kPreviewWidth, kPreviewHeight,
                double(st.firstFrameMicros - options_.startMicros) / 1000.0,
                st.sound ? "on" : "off", static_cast<long long>(st.soundBytes));
            std::fflush(stdout);
            // A negative value switches the benchmark off, so later notices do not report again;
            // closed_ then marks the window as done.
            options_.benchPreview = -1.0;
            closed_ = true;
        }
    };
    preview_->onMessage = [this](const std::string& m) { Log(m); };
    export_.onProgress = [this](double done, double total) {
        // The bar exists only while the export window is up. Below, a total of zero gives an empty
        // bar instead of a division by zero.
        if (!exportBar_) return;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(exportBar_), total > 0 ? done / total : 0.0);
        gtk_progress_bar_set_text(GTK_PROGRESS_BAR(exportBar_),
                                  (Trimmed(done) + " of " + Trimmed(total) + " s").c_str());
    };
    export_.onFinished = [this](bool written, const std::string& message) {
        Log(message);
        gtk_label_set_text(GTK_LABEL(status_), message.c_str());
        if (exportWindow_) gtk_window_destroy(GTK_WINDOW(exportWindow_));
        // Cleared together with the window that owned them, so a progress call coming later finds
        // exportBar_ null and returns instead of touching a destroyed widget.
        exportWindow_ = exportBar_ = exportLabel_ = nullptr;
        gtk_widget_set_sensitive(exportButton_, TRUE);
        (void)written;
    };

    if (!options_.project.empty())
        OpenProject(options_.project);
    else
        Rebuild();
    UpdateTitle();
    gtk_window_present(GTK_WINDOW(window_));
}

StudioWindow::~StudioWindow() {
    // The preview goes first: its destructor joins the worker and removes the pending idle call,
    // which would otherwise reach widgets destroyed on the next line. Joining it also ends its use
    // of the snapshots before their directory is deleted.
    preview_.reset();
    if (window_) gtk_window_destroy(GTK_WINDOW(window_));
    if (!tempDir_.empty()) {
        // The overload with an error code does not throw for a file system error, as a destructor
        // must not; a directory that cannot be removed is left behind silently.
        std::error_code ec;
        std::filesystem::remove_all(tempDir_, ec);
    }
}

// Appends to the log pane and copies the same text to stderr. A line break is added only when the
// text does not end with one, so messages of several lines pass unchanged. It touches widgets, so
// it must be called on GTK's thread.
void StudioWindow::Log(const std::string& line) {
    std::string text = line;
    if (text.empty() || text.back() != '\n') text.push_back('\n');
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(logView_));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    gtk_text_buffer_insert(buffer, &end, text.c_str(), -1);
    gtk_text_buffer_get_end_iter(buffer, &end);
    // The view scrolls to a mark at the new end. The mark is deleted at once, or the buffer would
    // gather one for each message.
    GtkTextMark* mark = gtk_text_buffer_create_mark(buffer, nullptr, &end, FALSE);
    gtk_text_view_scroll_mark_onscreen(GTK_TEXT_VIEW(logView_), mark);
    gtk_text_buffer_delete_mark(buffer, mark);
    std::fputs(("zmstudio: " + text).c_str(), stderr);
}

// ---- the project ----------------------------------------------------------------------------

bool StudioWindow::OpenProject(const std::string& path) {
    // Loads into a new object, so a file that fails to load leaves the open project, its path and
    // its selection as they were. onEvent is set before Load() so that what the items report while
    // loading reaches the log.
    auto project = std::make_unique<zmhost::Project>();
    project->onEvent = [this](const std::string& line) { Log(line); };
    std::vector<zmhost::LoadFailure> failed;
    std::string error;
    if (!project->Load(path, &failed, &error)) {
        Log(error);
        std::int32_t button = 0;
        ui_->MessageBox(mainWindow_, ("The project cannot be opened.\n" + error).c_str(),
                        "zmstudio", ZM_MB_OK | ZM_MB_ICONERROR, &button);
        return false;
    }
    // Items that fail on their own do not fail the load: the project opens without them and each
    // is named in the log.
    for (const zmhost::LoadFailure& f : failed)
        Log(f.Label() + " failed to load: " + f.what + "; it is left out");
    preview_->Stop();
    project_ = std::move(project);
    path_ = path;
    dirty_ = false;
    // The index belonged to the old project's items. It is reset before Rebuild(), which would
    // otherwise select whatever item now has that number.
    selected_ = -1;
    Log("opened " + path + ": " + std::to_string(project_->Size()) + " items");
    Rebuild();
    Changed();
    dirty_ = false;
    UpdateTitle();
    return true;
}

// path_ and dirty_ change only after the write has succeeded. OnCloseRequest() relies on this: it
// reads dirty_ after a save to learn whether the save took place.
bool StudioWindow::SaveProject(const std::string& path) {
    std::string error;
    if (!project_->Save(path, &error)) {
        Log(error);
        std::int32_t button = 0;
        ui_->MessageBox(mainWindow_, ("The project was not saved.\n" + error).c_str(), "zmstudio",
                        ZM_MB_OK | ZM_MB_ICONERROR, &button);
        return false;
    }
    path_ = path;
    dirty_ = false;
    Log("saved " + path + ": " + std::to_string(project_->Size()) + " items");
    UpdateTitle();
    return true;
}

// Saves the project as it stands to a file that a worker can load into objects of its own, and
// returns the path. A failed save is logged and the path is returned all the same. path_ and
// dirty_ are not touched, so a snapshot does not count as saving.
std::string StudioWindow::Snapshot() {
    // The name rotates through four: counts 1, 2, 3, 4, 5 give snapshot-1, -2, -3, -0 and -1
    // again. As an argument of Preview::Start() the snapshot is written before Start() stops the
    // previous worker, so it must not overwrite the file that worker may still be loading.
    const std::string path =
        tempDir_ + "/snapshot-" + std::to_string(++snapshotCount_ % 4) + ".zmp";
    std::string error;
    if (!project_->Save(path, &error)) Log("preview: " + error);
    return path;
}

// To be called after an edit of the items. It works out the timeline's length anew, fits the scale
// and the status line to it, renders the frame at the current position and asks for a new layout
// file. It leaves dirty_ and the cells alone; callers set the first and call Rebuild() for the
// second.
void StudioWindow::Changed() {
    zmhost::RenderSettings settings;
    double end = 0.0;
    {
        // The timeline's length, as a render places the items.
        double video = 0.0;
        // Items on the video track follow one another, so their lengths add up, while an audio
        // item ends at its own start plus its length. The later end counts: videos of 5 and 3 s
        // with a 4 s sound starting at 6 s give max(8, 10) = 10 s. Other kinds add nothing.
        for (std::size_t i = 0; i < project_->Size(); ++i) {
            const zmhost::Item& item = project_->At(i);
            if (zmhost::OnVideoTrack(item.kind))
                video += zmhost::PlayLength(item);
            else if (zmhost::IsAudioItem(item.kind))
                end = std::max(end, item.start + zmhost::PlayLength(item));
        }
        end = std::max(end, video);
    }
    duration_ = end;
    // A shorter range can force the scale's value down and so emit value-changed, which must not
    // pass for a seek by the user.
    seeking_ = true;
    // An empty timeline has length 0; one span as the least upper end keeps the range from
    // collapsing.
    gtk_range_set_range(GTK_RANGE(scale_), 0.0, std::max(duration_, settings.span));
    seeking_ = false;
    char status[256];
    std::snprintf(status, sizeof status, "%zu items  ·  %s s on the timeline  ·  %s",
                  project_->Size(), Trimmed(duration_).c_str(),
                  path_.empty() ? "not saved" : path_.c_str());
    gtk_label_set_text(GTK_LABEL(status_), status);
    // The position is held within the new length, since a deletion may have left it past the end.
    // Starting the still also ends a play under way.
    ShowFrameAt(std::min(position_, duration_));
    layoutPending_ = true;
}

// Renders a single frame without sound; Playing() stays false meanwhile, so the controls treat the
// preview as at rest. With an empty project nothing is started and the picture keeps its last
// frame.
void StudioWindow::ShowFrameAt(double seconds) {
    if (project_->Size() == 0) return;
    preview_->Start(Snapshot(), std::max(0.0, seconds), true);
}

// The title carries an asterisk while there are unsaved changes, as in "*film.zmp — zmstudio", so
// callers set dirty_ and path_ before they call it.
void StudioWindow::UpdateTitle() {
    const std::string name =
        path_.empty() ? "Untitled" : std::filesystem::path(path_).filename().string();
    gtk_window_set_title(GTK_WINDOW(window_), ((dirty_ ? "*" : "") + name + " — zmstudio").c_str());
}

// Edit is offered only for an item that answers for IEditObject, the same question DoEdit() asks;
// Delete needs just a selection. The button states are not kept up by themselves, so Rebuild() and
// Select() end by calling this.
void StudioWindow::UpdateButtons() {
    bool editable = false;
    if (selected_ >= 0 && std::size_t(selected_) < project_->Size()) {
        com::ComPtr<IEditObject> edit;
        editable = project_->At(std::size_t(selected_))
                       .object->QueryInterface(IID_IEditObject, edit.put_void()) == S_OK;
    }
    gtk_widget_set_sensitive(editButton_, editable);
    gtk_widget_set_sensitive(deleteButton_, selected_ >= 0);
}

// ---- the storyboard ---------------------------------------------------------------------------

GtkWidget* StudioWindow::MakeCell(std::size_t index) {
    // Builds one cell, a box with the icon frame first and the texts second. WriteLayout() finds
    // the icon by taking first children from the cell down, so this order has to stay.
    const zmhost::Item& item = project_->At(index);
    GtkWidget* box =
        gtk_box_new(smallIcons_ ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL, 6);
    const int w = smallIcons_ ? kSmallIconWidth : kIconWidth;
    const int h = smallIcons_ ? kSmallIconHeight : kIconHeight;
    GtkWidget* iconFrame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_widget_add_css_class(iconFrame, "icon-frame");
    // The frame has a fixed size, so an item without an icon leaves an empty frame and the cells
    // still line up.
    gtk_widget_set_size_request(iconFrame, w, h);
    gtk_widget_set_halign(iconFrame, GTK_ALIGN_CENTER);
    GtkWidget* icon = gtk_picture_new();
    gtk_widget_set_name(icon, "icon");
    if (GdkTexture* texture = ItemIcon(item, smallIcons_, w, h)) {
        gtk_picture_set_paintable(GTK_PICTURE(icon), GDK_PAINTABLE(texture));
        // The picture holds its own reference to the texture, so the one returned by ItemIcon() is
        // released here.
        g_object_unref(texture);
    }
    gtk_picture_set_can_shrink(GTK_PICTURE(icon), FALSE);
    gtk_widget_set_halign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(icon, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(icon, TRUE);
    gtk_box_append(GTK_BOX(iconFrame), icon);
    gtk_box_append(GTK_BOX(box), iconFrame);

    GtkWidget* text = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* name = gtk_label_new(nullptr);
    const std::string number = std::to_string(index + 1);
    gtk_label_set_markup(GTK_LABEL(name), nullptr);
    // The name can contain characters such as & or <, which would break the markup; this call
    // escapes the arguments and leaves the tags in the format alone. The doubled percent sign
    // prints one.
    gchar* markup = g_markup_printf_escaped("<span alpha='60%%'>%s</span>  %s", number.c_str(),
                                            zmhost::ItemName(item).c_str());
    gtk_label_set_markup(GTK_LABEL(name), markup);
    g_free(markup);
    gtk_label_set_ellipsize(GTK_LABEL(name), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(name), 20);
    gtk_label_set_xalign(GTK_LABEL(name), smallIcons_ ? 0.0f : 0.5f);
    gtk_widget_set_name(name, "name");
    // A sound of 4.5 s placed at 2 s reads as its kind, then "4.5 s from 2 s". A video item has no
    // start because its place follows from the order, a length of zero is left out, and other
    // kinds show the label alone.
    std::string detail = zmhost::KindLabel(item.kind);
    if (zmhost::OnVideoTrack(item.kind) || zmhost::IsAudioItem(item.kind)) {
        const double length = zmhost::PlayLength(item);
        if (length > 0) detail += "  ·  " + Trimmed(length) + " s";
        if (zmhost::IsAudioItem(item.kind)) detail += " from " + Trimmed(item.start) + " s";
    }
    GtkWidget* details = gtk_label_new(detail.c_str());
    gtk_widget_add_css_class(details, "cell-detail");
    gtk_label_set_ellipsize(GTK_LABEL(details), PANGO_ELLIPSIZE_END);
    gtk_label_set_max_width_chars(GTK_LABEL(details), 22);
    gtk_label_set_xalign(GTK_LABEL(details), smallIcons_ ? 0.0f : 0.5f);
    gtk_box_append(GTK_BOX(text), name);
    gtk_box_append(GTK_BOX(text), details);
    gtk_widget_set_valign(text, GTK_ALIGN_CENTER);
    gtk_box_append(GTK_BOX(box), text);

    GtkWidget* child = gtk_flow_box_child_new();
    gtk_flow_box_child_set_child(GTK_FLOW_BOX_CHILD(child), box);
    gtk_widget_set_tooltip_text(child, zmhost::ItemLabel(item, index + 1).c_str());

    // Each cell is dragged as the item: its drag picture, and a move within the storyboard.
    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GDK_ACTION_MOVE);
    g_signal_connect(source, "prepare", G_CALLBACK(OnDragPrepare), this);
    g_signal_connect(source, "drag-begin", G_CALLBACK(OnDragBegin), this);
    gtk_widget_add_controller(child, GTK_EVENT_CONTROLLER(source));
    return child;
}

// Makes the cells anew from the project, the single source of their order and content. Cells are
// not updated one by one, so a widget pointer to a cell is not valid after this call.
void StudioWindow::Rebuild() {
    // Removing and selecting cells makes GTK report selection changes. The flag keeps
    // OnSelectionChanged() from passing them to Select(), which would deselect the item although
    // the user did nothing.
    rebuilding_ = true;
    while (GtkWidget* child = gtk_widget_get_first_child(flow_))
        gtk_flow_box_remove(GTK_FLOW_BOX(flow_), child);
    gtk_flow_box_set_max_children_per_line(GTK_FLOW_BOX(flow_), smallIcons_ ? 1 : 12);
    for (std::size_t i = 0; i < project_->Size(); ++i)
        gtk_flow_box_append(GTK_FLOW_BOX(flow_), MakeCell(i));
    // The project may have become shorter; an index past its end becomes no selection before it is
    // used to fetch a cell.
    if (selected_ >= int(project_->Size())) selected_ = -1;
    if (selected_ >= 0)
        gtk_flow_box_select_child(GTK_FLOW_BOX(flow_),
                                  gtk_flow_box_get_child_at_index(GTK_FLOW_BOX(flow_), selected_));
    rebuilding_ = false;
    UpdateButtons();
    layoutPending_ = true;
}

// The index is asked of the flow box each time. Cells stand in the project's order after
// Rebuild(), so it is the item's index too; -1 stands for no cell.
int StudioWindow::IndexOf(GtkWidget* cell) const {
    return cell ? gtk_flow_box_child_get_index(GTK_FLOW_BOX_CHILD(cell)) : -1;
}

void StudioWindow::ToggleView() {
    // The toggle button holds the state and smallIcons_ copies it, so the two cannot drift apart.
    smallIcons_ = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(viewButton_));
    Rebuild();
}

// Selecting a cell selects its item as zmhost's select does (SetSelected), and the one that
// was selected before is told it no longer is.
void StudioWindow::Select(int index) {
    // Activating a cell can bring the same index twice, once by the selection signal and once by
    // OnActivated(); the item is told only once.
    if (index == selected_) return;
    if (selected_ >= 0 && std::size_t(selected_) < project_->Size())
        project_->At(std::size_t(selected_)).object->SetSelected(0);
    selected_ = index;
    if (selected_ >= 0) {
        const HRESULT hr = project_->At(std::size_t(selected_)).object->SetSelected(1);
        if (hr != S_OK)
            Log(project_->Label(std::size_t(selected_)) + ": SetSelected returned " +
                zmhost::CodeExplained(hr));
    }
    // An item may answer the selection by asking for its release. If any has left the project, the
    // cells and the timeline's length are out of date and are made again.
    if (project_->ApplyReleaseRequests() > 0) {
        Rebuild();
        Changed();
    }
    UpdateButtons();
}

void StudioWindow::OnSelectionChanged(GtkFlowBox* flow, gpointer data) {
    auto* self = static_cast<StudioWindow*>(data);
    // GTK selects the cell that takes the focus when the window first shows: no one chose it.
    if (self->rebuilding_ || !self->firstDrawDone_) return;
    // The caller owns the list but not the cells in it, so only the list is freed. An empty list
    // means the selection was cleared and gives -1.
    GList* list = gtk_flow_box_get_selected_children(flow);
    const int index = list ? self->IndexOf(GTK_WIDGET(list->data)) : -1;
    g_list_free(list);
    self->Select(index);
}

void StudioWindow::OnActivated(GtkFlowBox*, GtkFlowBoxChild* child, gpointer data) {
    auto* self = static_cast<StudioWindow*>(data);
    // Selects first, because DoEdit() works on selected_ and not on the cell it was called for.
    self->Select(self->IndexOf(GTK_WIDGET(child)));
    self->DoEdit();
}

// Decides whether a drag may begin; returning null refuses it. The cell is found through the
// controller's widget, so one handler serves all cells.
GdkContentProvider* StudioWindow::OnDragPrepare(GtkDragSource* source, double, double,
                                                gpointer data) {
    auto* self = static_cast<StudioWindow*>(data);
    const int index = self->IndexOf(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(source)));
    if (index < 0) return nullptr;
    // The item's capabilities are asked first; the host's value stands unless the item says
    // otherwise, and 0 means it cannot be moved.
    com::ComPtr<IZorvanDragObject> drag;
    if (self->project_->At(std::size_t(index))
            .object->QueryInterface(IID_IZorvanDragObject, drag.put_void()) == S_OK) {
        LONG caps = 1;
        drag->GetObjectCaps(&caps);
        if (caps == 0) return nullptr;
    }
    // Kept for OnDragBegin(), which is not given the content; OnDrop() reads the index from the
    // dragged value instead.
    self->dragFrom_ = index;
    return gdk_content_provider_new_typed(G_TYPE_INT, index);
}

void StudioWindow::OnDragBegin(GtkDragSource* source, GdkDrag*, gpointer data) {
    auto* self = static_cast<StudioWindow*>(data);
    if (self->dragFrom_ < 0 || std::size_t(self->dragFrom_) >= self->project_->Size()) return;
    const zmhost::Item& item = self->project_->At(std::size_t(self->dragFrom_));
    com::ComPtr<IZorvanDragObject> drag;
    IUnknown* picture = nullptr;
    if (item.object->QueryInterface(IID_IZorvanDragObject, drag.put_void()) == S_OK)
        drag->GetDragIcon(&picture);
    // Takes over the reference that came with the out pointer, so it is released when the function
    // ends. If the item gave no picture, GTK's own drag icon remains.
    auto held = com::ComPtr<IUnknown>::Adopt(picture);
    zmhost::Image image;
    if (picture && FittedPicture(picture, kIconWidth, kIconHeight, &image)) {
        if (GdkTexture* texture = TextureOf(image)) {
            // The last two numbers put the pointer at the middle of the picture.
            gtk_drag_source_set_icon(source, GDK_PAINTABLE(texture), image.width / 2,
                                     image.height / 2);
            g_object_unref(texture);
        }
    }
}

// Handles both kinds of drop: a cell of the storyboard is moved, and files from outside are added
// at the place pointed to. FALSE tells GTK that the drop was refused.
gboolean StudioWindow::OnDrop(GtkDropTarget*, const GValue* value, double x, double y,
                              gpointer data) {
    auto* self = static_cast<StudioWindow*>(data);
    const std::size_t count = self->project_->Size();
    // The place: before or after the cell under the pointer, by which half it is in; past the
    // last cell, at the end.
    std::size_t at = count;
    if (GtkFlowBoxChild* cell =
            gtk_flow_box_get_child_at_pos(GTK_FLOW_BOX(self->flow_), int(x), int(y))) {
        graphene_rect_t r;
        const int index = self->IndexOf(GTK_WIDGET(cell));
        if (index >= 0 && gtk_widget_compute_bounds(GTK_WIDGET(cell), self->flow_, &r)) {
            // Cells stand below one another in the list view, so the upper and lower half decide
            // there; in the icon view it is left and right. Over the right half of cell 2, at
            // becomes 3.
            const bool after = self->smallIcons_ ? y > r.origin.y + r.size.height / 2
                                                 : x > r.origin.x + r.size.width / 2;
            at = std::size_t(index) + (after ? 1 : 0);
        }
    }
    if (G_VALUE_HOLDS(value, G_TYPE_INT)) {
        const int from = g_value_get_int(value);
        self->dragFrom_ = -1;
        // The project may have changed since the drag began, so the index is checked again before
        // use.
        if (from < 0 || std::size_t(from) >= count) return FALSE;
        // The dragged item is asked whether it may be placed; the host's value (allowed) stands
        // unless the item writes another, and 0 refuses the drop.
        com::ComPtr<IZorvanDragObject> drag;
        if (self->project_->At(std::size_t(from))
                .object->QueryInterface(IID_IZorvanDragObject, drag.put_void()) == S_OK) {
            LONG placement = 1;
            drag->GetPlacementPermission(&placement);
            if (placement == 0) {
                self->Log(self->project_->Label(std::size_t(from)) + " may not be placed there");
                return FALSE;
            }
        }
        // at counts places with the dragged item still in the row, while Move() takes its final
        // index, so a move to the right loses one. With A B C D, dropping A after C gives at = 3
        // and to = 2, hence B C A D; dropping D before B gives 1 unchanged. Dropping an item on
        // either half of itself yields from, and MoveItem() does nothing.
        std::size_t to = at > std::size_t(from) ? at - 1 : at;
        if (to >= count) to = count - 1;
        self->MoveItem(std::size_t(from), to);
        return TRUE;
    }
    if (G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) {
        // The list belongs to the value and is not freed here; the path made for each file is.
        auto* files = static_cast<GSList*>(g_value_get_boxed(value));
        for (GSList* f = files; f; f = f->next) {
            // A file without a local path gives null and is passed over. The place advances with
            // each file added, so that several land next to one another in the order given.
            if (char* path = g_file_get_path(G_FILE(f->data))) {
                self->AddFile(path, at++);
                g_free(path);
            }
        }
        return TRUE;
    }
    return FALSE;
}

void StudioWindow::MoveItem(std::size_t from, std::size_t to) {
    // Nothing is marked as changed when the item stays where it is or the project refuses the
    // move.
    if (from == to || !project_->Move(from, to)) return;
    Log("moved item " + std::to_string(from + 1) + " to place " + std::to_string(to + 1));
    // Set before Rebuild(), which then marks the cell at the item's new place.
    selected_ = int(to);
    dirty_ = true;
    Rebuild();
    Changed();
    UpdateTitle();
}

// ---- commands ---------------------------------------------------------------------------------

void StudioWindow::DoOpen() {
    // The filter is a row of label and pattern pairs, each string ended by a zero byte. An empty
    // string ends the list; its zero is the one the compiler adds to the literal.
    const char filters[] = "zmhost projects (*.zmp)\0*.zmp\0All files\0*\0";
    ZmOpenFileRequest request{
        mainWindow_, filters, 1, "", "", "Open Project", ZM_OFN_FILEMUSTEXIST | ZM_OFN_HIDEREADONLY,
        4096};
    char* path = nullptr;
    if (ui_->OpenFile(&request, &path) != S_OK || !path) return;
    const std::string chosen = path;
    // The provider hands over the path in COM task memory, so it is copied first and then freed
    // here. A cancelled dialog has already returned above.
    CoTaskMemFree(path);
    OpenProject(chosen);
}

// Shows a save dialog and waits for the answer, so that callers can be written as plain sequences.
// An empty string means no path was chosen, be it by cancelling or because the choice has no local
// path; callers must test for it.
std::string StudioWindow::AskSavePath(const char* title, const std::string& suggestion) {
    GtkWidget* chooser = gtk_file_chooser_dialog_new(
        title, GTK_WINDOW(window_), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel", GTK_RESPONSE_CANCEL,
        "_Save", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(chooser, "zm-save-file");
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    const std::filesystem::path s(suggestion);
    // A suggestion with a directory, such as films/a.zmp, opens the dialog there with a.zmp as the
    // name. A bare name leaves the folder to the dialog.
    if (s.has_parent_path()) {
        GFile* dir = g_file_new_for_path(s.parent_path().c_str());
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), dir, nullptr);
        g_object_unref(dir);
    }
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), s.filename().c_str());
    // Lives on this function's stack and is written by the response handler. Closing the dialog by
    // its frame also counts as a response, so the wait ends then too.
    struct State {
        bool done = false;
        int response = GTK_RESPONSE_NONE;
    } state;
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                         auto* st = static_cast<State*>(data);
                         st->response = response;
                         st->done = true;
                     }),
                     &state);
    // The loop below holds up this function only: each iteration still serves frames, idle calls
    // and input, so other handlers may run before it returns. The dialog is modal to keep the user
    // from starting commands in the main window meanwhile.
    gtk_window_present(GTK_WINDOW(chooser));
    while (!state.done) g_main_context_iteration(nullptr, TRUE);
    std::string path;
    if (state.response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(chooser))) {
            if (char* p = g_file_get_path(file)) {
                path = p;
                g_free(p);
            }
            g_object_unref(file);
        }
    }
    // Disconnected before the dialog is destroyed, so that no late response can write to state
    // after this function has returned.
    g_signal_handlers_disconnect_by_data(chooser, &state);
    gtk_window_destroy(GTK_WINDOW(chooser));
    return path;
}

// Asks for a name when told to or when the project has none yet. Giving up the dialog leaves
// dirty_ set, from which OnCloseRequest() sees that nothing was saved.
void StudioWindow::DoSave(bool askName) {
    std::string path = path_;
    if (askName || path.empty()) {
        path = AskSavePath("Save Project", path_.empty() ? "untitled.zmp" : path_);
        if (path.empty()) return;
    }
    SaveProject(path);
}

void StudioWindow::DoAddMedia() {
    const char filters[] =
        "Media "
        "files\0*.avi;*.mp4;*.mov;*.mkv;*.mpg;*.wav;*.mp3;*.jpg;*.jpeg;*.png;*.gif;*.bmp;*.ico\0"
        "Video\0*.avi;*.mp4;*.mov;*.mkv;*.mpg\0Audio\0*.wav;*.mp3\0Pictures\0*.jpg;*.jpeg;*.png;*."
        "gif;*.bmp;*.ico\0"
        "All files\0*\0";
    ZmOpenFileRequest request{
        mainWindow_, filters, 1, "", "", "Add Media", ZM_OFN_FILEMUSTEXIST | ZM_OFN_HIDEREADONLY,
        4096};
    char* path = nullptr;
    if (ui_->OpenFile(&request, &path) != S_OK || !path) return;
    const std::string chosen = path;
    CoTaskMemFree(path);
    // New media goes right after the selected item, so with item index 2 selected it is placed at
    // 3; without a selection it goes to the end.
    AddFile(chosen, selected_ >= 0 ? std::size_t(selected_) + 1 : project_->Size());
}

// Adds one file as an item at place at. Failure comes in two forms, a file whose kind is not
// recognised, with the reason in why, and an item that could not be created, with the failed step
// in what and a code in hr. Either way the user is told and the project stays unchanged.
void StudioWindow::AddFile(const std::string& path, std::size_t at) {
    std::string why;
    const auto kind = zmhost::ClassifyFile(path, &why);
    zmhost::Item item;
    std::string what;
    HRESULT hr = E_FAIL;
    if (kind) hr = zmhost::CreateFileItem(path, *kind, 0.0, 1.0, &item, &what);
    if (!kind || hr != S_OK) {
        const std::string message =
            path + ": " + (kind ? what + " failed: " + zmhost::CodeExplained(hr) : why);
        Log(message);
        std::int32_t button = 0;
        ui_->MessageBox(mainWindow_, ("The file cannot be added.\n" + message).c_str(), "zmstudio",
                        ZM_MB_OK | ZM_MB_ICONEXCLAMATION, &button);
        return;
    }
    project_->Add(std::move(item));
    const std::size_t last = project_->Size() - 1;
    // Add() appends, so the item is then moved to its place: with four items before, the new one
    // is at 4 and at = 2 moves it there. A place at or past the end needs no move.
    if (at < last) project_->Move(last, at);
    Log("added " + project_->Label(std::min(at, last)));
    dirty_ = true;
    Rebuild();
    Changed();
    UpdateTitle();
}

// Edit: the item's own properties command, which shows its dialog through the provider.
void StudioWindow::DoEdit() {
    if (selected_ < 0 || std::size_t(selected_) >= project_->Size()) return;
    com::ComPtr<IEditObject> edit;
    if (project_->At(std::size_t(selected_))
            .object->QueryInterface(IID_IEditObject, edit.put_void()) != S_OK) {
        Log(project_->Label(std::size_t(selected_)) + " has no properties to edit");
        return;
    }
    // The item runs its own dialog inside this call and changes itself; the host only catches up
    // afterwards.
    const HRESULT hr = edit->DoProperties();
    if (hr != S_OK)
        Log(project_->Label(std::size_t(selected_)) + ": DoProperties returned " +
            zmhost::CodeExplained(hr));
    // As zmhost props does: a still keeps its duration only in the host's placement, and a
    // title's placement follows its edited duration too.
    zmhost::Item& item = project_->At(std::size_t(selected_));
    if (item.kind == zmhost::ItemKind::Still || item.kind == zmhost::ItemKind::Title) {
        // Starts as the present length, so an item that reports success without writing a value
        // counts as unchanged.
        double after = item.length;
        if (item.object->GetMediaDuration(&after) == S_OK && after != item.length) {
            item.length = after;
            Log(project_->Label(std::size_t(selected_)) + " now plays " + Trimmed(after) + " s");
        }
    }
    // Releases can take items out of the project, so this comes after the last use of the
    // reference item above.
    project_->ApplyReleaseRequests();
    dirty_ = true;
    Rebuild();
    Changed();
    UpdateTitle();
}

// Delete: the item's Delete; the item leaves when its RequestRelease has arrived. An item
// that sends none (the audio segments) is dropped all the same, as zmhost's remove does: the
// user deleted it.
void StudioWindow::DoDelete() {
    if (selected_ < 0 || std::size_t(selected_) >= project_->Size()) return;
    const std::size_t index = std::size_t(selected_);
    // Taken while the item is still there, as the messages below are written after it has gone.
    const std::string label = project_->Label(index);
    // Kept only to be compared. The object may be destroyed by the time of the loop below, so this
    // pointer must not be used to call it.
    IUnknown* identity = project_->At(index).object.get();
    // Asks the item to delete itself; its request for release is only noted then, and
    // ApplyReleaseRequests() takes it out of the project.
    const HRESULT hr = project_->At(index).object->Delete();
    if (hr != S_OK) Log(label + ": Delete returned " + zmhost::CodeExplained(hr));
    project_->ApplyReleaseRequests();
    for (std::size_t i = 0; i < project_->Size(); ++i)
        if (project_->At(i).object.get() == identity) {
            Log("item " + label + " sent no release request; it is dropped");
            // Dropping shifts the indexes of the items behind it, so the loop ends right after.
            project_->Drop(i);
            break;
        }
    Log("deleted item " + label);
    selected_ = -1;
    dirty_ = true;
    Rebuild();
    Changed();
    UpdateTitle();
}

void StudioWindow::DoExport() {
    // One export at a time, and nothing to do for an empty project.
    if (export_.Running() || project_->Size() == 0) return;
    // Suggests the project's own place and name with the extension changed, film.zmp giving
    // film.mp4. The change is made on a temporary path, so path_ stays as it is.
    const std::string base = path_.empty()
                                 ? std::string("untitled.mp4")
                                 : std::filesystem::path(path_).replace_extension(".mp4").string();
    const std::string out = AskSavePath("Export", base);
    if (out.empty()) return;
    preview_->Stop();
    zmhost::RenderSettings settings;
    std::string error;
    // The export works on a snapshot, so it does not share objects with the window. If it cannot
    // start, the function returns before the button is disabled and the window made, and there is
    // nothing to undo.
    if (!export_.Start(Snapshot(), out, settings, &error)) {
        Log(error);
        std::int32_t button = 0;
        ui_->MessageBox(mainWindow_, error.c_str(), "zmstudio", ZM_MB_OK | ZM_MB_ICONEXCLAMATION,
                        &button);
        return;
    }
    Log("exporting to " + out);
    gtk_widget_set_sensitive(exportButton_, FALSE);
    exportWindow_ = gtk_window_new();
    gtk_widget_set_name(exportWindow_, "zm-export");
    gtk_window_set_title(GTK_WINDOW(exportWindow_), "Exporting");
    gtk_window_set_transient_for(GTK_WINDOW(exportWindow_), GTK_WINDOW(window_));
    gtk_window_set_modal(GTK_WINDOW(exportWindow_), TRUE);
    // Without a close button the window goes only when onFinished destroys it. Cancel merely asks
    // the export to stop, and the window stays up until the end is reported.
    gtk_window_set_deletable(GTK_WINDOW(exportWindow_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(exportWindow_), 420, -1);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    exportLabel_ =
        gtk_label_new(("Rendering " + std::filesystem::path(out).filename().string()).c_str());
    gtk_label_set_xalign(GTK_LABEL(exportLabel_), 0.0f);
    exportBar_ = gtk_progress_bar_new();
    gtk_progress_bar_set_show_text(GTK_PROGRESS_BAR(exportBar_), TRUE);
    GtkWidget* cancel = gtk_button_new_with_mnemonic("_Cancel");
    gtk_widget_set_name(cancel, "cancel");
    gtk_widget_set_halign(cancel, GTK_ALIGN_END);
    g_signal_connect_swapped(cancel, "clicked",
                             G_CALLBACK(+[](StudioWindow* s) { s->export_.Cancel(); }), this);
    gtk_box_append(GTK_BOX(box), exportLabel_);
    gtk_box_append(GTK_BOX(box), exportBar_);
    gtk_box_append(GTK_BOX(box), cancel);
    gtk_window_set_child(GTK_WINDOW(exportWindow_), box);
    // Enter or Escape cancels, as the only button does.
    gtk_window_set_default_widget(GTK_WINDOW(exportWindow_), cancel);
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(
                             [](GtkWidget*, GVariant*, gpointer data) -> gboolean {
                                 static_cast<StudioWindow*>(data)->export_.Cancel();
                                 return TRUE;
                             },
                             this, nullptr)));
    gtk_widget_add_controller(exportWindow_, keys);
    gtk_window_present(GTK_WINDOW(exportWindow_));
    gtk_widget_grab_focus(cancel);
}

void StudioWindow::PlayOrPause() {
    // Stop() joins the worker, so the play has ended when it returns. onPosition is then called
    // directly to turn the button back to its play icon at the last position shown, without
    // waiting for the idle call.
    if (preview_->Playing()) {
        preview_->Stop();
        preview_->onPosition(position_, false);
        return;
    }
    if (project_->Size() == 0) return;
    double from = gtk_range_get_value(GTK_RANGE(scale_));
    // At the end there is nothing left to play, so it starts over. The margin absorbs rounding in
    // the scale: with 10 s, anything from 9.999 on counts as the end.
    if (from >= duration_ - 0.001) from = 0.0;
    preview_->Start(Snapshot(), from, false);
}

// ---- window events and the layout file --------------------------------------------------------

gboolean StudioWindow::OnCloseRequest(GtkWindow*, gpointer data) {
    // Each path returns TRUE, which keeps GTK from destroying the window: a granted close only
    // sets closed_, and the destructor does the destroying. While an export runs the request is
    // ignored.
    auto* self = static_cast<StudioWindow*>(data);
    if (self->export_.Running()) return TRUE;
    if (self->dirty_) {
        // Preset to cancel, so if the message box fails without giving an answer the window stays
        // open and the changes are kept.
        std::int32_t button = ZM_IDCANCEL;
        self->ui_->MessageBox(self->mainWindow_, "Save the changes to the project before closing?",
                              "zmstudio", ZM_MB_YESNOCANCEL | ZM_MB_ICONQUESTION, &button);
        if (button == ZM_IDCANCEL) return TRUE;
        if (button == ZM_IDYES) {
            self->DoSave(false);
            // Still dirty means that the name dialog was given up or the save failed; closing now
            // would lose the changes.
            if (self->dirty_) return TRUE;
        }
    }
    self->preview_->Stop();
    self->closed_ = true;
    return TRUE;
}

// The frame clock exists only once the window is realized, so the paint handler is connected on
// mapping and not in the constructor.
void StudioWindow::OnMap(GtkWidget* widget, gpointer data) {
    if (GdkFrameClock* clock = gtk_widget_get_frame_clock(widget))
        g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), data);
}

// Called after each painted frame, when sizes and places are settled; the flags keep it from doing
// more than a test on ordinary frames. Writing the layout here and not in Changed() is what makes
// the bounds those of the new cells.
void StudioWindow::OnAfterPaint(GdkFrameClock*, gpointer data) {
    auto* self = static_cast<StudioWindow*>(data);
    if (self->layoutPending_) {
        self->layoutPending_ = false;
        self->WriteLayout();
    }
    if (!self->firstDrawDone_) {
        // Set before the call, because the play started there reports through onPosition, which
        // ignores the benchmark until this flag is up.
        self->firstDrawDone_ = true;
        self->AfterFirstDraw();
    }
}

void StudioWindow::AfterFirstDraw() {
    // Clears the selection GTK made on its own at first focus. firstDrawDone_ is already true
    // here, so rebuilding_ has to keep the signal from Select().
    rebuilding_ = true;
    gtk_flow_box_unselect_all(GTK_FLOW_BOX(flow_));
    rebuilding_ = false;
    if (options_.benchStartup) {
        // Both times are microseconds of the monotonic clock: a start at 1000000 and a reading of
        // 1250000 print as 250.0 ms.
        const double ms = double(g_get_monotonic_time() - options_.startMicros) / 1000.0;
        std::printf("startup: storyboard of %zu cells drawn %.1f ms after start\n",
                    project_->Size(), ms);
        std::fflush(stdout);
        closed_ = true;
    }
    if (options_.benchPreview >= 0.0 && project_->Size() > 0)
        preview_->Start(Snapshot(), 0.0, false);
}

// What the storyboard shows, where: the window's place in its surface, each cell and its icon
// in surface pixels, and the command buttons, for tools that drive the window from outside.
void StudioWindow::WriteLayout() {
    if (options_.layoutFile.empty()) return;
    double sx = 0, sy = 0;
    // Widget bounds are relative to the window, but the window may lie inside a larger surface
    // that also holds its shadow; this offset is added to turn one into the other.
    gtk_native_get_surface_transform(GTK_NATIVE(window_), &sx, &sy);
    // Written under another name in the same directory and renamed at the end, so a reader finds
    // either the old layout or the whole new one, not half a file.
    const std::string temp = options_.layoutFile + ".tmp";
    std::ofstream out(temp, std::ios::trunc);
    // Writes one line: the kind, then x, y, width and height rounded to whole pixels, then rest,
    // which brings its own leading space. An origin of 100.4 with an offset of 14 gives 114. A
    // widget whose bounds cannot be computed gets no line.
    auto rect = [&](GtkWidget* w, const char* what, const std::string& rest) {
        graphene_rect_t r;
        if (!gtk_widget_compute_bounds(w, window_, &r)) return;
        out << what << ' ' << int(std::lround(r.origin.x + sx)) << ' '
            << int(std::lround(r.origin.y + sy)) << ' ' << int(std::lround(r.size.width)) << ' '
            << int(std::lround(r.size.height)) << rest << '\n';
    };
    out << "title " << gtk_window_get_title(GTK_WINDOW(window_)) << '\n';
    out << "items " << project_->Size() << '\n';
    int i = 0;
    for (GtkWidget* child = gtk_widget_get_first_child(flow_); child;
         child = gtk_widget_get_next_sibling(child), ++i) {
        if (std::size_t(i) >= project_->Size()) break;
        rect(child, "cell",
             " " + std::to_string(i + 1) + " " + zmhost::ItemName(project_->At(std::size_t(i))));
        // The icon: the picture inside the cell's icon frame.
        GtkWidget* box = gtk_flow_box_child_get_child(GTK_FLOW_BOX_CHILD(child));
        GtkWidget* frame = box ? gtk_widget_get_first_child(box) : nullptr;
        GtkWidget* icon = frame ? gtk_widget_get_first_child(frame) : nullptr;
        if (icon) rect(icon, "icon", " " + std::to_string(i + 1));
    }
    for (GtkWidget* b :
         {editButton_, deleteButton_, exportButton_, viewButton_, playButton_, picture_})
        rect(b, "widget", std::string(" ") + gtk_widget_get_name(b));
    // Closed before the rename, so that buffered text is in the file when it takes its final name.
    out.close();
    std::rename(temp.c_str(), options_.layoutFile.c_str());
}

namespace {

// Walks the whole tree below widget, depth first, and lists those named for the purpose. Bounds
// are taken against root, not the parent, so they need no adding up on the way down.
void WriteNamedWidgets(std::ofstream& out, GtkWidget* root, GtkWidget* widget, double sx,
                       double sy) {
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
        const char* name = gtk_widget_get_name(c);
        graphene_rect_t r;
        // A widget without a name of its own reports its type's name, so the prefix is what tells
        // the marked ones apart. Children are visited whether or not their parent is listed.
        if (name && std::strncmp(name, "zm-", 3) == 0 && gtk_widget_compute_bounds(c, root, &r))
            out << "control " << name << ' ' << int(std::lround(r.origin.x + sx)) << ' '
                << int(std::lround(r.origin.y + sy)) << ' ' << int(std::lround(r.size.width)) << ' '
                << int(std::lround(r.size.height)) << '\n';
        WriteNamedWidgets(out, root, c, sx, sy);
    }
}

}  // namespace

// Writes the place of a modal window and its named controls to a second file beside the layout
// file, once, some time after the call. Does nothing when no layout file was asked for.
void StudioWindow::WatchModal(GtkWindow* window) {
    if (options_.layoutFile.empty()) return;
    struct Watch {
        std::string file;
        GtkWidget* window;
    };
    auto* watch = new Watch{options_.layoutFile + ".modal", GTK_WIDGET(window)};
    // The user may close the window before the timer fires; the reference keeps the pointer valid
    // until then, and the mapped test below skips a window that is no longer shown.
    g_object_ref(window);
    // Written once the window has been laid out and drawn.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 400,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            if (gtk_widget_get_mapped(w->window)) {
                double sx = 0, sy = 0;
                gtk_native_get_surface_transform(GTK_NATIVE(w->window), &sx, &sy);
                const std::string temp = w->file + ".tmp";
                std::ofstream out(temp, std::ios::trunc);
                const char* title = gtk_window_get_title(GTK_WINDOW(w->window));
                out << "modal " << gtk_widget_get_name(w->window) << ' ' << (title ? title : "")
                    << '\n';
                WriteNamedWidgets(out, w->window, w->window, sx, sy);
                out.close();
                std::rename(temp.c_str(), w->file.c_str());
            }
            // The timer runs once. Removing it calls the destroy function below, which gives back
            // the reference and frees the watch whether or not a file was written.
            return G_SOURCE_REMOVE;
        },
        watch,
        [](gpointer data) {
            auto* w = static_cast<Watch*>(data);
            g_object_unref(w->window);
            delete w;
        });
}

}  // namespace zmstudio
