// Reading the text form of dialog templates.
#include "platform/ui/DialogTemplate.h"

#include <array>
#include <charconv>

#include "runtime/HostServices.h"
#include "runtime/Resources.h"

namespace platform {

namespace {

// Turns the text form of a dialog template into a DialogTemplate, and converts a control's style
// names to bits and back. Parse goes line by line: Tokenise cuts a line into tokens, Number and
// Known check them, and the first bad statement ends the parse with a message and no template.
// FromResource and the byte overload only supply text to that same parser. The table below serves
// twice: as the word list for CONTROL statements, and in StyleBits and SetStyleBits, where an
// entry's index is its bit number, so its order matters.
constexpr std::array<std::string_view, 9> kControlStyles = {
    "VISIBLE", "DISABLED", "TABSTOP", "GROUP", "BORDER", "AUTOHSCROLL", "LEFT", "CENTER", "RIGHT"};
// Kept apart from the control styles because the word RIGHT is in both: as a control style it is
// bit 8, as an extended style bit 9.
constexpr std::array<std::string_view, 1> kExtendedStyles = {"RIGHT"};
// This pins the constants for indexes 0, 5 and 8 and the extended bit 9. It does not read the
// table, so an entry that moves must move together with its constant.
static_assert(ZM_STYLE_VISIBLE == 1u << 0 && ZM_STYLE_AUTOHSCROLL == 1u << 5 &&
                  ZM_STYLE_RIGHT == 1u << 8 && ZM_STYLE_TEXT_LEFT_OF_BOX == 1u << 9,
              "a provider's style bits follow the order of the control styles");
constexpr std::array<std::string_view, 6> kDialogStyles = {"POPUP",      "CAPTION", "SYSMENU",
                                                           "MODALFRAME", "SETFONT", "VISIBLE"};

struct Kind {
    std::string_view name;
    ControlKind kind;
};
constexpr std::array<Kind, 5> kKinds = {
    Kind{"DEFPUSHBUTTON", ControlKind::DefPushButton}, Kind{"PUSHBUTTON", ControlKind::PushButton},
    Kind{"EDIT", ControlKind::Edit}, Kind{"STATIC", ControlKind::Static},
    Kind{"AUTOCHECKBOX", ControlKind::AutoCheckBox}};

// The comparison is exact and case matters: "visible" is not a known style.
template <std::size_t N>
bool Known(const std::array<std::string_view, N>& words, std::string_view w) {
    for (std::string_view k : words)
        if (k == w) return true;
    return false;
}

// Splits one line into words and quoted texts.
struct Token {
    std::string text;
    // Tells a text from a bare word with the same letters, so "RIGHT" in quotes is not taken for a
    // style, and lets an empty text "" count as a token.
    bool quoted = false;
};

// Appends to out, which the caller passes empty. CAPTION "a \"b\"" gives two tokens, the word
// CAPTION and the quoted text a "b". On failure error is set and the tokens found so far stay in
// out.
bool Tokenise(std::string_view line, std::vector<Token>& out, std::string& error) {
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        // A carriage return counts as a blank, so lines ending in CR LF read the same as those
        // ending in LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        Token t;
        if (c == '"') {
            t.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q == '\\') {
                    if (i >= line.size() || (line[i] != '"' && line[i] != '\\')) {
                        error = "bad escape in text";
                        return false;
                    }
                    t.text += line[i++];
                } else {
                    t.text += q;
                }
            }
            if (!closed) {
                error = "unterminated text";
                return false;
            }
        } else {
            // A word also ends at a quote, so STATIC"Title" gives two tokens. The first character
            // is neither blank nor quote here, so a bare word has at least one character.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
                   line[i] != '"')
                t.text += line[i++];
        }
        out.push_back(std::move(t));
    }
    return true;
}

// The whole token must be a decimal number within min and max: "12px" and "+5" fail, "-1" passes
// if min allows it. value may already hold an out-of-range number when this returns false, so
// callers must drop it.
bool Number(const Token& t, int min, int max, int& value) {
    if (t.quoted || t.text.empty()) return false;
    const char* first = t.text.data();
    const char* last = first + t.text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc{} && end == last && value >= min && value <= max;
}

constexpr int kMaxUnits = 32767;

}  // namespace

std::optional<DialogTemplate> DialogTemplate::Parse(std::span<const std::byte> bytes,
                                                    std::string* error) {
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 error);
}

