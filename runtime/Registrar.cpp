// The registrar: tokenises a registration script, parses it into a key tree, then applies the
// tree to the registry in one edit.
#include "runtime/Registrar.h"

#include <optional>

#include "runtime/Registry.h"
#include "runtime/Result.h"

namespace com {

namespace {

namespace reg = com::registry;

// Turns a script into registry changes in three passes: Tokenise splits the text, Parser builds
// Node trees with the replacements filled in, and Register or Unregister walks those trees. Both
// entry points share the parse and the walk but differ in their target: ApplyRegistrationScript
// changes a tree the caller holds, while RunRegistrationScript works inside reg::Edit, which
// writes only on success. The parse must finish before a walk begins, so a syntax error changes
// nothing. Parse errors travel as a ScriptError with a line number, walk errors as an HRESULT with
// the text kept by the registry.
enum class Tok { Word, Quoted, Open, Close, Equals, End };

struct Token {
    Tok kind = Tok::End;
    std::string text;
    // The line the token starts on, counted from 1; a quoted string may run over several lines.
    int line = 0;
};

bool IsSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Folds only ASCII letters and ignores the locale; other bytes must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

struct ScriptError {
    int line;
    std::string what;
};

// Splits the script into tokens; false with *error on an unterminated string.
bool Tokenise(std::string_view s, std::vector<Token>* out, ScriptError* error) {
    int line = 1;
    std::size_t i = 0;
    while (true) {
        while (i < s.size() && IsSpace(s[i])) {
            if (s[i] == '\n') ++line;
            ++i;
        }
        if (i >= s.size()) break;
        Token t;
        t.line = line;
        if (s[i] == '\'') {
            t.kind = Tok::Quoted;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == '\'') {
                    // A doubled quote stands for one quote and does not end the string: 'it''s'
                    // gives it's.
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        t.text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                if (s[i] == '\n') ++line;
                t.text += s[i++];
            }
            if (!closed) {
                *error = {t.line, "unterminated string"};
                return false;
            }
        } else {
            // A bare word ends at white space or at a quote, but not at a brace or an equals sign.
            const std::size_t start = i;
            while (i < s.size() && !IsSpace(s[i]) && s[i] != '\'') ++i;
            t.text = std::string(s.substr(start, i - start));
            // The whole word is compared, so {clsid} stays a Word and only a brace standing alone
            // opens or closes a block. A quoted '{' does not come through here and stays Quoted.
            t.kind = t.text == "{"   ? Tok::Open
                     : t.text == "}" ? Tok::Close
                     : t.text == "=" ? Tok::Equals
                                     : Tok::Word;
        }
        out->push_back(std::move(t));
    }
    // The closing End token lets the parser look at the current token without a bounds check, and
    // carries the last line for "unexpected end" messages.
    Token end;
    end.line = line;
    out->push_back(end);
    return true;
}

enum class Flag { None, NoRemove, ForceRemove, Delete };

// One key of the script. The name may hold several parts joined by backslashes, since it is
// checked as a path. An empty optional in value means the default value is left alone, which
// differs from setting it to an empty string.
struct Node {
    std::string name;
    Flag flag = Flag::None;
    std::optional<std::string> value;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<Node> children;
};

// Recursive descent over the token list, with one token of lookahead. It keeps references to the
// tokens and replacements, so both must outlive it, and the list must end with an End token. The
// first error ends the parse; the position and depth are not restored after it.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, const Replacements& replacements)
        : tokens_(tokens), replacements_(replacements) {}

    // The whole script: one or more root blocks, whose children land in roots.
    bool ParseScript(std::vector<Node>* roots, ScriptError* error) {
        error_ = error;
        while (Peek().kind != Tok::End) {
            const Token& root = Next();
            if (root.kind != Tok::Word) return Fail(root, "expected a root key");
            if (!EqualsNoCase(root.text, "HKCR") && !EqualsNoCase(root.text, "HKEY_CLASSES_ROOT"))
                return Fail(root, "only HKCR keys can be registered, not " + root.text);
            if (!ParseBlock(roots, nullptr)) return false;
        }
        return true;
    }

private:
    const Token& Peek() const { return tokens_[pos_]; }
    // End is never stepped over, so reading on at the end of the script returns End again. The
    // reference points into the token list and stays valid while the position moves on.
    const Token& Next() {
        const Token& t = tokens_[pos_];
        if (t.kind != Tok::End) ++pos_;
        return t;
    }
    // Returns false in every case so that callers can report and leave in one statement.
    bool Fail(const Token& at, std::string what) {
        *error_ = {at.line,
                   at.kind == Tok::End ? "unexpected end of script: " + what : std::move(what)};
        return false;
    }

