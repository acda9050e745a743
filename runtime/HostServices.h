// The services a host gives the objects it loads: windows, the user-interface provider (the
// open-file dialog, message boxes, modal dialogs and debug output). They live once per process
// in libcomrt, so the host and every module reach the same window table and the same provider
// whatever compiler or build of the kit each was made with: the calls below are plain C, and
// the two provider interfaces are component interfaces whose arguments are C types only
// (integers, UTF-8 strings, fixed structs).
//
// A host installs its provider once at start (ZmSetUiProvider); without one, no dialog can be
// shown, message boxes and debug output go to standard error.
#pragma once

#include <cstdint>

#include "runtime/Com.h"

extern "C" {

// ---- windows --------------------------------------------------------------------------------

// A window handle: a 32-bit value from the process's window table; 0 is no window. There are
// no pixels behind a window: it is something a title is made compatible with, that dialogs and
// message boxes are owned by, and that a host names as its main window.
typedef std::uint32_t ZM_HWND;

// A new window, or 0 when the table is full (65536 live windows).
ZM_HWND ZmCreateWindow(void);
// FALSE for a handle that is not a live window. A destroyed main window stops being the main
// window.
BOOL ZmDestroyWindow(ZM_HWND window);
BOOL ZmIsWindow(ZM_HWND window);
// The main window: 0 until the host sets one; a handle that is not a live window clears it.
void ZmSetMainWindow(ZM_HWND window);
ZM_HWND ZmGetMainWindow(void);

}  // extern "C"

// ---- modal dialogs, as a provider sees them -------------------------------------------------

// Control kinds of a dialog template.
enum ZmControlKind : std::int32_t {
    ZM_CONTROL_DEFPUSHBUTTON = 0,
    ZM_CONTROL_PUSHBUTTON = 1,
    ZM_CONTROL_EDIT = 2,
    ZM_CONTROL_STATIC = 3,
    ZM_CONTROL_AUTOCHECKBOX = 4,
};

// Control style bits (the template's words VISIBLE ... RIGHT).
enum ZmControlStyle : std::uint32_t {
    ZM_STYLE_VISIBLE = 0x0001,
    ZM_STYLE_DISABLED = 0x0002,
    ZM_STYLE_TABSTOP = 0x0004,
    ZM_STYLE_GROUP = 0x0008,
    ZM_STYLE_BORDER = 0x0010,
    ZM_STYLE_AUTOHSCROLL = 0x0020,
    ZM_STYLE_LEFT = 0x0040,
    ZM_STYLE_CENTER = 0x0080,
    ZM_STYLE_RIGHT = 0x0100,
    ZM_STYLE_TEXT_LEFT_OF_BOX = 0x0200,  // extended style RIGHT: a check box's text on its left
};

// The dialog as a whole. Strings are UTF-8 and stay valid while the dialog object lives.
struct ZmDialogInfo {
    const char* caption;
    std::int32_t x, y, width, height;  // dialog units
    std::int32_t fontPoints, fontWeight, fontItalic;
    const char* fontFace;
    std::int32_t controlCount;
};

// One control, in tab order. id -1: a control the program never addresses.
struct ZmDialogControl {
    std::int32_t id;
    std::int32_t kind;    // ZmControlKind
    std::uint32_t style;  // ZmControlStyle bits
    const char* text;     // UTF-8, valid while the dialog object lives
    std::int32_t x, y, width, height;
};

// A running modal dialog, made by the library and handed to the provider's RunDialog. Control
// ids are those of the template; a call on an id the template lacks, or on a control of the
// wrong kind, returns E_INVALIDARG and changes nothing. Once the dialog is closed (and once the
// library's DoModal has returned, whatever the provider still holds), the calls that change it
// return E_UNEXPECTED; Press answers S_OK with *closed TRUE.
struct IZmModalDialog : IUnknown {
    virtual HRESULT GetInfo(ZmDialogInfo* info) noexcept = 0;
    // index 0 .. controlCount - 1; E_INVALIDARG outside.
    virtual HRESULT GetControl(std::int32_t index, ZmDialogControl* control) noexcept = 0;
    virtual HRESULT GetOwner(ZM_HWND* owner) noexcept = 0;
    // The current text of an edit box, a static text or a button (a check box's is its label),
    // as a UTF-8 string the callee allocates with CoTaskMemAlloc and the caller frees with
    // CoTaskMemFree.
    virtual HRESULT GetControlText(std::int32_t id, char** text) noexcept = 0;
    // Types into an edit box, replacing its text.
    virtual HRESULT SetControlText(std::int32_t id, const char* text) noexcept = 0;
    // 0 unticked, 1 ticked.
    virtual HRESULT GetCheckState(std::int32_t id, std::int32_t* state) noexcept = 0;
    virtual HRESULT SetCheckState(std::int32_t id, std::int32_t state) noexcept = 0;
    // Presses a push button. OK exchanges the controls' values into the dialog's variables and
    // closes the dialog, unless a value is refused: then the refusal is shown as a message box
    // (through the provider's MessageBox), nothing reaches the variables, the refused control
    // gets the focus and the dialog stays open. Cancel closes it and exchanges nothing.
    // *closed is TRUE when the dialog is now closed.
    virtual HRESULT Press(std::int32_t id, BOOL* closed) noexcept = 0;
    virtual HRESULT IsClosed(BOOL* closed) noexcept = 0;
    // The control that has the focus (the first tab stop when the dialog opens).
    virtual HRESULT GetFocusControl(std::int32_t* id) noexcept = 0;
};
inline constexpr IID IID_IZmModalDialog = {
    0xdc5d0fcf, 0x8300, 0x4756, {0xa2, 0x32, 0x47, 0xe1, 0x98, 0x08, 0x06, 0xa0}};

