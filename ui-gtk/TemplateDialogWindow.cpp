// A dialog template as a native GTK dialog: each control of the running dialog becomes a GTK
// widget at its place (dialog units scaled by the font's average character size, as a dialog
// template is laid out), typing and ticking reach the dialog as they happen, and a button is
// the dialog's Press: a refused value leaves the window open with the focus on the refused
// control, a press that closes the dialog closes the window.
#include <cstdio>
#include <map>
#include <vector>

#include "ui-gtk/GtkUiParts.h"

namespace zmgtk {

namespace {

struct ControlWidget {
    ZmDialogControl control;
    GtkWidget* widget = nullptr;
};

struct DialogWindow {
    IZmModalDialog* dialog = nullptr;
    GtkWidget* window = nullptr;
    std::vector<ControlWidget> controls;
    bool done = false;
    bool syncing = false;  // writing the dialog's values into the widgets
};

// Pixels of one horizontal and one vertical dialog unit: a quarter of the average character
// width and an eighth of the line height of the font the widgets draw with.
void DialogUnits(GtkWidget* sample, double* unitX, double* unitY) {
    PangoLayout* layout = gtk_widget_create_pango_layout(
        sample, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    const double avg = w > 0 ? (w / 26.0 + 1.0) / 2.0 : 6.0;
    *unitX = avg / 4.0;
    *unitY = (h > 0 ? h : 13) / 8.0;
}

std::string TextOf(IZmModalDialog* dialog, std::int32_t id) {
    char* text = nullptr;
    std::string out;
    if (dialog->GetControlText(id, &text) == S_OK && text) out = text;
    CoTaskMemFree(text);
    return out;
}

ControlWidget* Find(DialogWindow* d, std::int32_t id) {
    for (ControlWidget& c : d->controls)
        if (c.control.id == id) return &c;
    return nullptr;
}

void FocusDialogsControl(DialogWindow* d) {
    std::int32_t focus = 0;
    if (d->dialog->GetFocusControl(&focus) != S_OK) return;
    if (ControlWidget* c = Find(d, focus)) {
        gtk_widget_grab_focus(c->widget);
        if (GTK_IS_EDITABLE(c->widget)) gtk_editable_select_region(GTK_EDITABLE(c->widget), 0, -1);
    }
}

void OnChanged(GtkEditable* editable, gpointer data) {
    auto* d = static_cast<DialogWindow*>(data);
    if (d->syncing) return;
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(editable), "zm-id"));
    d->dialog->SetControlText(id, gtk_editable_get_text(editable));
}

void OnToggled(GtkCheckButton* check, gpointer data) {
    auto* d = static_cast<DialogWindow*>(data);
    if (d->syncing) return;
    const int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(check), "zm-id"));
    d->dialog->SetCheckState(id, gtk_check_button_get_active(check) ? 1 : 0);
}

void Press(DialogWindow* d, std::int32_t id) {
    if (d->done) return;
    BOOL closed = FALSE;
    d->dialog->Press(id, &closed);
    BOOL nowClosed = closed;
    d->dialog->IsClosed(&nowClosed);
    if (nowClosed) {
        d->done = true;
        return;
    }
    // Refused: the message box has been shown; the refused control takes the focus.
    gtk_window_present(GTK_WINDOW(d->window));
    FocusDialogsControl(d);
}

void OnClicked(GtkButton* button, gpointer data) {
    Press(static_cast<DialogWindow*>(data),
          GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "zm-id")));
}

// Closing the window is the Cancel button where the template has one.
gboolean OnCloseRequest(GtkWindow*, gpointer data) {
    auto* d = static_cast<DialogWindow*>(data);
    if (Find(d, ZM_IDCANCEL))
        Press(d, ZM_IDCANCEL);
    else
        d->done = true;
    return TRUE;
}

