// Playing queued answers through the component interfaces alone.
#include "tests/support/ComScriptedUi.h"

#include <cstring>

namespace zmtest {

namespace {

// Plays a test's queued answers to the code that asks for dialogs, and records what was asked.
// OpenFile and RunDialog each consume the front of their own queue, while MessageBox works out its
// default button and DebugOutput appends to one string. RunDialog reads and drives the dialog by
// control id, using TextOf to copy a control's text and free the returned memory. Setting `unable`
// makes every call answer E_NOTIMPL.
std::string TextOf(IZmModalDialog& dialog, std::int32_t id) {
    char* text = nullptr;
    std::string result;
    if (dialog.GetControlText(id, &text) == S_OK && text) result = text;
    CoTaskMemFree(text);
    return result;
}

}  // namespace

HRESULT ComScriptedUi::OpenFile(const ZmOpenFileRequest* request, char** path) noexcept {
    *path = nullptr;
    if (unable) return E_NOTIMPL;
    FileRequest seen{request->owner, request->title, {}, request->flags, request->maxFile};
    // The filters are zero-terminated strings ended by an empty one, so "Text\0*.txt\0\0" is
    // recorded as "Text|*.txt|".
    for (const char* p = request->filters; *p; p += std::strlen(p) + 1)
        seen.filters.append(p).push_back('|');
    // Recorded before the queue is checked, so a cancelled request is seen too.
    fileRequests.push_back(seen);
    if (files_.empty()) return S_FALSE;
    const std::string answer = files_.front();
    files_.pop_front();
    *path = static_cast<char*>(CoTaskMemAlloc(answer.size() + 1));
    std::memcpy(*path, answer.c_str(), answer.size() + 1);
    return S_OK;
}

HRESULT ComScriptedUi::MessageBox(ZM_HWND owner, const char* text, const char* caption,
                                  std::uint32_t type, std::int32_t* button) noexcept {
    *button = 0;
    if (unable) return E_NOTIMPL;
    messages.push_back({owner, text, caption, type});
    *button = platform::DefaultMessageBoxButton(type);
    return S_OK;
}

HRESULT ComScriptedUi::RunDialog(IZmModalDialog* dialog) noexcept {
    lastDialog = com::ComPtr<IZmModalDialog>(dialog);
    ZmDialogInfo info{};
    if (dialog->GetInfo(&info) != S_OK) return E_FAIL;
    platform::ScriptedUiProvider::DialogRecord record;
    record.caption = info.caption;
    dialog->GetOwner(&record.owner);
    // Unlike the other calls, a refused dialog still leaves a record, with its caption and owner
    // but without `shown` being set.
    if (unable || scripts_.empty()) {
        dialogs.push_back(std::move(record));
        return E_NOTIMPL;
    }
    const platform::DialogScript script = scripts_.front();
    scripts_.pop_front();
    record.shown = true;
    for (std::int32_t i = 0; i < info.controlCount; ++i) {
        ZmDialogControl c{};
        // The maps are keyed by id, so controls with id -1 are left out.
        if (dialog->GetControl(i, &c) != S_OK || c.id == -1) continue;
        std::int32_t state = -1;
        // A check box whose state cannot be read falls through to the text map.
        if (c.kind == ZM_CONTROL_AUTOCHECKBOX && dialog->GetCheckState(c.id, &state) == S_OK)
            record.checksAtOpen[c.id] = state;
        else
            record.textsAtOpen[c.id] = TextOf(*dialog, c.id);
    }
    using Kind = platform::DialogScript::Step::Kind;
    for (const platform::DialogScript::Step& step : script.steps) {
        BOOL closed = 0;
        // Steps after the dialog closes get no result: if the second of three closes it,
        // stepResults holds two entries.
        if (dialog->IsClosed(&closed) == S_OK && closed) break;
        bool result = false;
        switch (step.kind) {
            case Kind::SetText:
                result = dialog->SetControlText(step.id, step.text.c_str()) == S_OK;
                break;
            case Kind::SetCheck: result = dialog->SetCheckState(step.id, step.state) == S_OK; break;
            // A press counts as true only when it closes the dialog; one that leaves it open
            // records false.
            case Kind::Press: result = dialog->Press(step.id, &closed) == S_OK && closed; break;
        }
        record.stepResults.push_back(result);
    }
    // Asked afresh, because the last step may have closed the dialog after the loop's own check.
    BOOL closed = 0;
    dialog->IsClosed(&closed);
    record.closed = closed != 0;
    std::int32_t focus = 0;
    dialog->GetFocusControl(&focus);
    record.focusAtEnd = focus;
    dialogs.push_back(std::move(record));
    return S_OK;
}

HRESULT ComScriptedUi::DebugOutput(const char* text) noexcept {
    if (unable) return E_NOTIMPL;
    debugOutput.append(text);
    return S_OK;
}

}  // namespace zmtest
