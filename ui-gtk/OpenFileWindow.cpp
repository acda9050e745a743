// The open-file dialog as a GTK file chooser, with the request's filters as file filters.
// The library checks the chosen path against the request's flags and asks again itself.
#include <cstring>
#include <string_view>

#include "ui-gtk/GtkUiParts.h"

namespace zmgtk {

namespace {

// "*.bmp" is matched by its suffix, which GTK compares without regard to case, as the names
// of media files are written either way; other patterns are matched as written.
void AddPattern(GtkFileFilter* filter, std::string_view pattern) {
    while (!pattern.empty() && pattern.front() == ' ') pattern.remove_prefix(1);
    while (!pattern.empty() && pattern.back() == ' ') pattern.remove_suffix(1);
    if (pattern.empty()) return;
    const std::string p(pattern);
    if (p.size() > 2 && p.compare(0, 2, "*.") == 0 &&
        p.find_first_of("*?[", 2) == std::string::npos)
        gtk_file_filter_add_suffix(filter, p.c_str() + 2);
    else
        gtk_file_filter_add_pattern(filter, p.c_str());
}

struct ChooserState {
    bool done = false;
    int response = GTK_RESPONSE_NONE;
};

void OnResponse(GtkDialog*, int response, gpointer data) {
    auto* state = static_cast<ChooserState*>(data);
    state->response = response;
    state->done = true;
}

}  // namespace

HRESULT RunOpenFile(const ZmOpenFileRequest& request, std::string* path) {
    GtkWindow* parent = ParentFor(request.owner);
    GtkWidget* chooser =
        gtk_file_chooser_dialog_new(request.title && *request.title ? request.title : "Open",
                                    parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_widget_set_name(chooser, "zm-open-file");
    gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
    gtk_dialog_set_default_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);

    // Pairs of zero-terminated strings, display text then patterns, ended by an empty one.
    std::uint32_t index = 0;
    for (const char* p = request.filters; p && *p;) {
        const char* text = p;
        const char* patterns = text + std::strlen(text) + 1;
        if (!*patterns) break;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, text);
        std::string_view list(patterns);
        while (!list.empty()) {
            const std::size_t semi = list.find(';');
            AddPattern(filter, list.substr(0, semi));
            list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        }
        gtk_file_chooser_add_filter(fc, filter);
        if (++index == (request.filterIndex ? request.filterIndex : 1))
            gtk_file_chooser_set_filter(fc, filter);
        g_object_unref(filter);
        p = patterns + std::strlen(patterns) + 1;
    }
    if (request.initialDir && *request.initialDir) {
        GFile* dir = g_file_new_for_path(request.initialDir);
        gtk_file_chooser_set_current_folder(fc, dir, nullptr);
        g_object_unref(dir);
    }
    if (request.initialFile && *request.initialFile) {
        GFile* file = g_file_new_for_path(request.initialFile);
        if (g_path_is_absolute(request.initialFile)) gtk_file_chooser_set_file(fc, file, nullptr);
        g_object_unref(file);
    }

    ChooserState state;
    g_signal_connect(chooser, "response", G_CALLBACK(OnResponse), &state);
    g_object_ref(chooser);
    PushModal(GTK_WINDOW(chooser));
    gtk_window_present(GTK_WINDOW(chooser));
    RunUntil(&state.done);
    PopModal(GTK_WINDOW(chooser));
    HRESULT hr = S_FALSE;
    if (state.response == GTK_RESPONSE_ACCEPT) {
        if (GFile* file = gtk_file_chooser_get_file(fc)) {
            if (char* p = g_file_get_path(file)) {
                *path = p;
                hr = S_OK;
                g_free(p);
            }
            g_object_unref(file);
        }
    }
    g_signal_handlers_disconnect_by_data(chooser, &state);
    gtk_window_destroy(GTK_WINDOW(chooser));
    g_object_unref(chooser);
    return hr;
}

}  // namespace zmgtk