GtkWidget* MakeWidget(DialogWindow* d, const ZmDialogControl& c) {
    const std::string text =
        c.id == -1 ? std::string(c.text ? c.text : "") : TextOf(d->dialog, c.id);
    GtkWidget* w = nullptr;
    switch (c.kind) {
        case ZM_CONTROL_DEFPUSHBUTTON:
        case ZM_CONTROL_PUSHBUTTON:
            w = gtk_button_new_with_label(text.c_str());
            g_signal_connect(w, "clicked", G_CALLBACK(OnClicked), d);
            break;
        case ZM_CONTROL_EDIT:
            w = gtk_entry_new();
            gtk_editable_set_text(GTK_EDITABLE(w), text.c_str());
            gtk_entry_set_activates_default(GTK_ENTRY(w), TRUE);
            gtk_entry_set_has_frame(GTK_ENTRY(w), (c.style & ZM_STYLE_BORDER) != 0);
            if (c.style & ZM_STYLE_RIGHT) gtk_editable_set_alignment(GTK_EDITABLE(w), 1.0f);
            g_signal_connect(w, "changed", G_CALLBACK(OnChanged), d);
            break;
        case ZM_CONTROL_AUTOCHECKBOX: {
            std::int32_t state = 0;
            d->dialog->GetCheckState(c.id, &state);
            w = gtk_check_button_new_with_label(text.c_str());
            gtk_check_button_set_active(GTK_CHECK_BUTTON(w), state != 0);
            // A box with its text on its left: the text and the box swap places.
            if (c.style & ZM_STYLE_TEXT_LEFT_OF_BOX) gtk_widget_set_direction(w, GTK_TEXT_DIR_RTL);
            g_signal_connect(w, "toggled", G_CALLBACK(OnToggled), d);
            break;
        }
        default: {
            w = gtk_label_new(text.c_str());
            gtk_label_set_wrap(GTK_LABEL(w), TRUE);
            const float x = (c.style & ZM_STYLE_RIGHT)    ? 1.0f
                            : (c.style & ZM_STYLE_CENTER) ? 0.5f
                                                          : 0.0f;
            gtk_label_set_xalign(GTK_LABEL(w), x);
            gtk_label_set_justify(GTK_LABEL(w), x == 1.0f   ? GTK_JUSTIFY_RIGHT
                                                : x == 0.5f ? GTK_JUSTIFY_CENTER
                                                            : GTK_JUSTIFY_LEFT);
            break;
        }
    }
    if (c.id != -1) {
        char name[32];
        std::snprintf(name, sizeof name, ZM_GTK_CONTROL_NAME_FORMAT, c.id);
        gtk_widget_set_name(w, name);
    }
    g_object_set_data(G_OBJECT(w), "zm-id", GINT_TO_POINTER(c.id));
    if (!(c.style & ZM_STYLE_VISIBLE)) gtk_widget_set_visible(w, FALSE);
    if (c.style & ZM_STYLE_DISABLED) gtk_widget_set_sensitive(w, FALSE);
    gtk_widget_set_focusable(w, (c.style & ZM_STYLE_TABSTOP) != 0 || c.kind == ZM_CONTROL_EDIT);
    return w;
}

}  // namespace

HRESULT RunTemplateDialog(IZmModalDialog* dialog) {
    ZmDialogInfo info{};
    HRESULT hr = dialog->GetInfo(&info);
    if (hr != S_OK) return hr;
    ZM_HWND owner = 0;
    dialog->GetOwner(&owner);

    DialogWindow d;
    d.dialog = dialog;
    d.window = gtk_window_new();
    gtk_widget_set_name(d.window, "zm-dialog");
    gtk_window_set_title(GTK_WINDOW(d.window), info.caption ? info.caption : "");
    gtk_window_set_modal(GTK_WINDOW(d.window), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(d.window), FALSE);
    if (GtkWindow* parent = ParentFor(owner))
        gtk_window_set_transient_for(GTK_WINDOW(d.window), parent);

    GtkWidget* fixed = gtk_fixed_new();
    double ux = 1.5, uy = 1.6;
    DialogUnits(fixed, &ux, &uy);
    const int margin = 4;
    GtkWidget* defaultButton = nullptr;
    for (std::int32_t i = 0; i < info.controlCount; ++i) {
        ControlWidget cw;
        if (dialog->GetControl(i, &cw.control) != S_OK) continue;
        const ZmDialogControl& c = cw.control;
        cw.widget = MakeWidget(&d, c);
        gtk_widget_set_size_request(cw.widget, int(c.width * ux + 0.5), int(c.height * uy + 0.5));
        gtk_fixed_put(GTK_FIXED(fixed), cw.widget, margin + c.x * ux, margin + c.y * uy);
        if (c.kind == ZM_CONTROL_DEFPUSHBUTTON && !defaultButton) defaultButton = cw.widget;
        d.controls.push_back(cw);
    }
    gtk_widget_set_size_request(fixed, int(info.width * ux + 0.5) + 2 * margin,
                                int(info.height * uy + 0.5) + 2 * margin);
    gtk_window_set_child(GTK_WINDOW(d.window), fixed);
    if (defaultButton) {
        gtk_window_set_default_widget(GTK_WINDOW(d.window), defaultButton);
        gtk_widget_add_css_class(defaultButton, "suggested-action");
    }
    // Escape closes the dialog as its Cancel does.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_named_action_new("window.close")));
    gtk_widget_add_controller(d.window, keys);
    g_signal_connect(d.window, "close-request", G_CALLBACK(OnCloseRequest), &d);

    g_object_ref(d.window);
    PushModal(GTK_WINDOW(d.window));
    gtk_window_present(GTK_WINDOW(d.window));
    FocusDialogsControl(&d);
    RunUntil(&d.done);
    PopModal(GTK_WINDOW(d.window));
    g_signal_handlers_disconnect_by_data(d.window, &d);
    for (ControlWidget& c : d.controls) g_signal_handlers_disconnect_by_data(c.widget, &d);
    gtk_window_destroy(GTK_WINDOW(d.window));
    g_object_unref(d.window);
    return S_OK;
}

}  // namespace zmgtk
