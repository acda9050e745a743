// zmstudio's main window: the storyboard of the project's items, the preview pane, the log,
// and the commands of a storyboard editor (open, save, add media, reorder, edit, delete,
// export).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "host/Project.h"
#include "runtime/HostServices.h"
#include "studio/ExportJob.h"
#include "studio/Preview.h"

namespace zmstudio {

struct StudioOptions {
    std::string project;     // opened at start
    std::string layoutFile;  // where the storyboard's layout is written after each change
    bool benchStartup = false;
    double benchPreview = -1.0;    // play this many seconds, print the figures, quit
    std::int64_t startMicros = 0;  // when the process started (g_get_monotonic_time)
};

class StudioWindow {
public:
    StudioWindow(const StudioOptions& options, IZmUiProvider* ui, ZM_HWND mainWindow);
    ~StudioWindow();
    StudioWindow(const StudioWindow&) = delete;
    StudioWindow& operator=(const StudioWindow&) = delete;

    GtkWindow* Window() const { return GTK_WINDOW(window_); }
    bool Closed() const { return closed_; }
    int ExitCode() const { return exitCode_; }
    // A line in the log pane (and on standard error).
    void Log(const std::string& line);

    // A modal window shown over this one: with a layout file, where its named controls are
    // goes into FILE.modal once it is drawn.
    void WatchModal(GtkWindow* window);

    bool OpenProject(const std::string& path);
    bool SaveProject(const std::string& path);

private:
    // Commands.
    void DoOpen();
    void DoSave(bool askName);
    void DoAddMedia();
    void AddFile(const std::string& path, std::size_t at);
    void DoEdit();
    void DoDelete();
    void DoExport();
    void MoveItem(std::size_t from, std::size_t to);
    void ToggleView();
    void Select(int index);
    void PlayOrPause();

    // The storyboard.
    void Rebuild();
    GtkWidget* MakeCell(std::size_t index);
    int IndexOf(GtkWidget* cell) const;
    void Changed();  // the project was edited: its title, the preview frame, the layout file
    void UpdateButtons();
    void UpdateTitle();
    std::string Snapshot();
    void ShowFrameAt(double seconds);
    void WriteLayout();
    void AfterFirstDraw();
    std::string AskSavePath(const char* title, const std::string& suggestion);

    // Signal handlers.
    static void OnActivated(GtkFlowBox*, GtkFlowBoxChild* child, gpointer self);
    static void OnSelectionChanged(GtkFlowBox*, gpointer self);
    static GdkContentProvider* OnDragPrepare(GtkDragSource*, double x, double y, gpointer self);
    static void OnDragBegin(GtkDragSource* source, GdkDrag*, gpointer self);
    static gboolean OnDrop(GtkDropTarget*, const GValue* value, double x, double y, gpointer self);
    static gboolean OnCloseRequest(GtkWindow*, gpointer self);
    static void OnAfterPaint(GdkFrameClock*, gpointer self);
    static void OnMap(GtkWidget*, gpointer self);

    StudioOptions options_;
    IZmUiProvider* ui_;
    ZM_HWND mainWindow_;
    std::unique_ptr<zmhost::Project> project_;
    std::string path_;
    bool dirty_ = false;
    bool smallIcons_ = false;
    int selected_ = -1;
    bool rebuilding_ = false;
    bool closed_ = false;
    int exitCode_ = 0;
    bool firstDrawDone_ = false;
    bool layoutPending_ = false;
    std::string tempDir_;
    unsigned snapshotCount_ = 0;
    double duration_ = 0.0;
    double position_ = 0.0;

    GtkWidget* window_ = nullptr;
    GtkWidget* flow_ = nullptr;
    GtkWidget* logView_ = nullptr;
    GtkWidget* status_ = nullptr;
    GtkWidget* picture_ = nullptr;
    GtkWidget* scale_ = nullptr;
    GtkWidget* timeLabel_ = nullptr;
    GtkWidget* playButton_ = nullptr;
    GtkWidget* editButton_ = nullptr;
    GtkWidget* deleteButton_ = nullptr;
    GtkWidget* viewButton_ = nullptr;
    GtkWidget* exportButton_ = nullptr;
    GtkWidget* exportWindow_ = nullptr;
    GtkWidget* exportBar_ = nullptr;
    GtkWidget* exportLabel_ = nullptr;
    bool seeking_ = false;
    int dragFrom_ = -1;

    std::unique_ptr<Preview> preview_;
    ExportJob export_;
};

}  // namespace zmstudio
