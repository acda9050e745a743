// A small window that files are dragged from, as from a desktop's file manager: the UI suite
// drags its label onto zmstudio with the pointer. usage: zmtest_file_drag FILE...
#include <gtk/gtk.h>

#include <cstdio>

// Puts the paths from the command line into one file list, offers it as copy-only drag content on
// a label, and runs the main context until the window is asked to close. Exits with 2 when no path
// is given and 1 when GTK cannot initialise.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: zmtest_file_drag FILE...\n", stderr);
        return 2;
    }
    if (!gtk_init_check()) return 1;
    GSList* files = nullptr;
    // Prepending from the last argument backwards keeps the command-line order: for a, b, c the
    // list grows as c, then b c, then a b c.
    for (int i = argc - 1; i >= 1; --i)
        files = g_slist_prepend(files, g_file_new_for_path(argv[i]));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "file-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 240, 90);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* label = gtk_label_new("drag these files");
    gtk_window_set_child(GTK_WINDOW(window), label);
    GtkDragSource* source = gtk_drag_source_new();
    gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
    GValue value = G_VALUE_INIT;
    g_value_init(&value, GDK_TYPE_FILE_LIST);
    g_value_set_boxed(&value, files);
    gtk_drag_source_set_content(source, gdk_content_provider_new_for_value(&value));
    // The value and the provider hold copies of the list, so `files` still belongs to main and is
    // freed at the end.
    g_value_unset(&value);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
    bool closed = false;
    g_signal_connect(window, "close-request",
                     G_CALLBACK(+[](GtkWindow*, gpointer done) -> gboolean {
                         *static_cast<bool*>(done) = true;
                         // FALSE lets GTK go on to destroy the window.
                         return FALSE;
                     }),
                     &closed);
    gtk_window_present(GTK_WINDOW(window));
    while (!closed) g_main_context_iteration(nullptr, TRUE);
    g_slist_free_full(files, g_object_unref);
    return 0;
}