// ---- the provider ---------------------------------------------------------------------------

// Open-file dialog flags.
inline constexpr std::uint32_t ZM_OFN_HIDEREADONLY = 0x00000004;
inline constexpr std::uint32_t ZM_OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr std::uint32_t ZM_OFN_FILEMUSTEXIST = 0x00001000;

// What the open-file dialog is asked for. Strings are UTF-8; filters is a list of pairs of
// zero-terminated strings, display text then pattern ("Bitmaps (*.bmp)\0*.bmp\0"; several
// patterns separated by ';'), ended by an empty string.
struct ZmOpenFileRequest {
    ZM_HWND owner;
    const char* filters;
    std::uint32_t filterIndex;  // 1 is the first filter
    const char* initialFile;
    const char* initialDir;
    const char* title;
    std::uint32_t flags;    // ZM_OFN_*
    std::uint32_t maxFile;  // bytes the chosen path may take, its terminating zero included
};

// Message box types and buttons.
inline constexpr std::uint32_t ZM_MB_OK = 0x0;
inline constexpr std::uint32_t ZM_MB_OKCANCEL = 0x1;
inline constexpr std::uint32_t ZM_MB_YESNOCANCEL = 0x3;
inline constexpr std::uint32_t ZM_MB_YESNO = 0x4;
inline constexpr std::uint32_t ZM_MB_ICONERROR = 0x10;
inline constexpr std::uint32_t ZM_MB_ICONQUESTION = 0x20;
inline constexpr std::uint32_t ZM_MB_ICONEXCLAMATION = 0x30;
inline constexpr std::uint32_t ZM_MB_ICONINFORMATION = 0x40;
inline constexpr std::uint32_t ZM_MB_DEFBUTTON2 = 0x100;
inline constexpr std::int32_t ZM_IDOK = 1;
inline constexpr std::int32_t ZM_IDCANCEL = 2;
inline constexpr std::int32_t ZM_IDYES = 6;
inline constexpr std::int32_t ZM_IDNO = 7;

// The host's user-interface provider. Every method may be called from any thread the library
// runs on; a provider that can only work on one thread marshals the call itself.
struct IZmUiProvider : IUnknown {
    // S_OK with *path the chosen path (UTF-8, allocated with CoTaskMemAlloc, freed by the
    // caller with CoTaskMemFree); S_FALSE when the user cancelled; E_NOTIMPL when no dialog can
    // be shown. The library itself checks the flags' conditions on the path and asks again.
    virtual HRESULT OpenFile(const ZmOpenFileRequest* request, char** path) noexcept = 0;
    // S_OK with *button the button that closed the box (ZM_IDOK ...); E_NOTIMPL when no box
    // can be shown.
    virtual HRESULT MessageBox(ZM_HWND owner, const char* text, const char* caption,
                               std::uint32_t type, std::int32_t* button) noexcept = 0;
    // Shows the dialog and returns when it is closed (a return with the dialog still open
    // counts as Cancel); E_NOTIMPL when no dialog can be shown.
    virtual HRESULT RunDialog(IZmModalDialog* dialog) noexcept = 0;
    // One piece of debugger output, as written (lines carry their own "\n").
    virtual HRESULT DebugOutput(const char* text) noexcept = 0;
};
inline constexpr IID IID_IZmUiProvider = {
    0xedcbb83c, 0xd761, 0x45dc, {0x91, 0x07, 0x6d, 0x0f, 0xde, 0xca, 0x26, 0xd8}};

namespace com {
COM_DECLARE_IID(IZmModalDialog, nullptr)
COM_DECLARE_IID(IZmUiProvider, nullptr)
}  // namespace com

extern "C" {

// Installs the host's provider for the whole process (null: none) and returns the previous one
// with its reference handed to the caller (null when there was none). The runtime holds a
// reference to the installed provider.
IZmUiProvider* ZmSetUiProvider(IZmUiProvider* provider);
// The provider in charge now, AddRef'd (the caller releases it); null when none is installed.
IZmUiProvider* ZmGetUiProvider(void);

}  // extern "C"
