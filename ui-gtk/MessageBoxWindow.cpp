// Message boxes as GTK message dialogs: the buttons of the box's type in their order, the
// default one answering Enter, and the icon of its type.
#include <vector>

#include "ui-gtk/GtkUiParts.h"

namespace zmgtk {

namespace {

// Decodes a box type into buttons, icon and default button, shows the box modally and turns its
// response back into a button id. Each button's ZM_ID value doubles as its GTK response, so
// OnResponse only stores the number and sets done, which ends the nested loop in RunMessageBox.
struct ButtonSet {
    std::vector<std::int32_t> ids;
};

ButtonSet ButtonsOf(std::uint32_t type) {
    // The low four bits choose the set; a value not listed gets a lone OK.
    switch (type & 0xF) {
        case ZM_MB_OKCANCEL: return {{ZM_IDOK, ZM_IDCANCEL}};
        case ZM_MB_YESNOCANCEL: return {{ZM_IDYES, ZM_IDNO, ZM_IDCANCEL}};
        case ZM_MB_YESNO: return {{ZM_IDYES, ZM_IDNO}};
        default: return {{ZM_IDOK}};
    }
}

const char* LabelOf(std::int32_t id) {
    switch (id) {
        case ZM_IDCANCEL: return "_Cancel";
        case ZM_IDYES: return "_Yes";
        case ZM_IDNO: return "_No";
        default: return "_OK";
    }
}

GtkMessageType MessageTypeOf(std::uint32_t type) {
    switch (type & 0xF0) {
        case ZM_MB_ICONERROR: return GTK_MESSAGE_ERROR;
        case ZM_MB_ICONQUESTION: return GTK_MESSAGE_QUESTION;
        case ZM_MB_ICONEXCLAMATION: return GTK_MESSAGE_WARNING;
        case ZM_MB_ICONINFORMATION: return GTK_MESSAGE_INFO;
        default: return GTK_MESSAGE_OTHER;
    }
}

struct BoxState {
    bool done = false;
    int response = GTK_RESPONSE_NONE;
};

void OnResponse(GtkDialog*, int response, gpointer data) {
    auto* state = static_cast<BoxState*>(data);
    state->response = response;
    state->done = true;
}

}  // namespace

std::int32_t RunMessageBox(ZM_HWND owner, const char* text, const char* caption,
                           std::uint32_t type) {
    const ButtonSet buttons = ButtonsOf(type);
    // The second button is the default only where there is one: OK/Cancel with ZM_MB_DEFBUTTON2
    // gives index 1, Cancel, but a lone OK stays at 0.
    const std::size_t defaultIndex = (type & ZM_MB_DEFBUTTON2) && buttons.ids.size() > 1 ? 1 : 0;
    // Looked up before PushModal, since ParentFor prefers the innermost modal window and would
    // otherwise return this box itself.
    GtkWindow* parent = ParentFor(owner);
    GtkWidget* box = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, MessageTypeOf(type),
                                            GTK_BUTTONS_NONE, "%s", text ? text : "");
    gtk_window_set_title(GTK_WINDOW(box), caption && *caption ? caption : "zorvansdk_media");
    gtk_widget_set_name(box, "zm-message-box");
    for (std::int32_t id : buttons.ids) gtk_dialog_add_button(GTK_DIALOG(box), LabelOf(id), id);
    gtk_dialog_set_default_response(GTK_DIALOG(box), buttons.ids[defaultIndex]);
    if (GtkWidget* def =
            gtk_dialog_get_widget_for_response(GTK_DIALOG(box), buttons.ids[defaultIndex]))
        gtk_widget_grab_focus(def);
    BoxState state;
    g_signal_connect(box, "response", G_CALLBACK(OnResponse), &state);
    // Keeps the box valid for the calls after the loop, up to the matching unref.
    g_object_ref(box);
    PushModal(GTK_WINDOW(box));
    gtk_window_present(GTK_WINDOW(box));
    RunUntil(&state.done);
    PopModal(GTK_WINDOW(box));
    g_signal_handlers_disconnect_by_data(box, &state);
    gtk_window_destroy(GTK_WINDOW(box));
    g_object_unref(box);
    // Closing the window is its Cancel button where it has one, else the only or default one.
    for (std::int32_t id : buttons.ids)
        if (id == state.response) return id;
    for (std::int32_t id : buttons.ids)
        if (id == ZM_IDCANCEL) return id;
    // Reached when the response matches no button and there is no Cancel: a closed Yes/No box
    // answers Yes, or No with ZM_MB_DEFBUTTON2.
    return buttons.ids.size() == 1 ? buttons.ids[0] : buttons.ids[defaultIndex];
}

}  // namespace zmgtk
