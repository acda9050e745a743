// The class registry: HKEY_CLASSES_ROOT-style keys, each with a default value and named string
// values, kept in one REGEDIT4 text file. Readers parse the file; writers lock, re-read, change
// and atomically replace it, so a concurrent registration never leaves a torn file.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/Com.h"

namespace com::registry {

// The registry file does not parse; the file is left as it is and no write proceeds.
// (The value is the component model's "registry database is corrupt" code.)
constexpr HRESULT REGISTRY_E_CORRUPT = MakeHr(0x800703F1);
// A key or value that is not there: REGDB_E_KEYMISSING.
// A key path or name that cannot be stored (see IsValidKeyPath; NUL in a value): E_INVALIDARG.
// The file cannot be read, locked or written: REGDB_E_READREGDB / REGDB_E_WRITEREGDB.

// Key paths are relative to HKEY_CLASSES_ROOT, parts joined by '\': "CLSID\{...}\InprocServer32".
// Key and value names compare ASCII-case-insensitively and keep the case they were made with.
// The value name "" is the key's default value.

// One key of an in-memory copy of the registry.
class Key {
public:
    Key() = default;
    Key(const Key& other);  // deep copy
    Key& operator=(const Key& other);
    Key(Key&&) noexcept = default;
    Key& operator=(Key&&) noexcept = default;

    std::optional<std::string> defaultValue;

    const Key* Find(std::string_view path) const noexcept;
    Key* Find(std::string_view path) noexcept;
    // Opens the key at path, creating it and its parents as needed.
    Key& Create(std::string_view path);
    bool DeleteTree(std::string_view path) noexcept;  // false when absent

    // Named values ("" addresses the default value).
    const std::string* Value(std::string_view name) const noexcept;
    void SetValue(std::string_view name, std::string value);
    bool DeleteValue(std::string_view name) noexcept;

    std::vector<std::string> SubkeyNames() const;  // in stored order (case-insensitive sort)
    std::vector<std::string> ValueNames() const;   // named values only
    bool HasSubkeys() const noexcept { return !subkeys_.empty(); }

    // The stored name of the subkey with this name, or "" when absent.
    std::string StoredName(std::string_view name) const;

private:
    struct Less {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept;
    };
    // Each entry keeps the name as it was first written.
    std::map<std::string, std::unique_ptr<Key>, Less> subkeys_;
    std::map<std::string, std::string, Less> values_;
};

// A parsed copy of the whole registry.
class Tree {
public:
    Key root;

    // Path helpers over root; see Key for the rules.
    bool KeyExists(std::string_view path) const noexcept { return root.Find(path) != nullptr; }
    HRESULT GetValue(std::string_view path, std::string_view name, std::string* out) const;
    HRESULT SetValue(std::string_view path, std::string_view name, std::string value);
    HRESULT CreateKey(std::string_view path);
    HRESULT DeleteValue(std::string_view path, std::string_view name);
    // Removes the key with everything below it; REGDB_E_KEYMISSING when absent.
    HRESULT DeleteKeyTree(std::string_view path);
    // Removes the key only when it has no subkeys (its values go with it).
    HRESULT DeleteKeyIfLeaf(std::string_view path);
};

// Whether a path can be stored: 1 to 512 parts of 1 to 255 bytes, no control characters.
bool IsValidKeyPath(std::string_view path) noexcept;

// REGEDIT4 text of a tree, and its parser. A parse failure gives REGISTRY_E_CORRUPT and a
// message naming the line ("registry.reg:12: ...").
std::string Serialize(const Tree& tree);
HRESULT Parse(std::string_view text, Tree* out, std::string* message = nullptr,
              std::string_view fileName = "registry");

// The file in use: $ZORVAN_REGISTRY, else $XDG_DATA_HOME/zorvan/registry.reg, else
// ~/.local/share/zorvan/registry.reg. Read each time, so a test or host may change it.
std::string RegistryPath();

// Reads the whole registry; a missing file is an empty registry.
HRESULT Load(Tree* out, std::string* message = nullptr);

// One change under one exclusive lock: re-reads the file, runs change on the copy and, when it
// returns S_OK, writes the result (temp file, fsync, rename). Any other result leaves the file
// untouched and is returned. A file that does not parse is never overwritten. The change works
// on the tree it is given: an Edit (or SetValue, ...) started from inside it fails with
// E_UNEXPECTED instead of waiting for its own lock.
HRESULT Edit(const std::function<HRESULT(Tree&)>& change, std::string* message = nullptr);

// Single-call conveniences over Load and Edit.
HRESULT GetValue(std::string_view path, std::string_view name, std::string* out);
HRESULT SetValue(std::string_view path, std::string_view name, std::string_view value);
HRESULT CreateKey(std::string_view path);
HRESULT DeleteValue(std::string_view path, std::string_view name);
HRESULT DeleteKeyTree(std::string_view path);
bool KeyExists(std::string_view path);

// The message of the last failed call on this thread ("" after a success).
const std::string& LastErrorMessage() noexcept;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, as keys are written.
std::string GuidText(const GUID& guid);
bool ParseGuidText(std::string_view text, GUID* out) noexcept;

}  // namespace com::registry