// Statements may come in any order. A repeated CAPTION or FONT replaces the earlier one, STYLE
// adds to the set, and a second DIALOG is an error. Everything is gathered in a local template, so
// a failed parse hands out nothing half read.
std::optional<DialogTemplate> DialogTemplate::Parse(std::string_view text, std::string* error) {
    DialogTemplate t;
    std::string why;
    int lineNumber = 0;
    bool sawDialog = false;
    // Captures lineNumber by reference, so the message names the line being read when it is
    // called. Errors that belong to no single line are written without it.
    const auto fail = [&](const std::string& message) -> std::optional<DialogTemplate> {
        if (error) *error = "line " + std::to_string(lineNumber) + ": " + message;
        return std::nullopt;
    };
    if (text.size() > kMaxDialogTemplateBytes) {
        if (error) *error = "template too large";
        return std::nullopt;
    }
    // The texts are later given to providers as C strings, which a zero byte would cut short.
    if (text.find('\0') != std::string_view::npos) {
        if (error) *error = "template contains a zero byte";
        return std::nullopt;
    }

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        // The last line needs no newline. For "A\nB" its end becomes 3 and pos then 4, past the
        // size, which stops the loop.
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNumber;

        std::vector<Token> tokens;
        if (!Tokenise(line, tokens, why)) return fail(why);
        // The order of the tests matters: a quoted first token may be empty, and then has no
        // text[0].
        if (tokens.empty() || (!tokens[0].quoted && tokens[0].text[0] == '#')) continue;
        if (tokens[0].quoted) return fail("a statement starts with a keyword");
        const std::string& keyword = tokens[0].text;
        const std::size_t n = tokens.size();

        if (keyword == "DIALOG") {
            if (sawDialog) return fail("DIALOG given twice");
            // n counts the keyword too. The position may be negative, but width and height start
            // at 1.
            if (n != 5 || !Number(tokens[1], -kMaxUnits, kMaxUnits, t.x) ||
                !Number(tokens[2], -kMaxUnits, kMaxUnits, t.y) ||
                !Number(tokens[3], 1, kMaxUnits, t.width) ||
                !Number(tokens[4], 1, kMaxUnits, t.height))
                return fail("DIALOG takes x y width height");
            sawDialog = true;
        } else if (keyword == "CAPTION") {
            if (n != 2 || !tokens[1].quoted) return fail("CAPTION takes one text");
            t.caption = tokens[1].text;
        } else if (keyword == "STYLE") {
            for (std::size_t i = 1; i < n; ++i) {
                if (tokens[i].quoted || !Known(kDialogStyles, tokens[i].text))
                    return fail("unknown dialog style " + tokens[i].text);
                t.styles.insert(tokens[i].text);
            }
        } else if (keyword == "FONT") {
            // Read as a number first, since Number fills an int and the template keeps a bool.
            int italic = 0;
            if (n != 6 || !Number(tokens[1], 1, 72, t.fontPoints) ||
                !Number(tokens[2], 0, 1000, t.fontWeight) || !Number(tokens[3], 0, 1, italic) ||
                !Number(tokens[4], 0, 255, t.fontCharSet) || !tokens[5].quoted ||
                tokens[5].text.size() > 31)
                return fail("FONT takes points weight italic charset \"face\"");
            t.fontItalic = italic != 0;
            t.fontFace = tokens[5].text;
        } else if (keyword == "CONTROL") {
            if (t.controls.size() >= kMaxDialogControls) return fail("too many controls");
            DialogControl c;
            // Eight tokens are the keyword and seven required values; styles start at index 8.
            // Unlike the dialog, a control may have zero width or height.
            if (n < 8 || !Number(tokens[1], -1, 65535, c.id) || tokens[2].quoted ||
                !tokens[3].quoted || !Number(tokens[4], -kMaxUnits, kMaxUnits, c.x) ||
                !Number(tokens[5], -kMaxUnits, kMaxUnits, c.y) ||
                !Number(tokens[6], 0, kMaxUnits, c.width) ||
                !Number(tokens[7], 0, kMaxUnits, c.height))
                return fail("CONTROL takes id kind \"text\" x y width height [styles]");
            bool kindKnown = false;
            for (const Kind& k : kKinds)
                if (k.name == tokens[2].text) c.kind = k.kind, kindKnown = true;
            if (!kindKnown) return fail("unknown control kind " + tokens[2].text);
            c.text = tokens[3].text;
            // Words before EXSTYLE go to styles, words after it to extendedStyles: LEFT EXSTYLE
            // RIGHT gives {LEFT} and {RIGHT}. A second EXSTYLE is looked up as a style and
            // refused.
            bool extended = false;
            for (std::size_t i = 8; i < n; ++i) {
                const Token& w = tokens[i];
                if (!w.quoted && w.text == "EXSTYLE" && !extended) {
                    extended = true;
                    continue;
                }
                if (w.quoted ||
                    !(extended ? Known(kExtendedStyles, w.text) : Known(kControlStyles, w.text)))
                    return fail("unknown control style " + w.text);
                (extended ? c.extendedStyles : c.styles).insert(w.text);
            }
            // Only -1 may repeat. Any other id is unique in a parsed template, so Find has one
            // answer for it.
            if (c.id != -1)
                for (const DialogControl& other : t.controls)
                    if (other.id == c.id)
                        return fail("control id " + std::to_string(c.id) + " used twice");
            t.controls.push_back(std::move(c));
        } else {
            return fail("unknown statement " + keyword);
        }
    }
    if (!sawDialog) {
        if (error) *error = "no DIALOG statement";
        return std::nullopt;
    }
    return t;
}

std::optional<DialogTemplate> DialogTemplate::FromResource(int id, std::string* error) {
    const com::ResourceBytes bytes = com::FindResource(nullptr, com::kResDialog, id);
    if (!bytes.data()) {
        if (error) *error = "no dialog resource " + std::to_string(id);
        return std::nullopt;
    }
    return Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                 error);
}

// VISIBLE, TABSTOP and the extended RIGHT give 1 + 4 + 512 = 517.
std::uint32_t StyleBits(const DialogControl& control) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < kControlStyles.size(); ++i)
        if (control.Has(kControlStyles[i])) bits |= 1u << i;
    if (control.extendedStyles.count("RIGHT")) bits |= ZM_STYLE_TEXT_LEFT_OF_BOX;
    return bits;
}

// The inverse of StyleBits: 517 gives back VISIBLE, TABSTOP and the extended RIGHT. Both sets are
// replaced, and bits above 9 are ignored.
void SetStyleBits(DialogControl& control, std::uint32_t bits) {
    control.styles.clear();
    control.extendedStyles.clear();
    for (std::size_t i = 0; i < kControlStyles.size(); ++i)
        if (bits & (1u << i)) control.styles.insert(std::string(kControlStyles[i]));
    if (bits & ZM_STYLE_TEXT_LEFT_OF_BOX) control.extendedStyles.insert("RIGHT");
}

// The pointer goes into controls, so it lasts only until that vector changes.
const DialogControl* DialogTemplate::Find(int id) const {
    for (const DialogControl& c : controls)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace platform
