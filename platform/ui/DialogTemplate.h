// Dialog templates: a dialog's caption, size, font and controls, read from the library's own
// text form. One statement a line; '#' starts a comment line; texts are in double quotes, with
// \" and \\ inside; units are dialog units:
//
//   DIALOG x y width height
//   CAPTION "Still Image/Title Properties"
//   STYLE POPUP CAPTION SYSMENU MODALFRAME SETFONT
//   FONT points weight italic charset "MS Sans Serif"
//   CONTROL id kind "text" x y width height [style...] [EXSTYLE style...]
//
// Kinds: DEFPUSHBUTTON, PUSHBUTTON, EDIT, STATIC, AUTOCHECKBOX. Control styles: VISIBLE,
// DISABLED, TABSTOP, GROUP, BORDER, AUTOHSCROLL, LEFT, CENTER, RIGHT; extended style: RIGHT
// (text on the left of a check box). Controls are listed in tab order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class ControlKind { DefPushButton, PushButton, Edit, Static, AutoCheckBox };

struct DialogControl {
    int id = -1;  // -1: a control the program never addresses
    ControlKind kind = ControlKind::Static;
    std::string text;
    int x = 0, y = 0, width = 0, height = 0;
    std::set<std::string> styles;
    std::set<std::string> extendedStyles;

    bool Has(std::string_view style) const { return styles.count(std::string(style)) != 0; }
    bool IsButton() const {
        return kind == ControlKind::DefPushButton || kind == ControlKind::PushButton;
    }
};

// A control's styles as the bits a provider sees (ZmControlStyle of runtime/HostServices.h:
// the control styles in the order above, then the extended RIGHT), and back.
std::uint32_t StyleBits(const DialogControl& control);
void SetStyleBits(DialogControl& control, std::uint32_t bits);

class DialogTemplate {
public:
    // Reads a template; nullopt with `error` set ("line 4: unknown control kind ...") when the
    // text is not a valid template.
    static std::optional<DialogTemplate> Parse(std::string_view text, std::string* error = nullptr);
    static std::optional<DialogTemplate> Parse(std::span<const std::byte> bytes,
                                               std::string* error = nullptr);
    // The DIALOG resource of the module this code is built into.
    static std::optional<DialogTemplate> FromResource(int id, std::string* error = nullptr);

    std::string caption;
    int x = 0, y = 0, width = 0, height = 0;
    std::set<std::string> styles;
    int fontPoints = 0;
    int fontWeight = 0;
    bool fontItalic = false;
    int fontCharSet = 0;
    std::string fontFace;
    std::vector<DialogControl> controls;

    // The control with this id (the first, for -1), or null.
    const DialogControl* Find(int id) const;
};

// Largest template text accepted.
inline constexpr std::size_t kMaxDialogTemplateBytes = 64 * 1024;
inline constexpr std::size_t kMaxDialogControls = 255;

}  // namespace platform