    // Replaces %NAME% inside a token's text.
    bool Expand(const Token& t, std::string* out) {
        out->clear();
        const std::string& s = t.text;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] != '%') {
                *out += s[i];
                continue;
            }
            // Takes the text up to the next percent sign as the name. With MODULE set to /a/b.so,
            // "%MODULE%,1" becomes "/a/b.so,1". Inserted text is not scanned again, so percent
            // signs inside a replacement stay as they are.
            const std::size_t close = s.find('%', i + 1);
            if (close == std::string::npos) return Fail(t, "unmatched '%' in " + s);
            const std::string_view name(s.data() + i + 1, close - i - 1);
            if (name.empty()) {
                *out += '%';
            } else {
                const std::string* value = nullptr;
                // The loop does not stop at a match, so the last of several entries with the same
                // name wins.
                for (const auto& [n, v] : replacements_)
                    if (EqualsNoCase(n, name)) value = &v;
                if (!value) return Fail(t, "unknown replacement %" + std::string(name) + "%");
                *out += *value;
            }
            i = close;
        }
        return true;
    }

    bool ParseName(std::string* out) {
        const Token& t = Next();
        if (t.kind != Tok::Word && t.kind != Tok::Quoted) return Fail(t, "expected a key name");
        if (!Expand(t, out)) return false;
        // The check follows the expansion because a replacement may bring in characters a key name
        // cannot hold. Backslashes pass as separators, so one name can create several levels.
        if (!reg::IsValidKeyPath(*out)) return Fail(t, "invalid key name '" + *out + "'");
        return true;
    }

    // "= s 'text'"
    bool ParseValue(std::string* out) {
        const Token& type = Next();
        if (type.kind != Tok::Word) return Fail(type, "expected a value type");
        if (type.text != "s")
            return Fail(type, "only string values (s) are supported, not " + type.text);
        const Token& text = Next();
        if (text.kind != Tok::Quoted) return Fail(text, "expected a quoted value");
        if (!Expand(text, out)) return false;
        if (out->find('\0') != std::string::npos) return Fail(text, "a value cannot hold NUL");
        return true;
    }

    // "{ (key | val)* }"; named values go to owner (null at the root, where none are allowed).
    bool ParseBlock(std::vector<Node>* children, Node* owner) {
        const Token& open = Next();
        if (open.kind != Tok::Open) return Fail(open, "expected '{'");
        // Deeper than any key path can go.
        if (++depth_ > kMaxBlockDepth) return Fail(open, "blocks nested too deeply");
        while (true) {
            const Token& t = Peek();
            if (t.kind == Tok::Close) {
                Next();
                // Only a properly closed block gives its level back; every other way out ends the
                // whole parse.
                --depth_;
                return true;
            }
            if (t.kind == Tok::End) return Fail(t, "missing '}'");
            // Only a bare word counts as the keyword, so a key that is itself called val has to be
            // quoted.
            if (t.kind == Tok::Word && EqualsNoCase(t.text, "val")) {
                Next();
                if (!owner) return Fail(t, "a named value needs a key");
                std::string name, value;
                const Token& nameTok = Next();
                if (nameTok.kind != Tok::Word && nameTok.kind != Tok::Quoted)
                    return Fail(nameTok, "expected a value name");
                if (!Expand(nameTok, &name)) return false;
                if (name.empty() || name.find('\0') != std::string::npos)
                    return Fail(nameTok, "invalid value name");
                const Token& eq = Next();
                if (eq.kind != Tok::Equals) return Fail(eq, "expected '=' after the value name");
                if (!ParseValue(&value)) return false;
                owner->values.emplace_back(std::move(name), std::move(value));
                continue;
            }
            Node node;
            if (t.kind == Tok::Word) {
                // Flags are recognised only as bare words, and the key name must follow. 'Delete'
                // in quotes is an ordinary key name.
                if (EqualsNoCase(t.text, "NoRemove"))
                    node.flag = Flag::NoRemove;
                else if (EqualsNoCase(t.text, "ForceRemove"))
                    node.flag = Flag::ForceRemove;
                else if (EqualsNoCase(t.text, "Delete"))
                    node.flag = Flag::Delete;
                if (node.flag != Flag::None) Next();
            }
            if (!ParseName(&node.name)) return false;
            if (Peek().kind == Tok::Equals) {
                Next();
                std::string value;
                if (!ParseValue(&value)) return false;
                node.value = std::move(value);
            }
            // The block fills the local node first; it is moved into the list only when complete,
            // so the owner pointer stays valid throughout the nested call.
            if (Peek().kind == Tok::Open && !ParseBlock(&node.children, &node)) return false;
            children->push_back(std::move(node));
        }
    }

    const std::vector<Token>& tokens_;
    const Replacements& replacements_;
    // Bounds the recursion here and also in Register and Unregister, which go down the same tree.
    static constexpr int kMaxBlockDepth = 512;
    std::size_t pos_ = 0;
    int depth_ = 0;
    ScriptError* error_ = nullptr;
};

