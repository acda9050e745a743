// The user-interface services the library asks for: the open-file dialog, message boxes, modal
// dialogs and debug output. All of them go through the IZmUiProvider the host installed in the
// runtime (runtime/HostServices.h); without one, no dialog can be shown and messages and debug
// lines go to standard error.
//
// UiProvider is a C++ base a host may implement instead of the component interface: installing
// one installs an IZmUiProvider that wraps it, and it sees the running dialog through the
// ModalDialog view below. Only the component interfaces cross from one module to another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/Window.h"
#include "runtime/ComPtr.h"
#include "runtime/HostServices.h"

namespace platform {

class DialogTemplate;

// ---- the open-file dialog ---------------------------------------------------------------------

struct FileFilter {
    std::string text;     // "Bitmaps (*.bmp)"
    std::string pattern;  // "*.bmp", several separated by ';'
};

inline constexpr std::uint32_t OFN_HIDEREADONLY = 0x00000004;
inline constexpr std::uint32_t OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr std::uint32_t OFN_FILEMUSTEXIST = 0x00001000;

struct OpenFileName {
    HWND owner = 0;
    std::vector<FileFilter> filters;
    std::uint32_t filterIndex = 1;  // 1 is the first filter
    std::string file;               // in: the initial name; out: the chosen path
    std::size_t maxFile = 260;      // bytes of the file buffer, its terminating zero included
    std::string initialDir;
    std::string title;
    std::uint32_t flags = 0;
};

// ---- message boxes ----------------------------------------------------------------------------

inline constexpr std::uint32_t MB_OK = 0x0;
inline constexpr std::uint32_t MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t MB_YESNO = 0x4;
inline constexpr std::uint32_t MB_ICONERROR = 0x10;
inline constexpr std::uint32_t MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t MB_ICONEXCLAMATION = 0x30;
inline constexpr std::uint32_t MB_ICONINFORMATION = 0x40;
inline constexpr std::uint32_t MB_DEFBUTTON2 = 0x100;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct MessageBoxRequest {
    HWND owner = 0;
    std::string text;
    std::string caption;
    std::uint32_t type = MB_OK;
};

// The buttons a message box of this type shows, in order, and the one Enter presses.
std::vector<int> MessageBoxButtons(std::uint32_t type);
int DefaultMessageBoxButton(std::uint32_t type);

// ---- modal dialogs ----------------------------------------------------------------------------

// A dialog while it runs, as a C++ provider sees and works it: a view of the IZmModalDialog the
// library hands the installed provider. Control ids are those of the template; a call on an id
// the template lacks, or on a control of the wrong kind, does nothing and returns false.
class ModalDialog {
public:
    virtual const DialogTemplate& Template() const = 0;
    virtual HWND Owner() const = 0;
    // The text of an edit box, a static text or a button.
    virtual std::string ControlText(int id) const = 0;
    // Types into an edit box, replacing its text.
    virtual bool SetControlText(int id, std::string_view text) = 0;
    // 0 unticked, 1 ticked; -1 for a control that is not a check box.
    virtual int CheckState(int id) const = 0;
    virtual bool SetCheckState(int id, int state) = 0;
    // Presses a push button. OK exchanges the controls' values into the dialog's variables and
    // closes the dialog, unless a value is refused: then the refusal is shown as a message box,
    // nothing reaches the variables, the refused control gets the focus and the dialog stays
    // open. Cancel closes the dialog and exchanges nothing. True when the dialog is now closed.
    virtual bool Press(int id) = 0;
    virtual bool Closed() const = 0;
    // The control that has the focus (the first tab stop when the dialog opens).
    virtual int FocusControl() const = 0;

protected:
    ~ModalDialog() = default;
};

// ---- the provider -----------------------------------------------------------------------------

class UiProvider {
public:
    virtual ~UiProvider() = default;
    // True with the chosen path; false when the user cancelled or no dialog can be shown.
    virtual bool OpenFile(const OpenFileName& request, std::string& path) = 0;
    // The button that closed the box (one of MessageBoxButtons(type)), or 0 when none can be
    // shown.
    virtual int MessageBox(const MessageBoxRequest& request) = 0;
    // Shows the dialog and returns when it is closed (a return without a closing press counts as
    // Cancel); false when no dialog can be shown.
    virtual bool RunDialog(ModalDialog& dialog) = 0;
    // One piece of debugger output, as written (lines carry their own "\n").
    virtual void DebugOutput(std::string_view text) = 0;
};

// The provider used when the host installed none: as no provider at all (no dialog can be
// shown, message boxes and debug output go to standard error).
UiProvider& HeadlessUiProvider();

// A new IZmUiProvider that answers through the C++ provider, which must outlive it; null when
// memory runs out.
com::ComPtr<IZmUiProvider> WrapUiProvider(UiProvider& provider);
// The C++ provider behind an IZmUiProvider made by WrapUiProvider of this copy of the platform
// code; null for any other provider.
UiProvider* WrappedUiProvider(IZmUiProvider* provider);

// Installs a C++ provider for the whole process (null: none) and returns the previous C++
// provider, or null when there was none or it was not a C++ provider installed through this
// call. The provider must outlive its installation.
UiProvider* InstallUiProvider(UiProvider* provider);
// The C++ provider installed through InstallUiProvider or ScopedUiProvider of this copy of the
// platform code; null when none is, or the provider in charge is another.
UiProvider* InstalledUiProvider();

// Installs a provider for one scope and then puts back exactly the one that was installed
// before, whichever kind it was.
class ScopedUiProvider {
public:
    explicit ScopedUiProvider(UiProvider& provider) : ScopedUiProvider(WrapUiProvider(provider)) {}
    explicit ScopedUiProvider(IZmUiProvider* provider)
        : ScopedUiProvider(com::ComPtr<IZmUiProvider>(provider)) {}
    ~ScopedUiProvider() {
        if (IZmUiProvider* mine = ZmSetUiProvider(previous_.get())) mine->Release();
    }
    ScopedUiProvider(const ScopedUiProvider&) = delete;
    ScopedUiProvider& operator=(const ScopedUiProvider&) = delete;

private:
    explicit ScopedUiProvider(const com::ComPtr<IZmUiProvider>& provider)
        : previous_(com::ComPtr<IZmUiProvider>::Adopt(ZmSetUiProvider(provider.get()))) {}
    com::ComPtr<IZmUiProvider> previous_;
};

// ---- the calls --------------------------------------------------------------------------------

// Shows the open-file dialog. True with request.file set to the chosen path; false when the user
// cancelled, no dialog can be shown, or the path does not fit request.maxFile. Under
// OFN_PATHMUSTEXIST a path whose folder does not exist, and under OFN_FILEMUSTEXIST a path that
// is not an existing file, is refused with a message box and the dialog asked again.
bool GetOpenFileNameA(OpenFileName& request);
// Returns the button pressed, 0 when no box could be shown.
int MessageBoxA(HWND owner, std::string_view text, std::string_view caption, std::uint32_t type);
// A message box owned by the main window, with the library's name as caption.
int AfxMessageBox(std::string_view text, std::uint32_t type = MB_OK);
void OutputDebugStringA(std::string_view text);

// The caption of the library's own message boxes.
inline constexpr std::string_view kApplicationCaption = "zorvansdk_media";

}  // namespace platform