std::string Join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + '\\' + name;
}

// Works from the top down: an old key is cleared first, then the key, its values and its children
// are created. The first failure stops the walk and leaves the earlier changes in the tree.
HRESULT Register(reg::Tree& tree, const std::string& parent, const Node& node) {
    const std::string path = Join(parent, node.name);
    if (node.flag == Flag::Delete || node.flag == Flag::ForceRemove) {
        // Deleting a missing key is an error in the tree, so the key is looked up first; a first
        // registration has nothing to remove.
        if (tree.KeyExists(path)) RETURN_IF_FAILED(tree.DeleteKeyTree(path));
        if (node.flag == Flag::Delete) return S_OK;
    }
    RETURN_IF_FAILED(tree.CreateKey(path));
    if (node.value) RETURN_IF_FAILED(tree.SetValue(path, "", *node.value));
    for (const auto& [name, value] : node.values)
        RETURN_IF_FAILED(tree.SetValue(path, name, value));
    for (const Node& child : node.children) RETURN_IF_FAILED(Register(tree, path, child));
    return S_OK;
}

// Works from the bottom up, so that a key whose subkeys were all scripted has become a leaf by the
// time it is tested itself.
HRESULT Unregister(reg::Tree& tree, const std::string& parent, const Node& node) {
    const std::string path = Join(parent, node.name);
    // A Delete entry created nothing when registering, so there is nothing to undo.
    if (node.flag == Flag::Delete || !tree.KeyExists(path)) return S_OK;
    if (node.flag == Flag::ForceRemove) return tree.DeleteKeyTree(path);
    for (const Node& child : node.children) RETURN_IF_FAILED(Unregister(tree, path, child));
    // The result is dropped on purpose: a value that is already gone must not stop the rest of the
    // removal.
    for (const auto& [name, value] : node.values) tree.DeleteValue(path, name);
    // A kept key loses its scripted named values, but its default value stays.
    if (node.flag == Flag::NoRemove) return S_OK;
    // A key that still holds subkeys the script does not name belongs to someone else too.
    if (!tree.root.Find(path)->HasSubkeys()) RETURN_IF_FAILED(tree.DeleteKeyIfLeaf(path));
    return S_OK;
}

}  // namespace

namespace {

// Parses a whole script; a syntax error gives REGISTRAR_E_SYNTAX and "line N: ...".
HRESULT ParseScript(std::string_view script, const Replacements& replacements,
                    std::vector<Node>* roots, std::string* message) {
    // The parser refers to these tokens, so they live until it is done. It runs only if Tokenise
    // succeeded, because only then does the list end with End.
    std::vector<Token> tokens;
    ScriptError error{0, {}};
    if (!Tokenise(script, &tokens, &error) ||
        !Parser(tokens, replacements).ParseScript(roots, &error)) {
        if (message) *message = "line " + std::to_string(error.line) + ": " + error.what;
        return REGISTRAR_E_SYNTAX;
    }
    return S_OK;
}

// Roots are applied in script order and the first failure ends the run. Nothing is rolled back
// here; the caller keeps or drops the tree.
HRESULT ApplyRoots(reg::Tree& tree, const std::vector<Node>& roots, bool registering) {
    for (const Node& node : roots)
        RETURN_IF_FAILED(registering ? Register(tree, {}, node) : Unregister(tree, {}, node));
    return S_OK;
}

}  // namespace

HRESULT ApplyRegistrationScript(reg::Tree& tree, std::string_view script,
                                const Replacements& replacements, bool registering,
                                std::string* message) {
    // Exceptions are turned into result codes here, so callers see only an HRESULT.
    try {
        std::vector<Node> roots;
        RETURN_IF_FAILED(ParseScript(script, replacements, &roots, message));
        const HRESULT hr = ApplyRoots(tree, roots, registering);
        // The tree's methods return only a code; their text is in the thread's last error, which
        // is read before another registry call can replace it.
        if (FAILED(hr) && message) *message = reg::LastErrorMessage();
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT RunRegistrationScript(std::string_view script, const Replacements& replacements,
                              bool registering, std::string* message) {
    try {
        // The script is parsed whole before the registry is touched.
        std::vector<Node> roots;
        RETURN_IF_FAILED(ParseScript(script, replacements, &roots, message));
        // Starts empty because Edit fills in the thread's last error only when the message is
        // still empty.
        std::string regMessage;
        const HRESULT hr = reg::Edit(
            [&](reg::Tree& tree) { return ApplyRoots(tree, roots, registering); }, &regMessage);
        if (FAILED(hr) && message) *message = regMessage;
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

}  // namespace com
