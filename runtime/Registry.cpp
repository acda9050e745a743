// The class registry: an in-memory key tree, its REGEDIT4 text form and the locked, atomic
// file updates.
#include "runtime/Registry.h"

#include "runtime/Result.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace com::registry {

namespace {

// Keeps a tree of named keys and string values in one text file. Reads go through CurrentTree,
// which hands out a shared, read-only parsed copy and parses again when the file's identity has
// changed. Writes go through Edit, which takes a lock file, loads the file afresh, runs the
// caller's change on that private tree and replaces the file by rename if the change returns S_OK.
// Serialize writes the text form that Parse reads back. Fail keeps each message in a per-thread
// string, which LastErrorMessage returns.
constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kRoot = "HKEY_CLASSES_ROOT";
// Key names and nesting are bounded as the component model's registry bounds them, so no file
// can make a reader recurse without limit.
constexpr std::size_t kMaxKeyNameBytes = 255;
// Counts the parts of a path, so it also bounds the recursion of SerializeKey and of copying a Key
// for trees built from checked paths.
constexpr std::size_t kMaxKeyDepth = 512;
// A registry file larger than this is refused rather than read into memory.
constexpr std::uint64_t kMaxFileBytes = 64ull << 20;

// One string per thread, so a failure on one thread cannot replace the text another is about to
// read.
thread_local std::string t_lastError;

// The copy to out has to come first, because the next step moves the string away.
HRESULT Fail(HRESULT hr, std::string message, std::string* out = nullptr) {
    if (out) *out = message;
    t_lastError = std::move(message);
    return hr;
}
HRESULT Succeed() {
    t_lastError.clear();
    return S_OK;
}

char Lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsControl(char c) noexcept {
    // Without the cast, bytes from 0x80 up could be negative where char is signed and would count
    // as control characters; UTF-8 names rely on passing here.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
}

// Splits off the first part of a '\'-separated path.
std::string_view FirstPart(std::string_view path, std::string_view* rest) noexcept {
    // "A\B\C" gives "A" and leaves "B\C". A path without a separator is returned whole and leaves
    // an empty rest, which ends the callers' loops.
    const std::size_t cut = path.find('\\');
    if (cut == std::string_view::npos) {
        *rest = {};
        return path;
    }
    *rest = path.substr(cut + 1);
    return path.substr(0, cut);
}

bool IsValidKeyName(std::string_view name) noexcept {
    if (name.empty() || name.size() > kMaxKeyNameBytes) return false;
    for (char c : name)
        if (c == '\\' || IsControl(c)) return false;
    return true;
}

}  // namespace

// Orders names without regard to ASCII case, so "CLSID" and "clsid" are the same entry and the
// spelling stored first is kept. Comparing as unsigned bytes makes the order, and with it the
// order in the file, independent of whether char is signed.
bool Key::Less::operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char x = Lower(a[i]), y = Lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    // With equal beginnings the shorter name comes first: "ab" sorts before "ABC".
    return a.size() < b.size();
}

// Subkeys are held by unique pointers, so each one is copied in turn, down the whole subtree.
Key::Key(const Key& other) : defaultValue(other.defaultValue), values_(other.values_) {
    for (const auto& [name, key] : other.subkeys_)
        subkeys_.emplace(name, std::make_unique<Key>(*key));
}

Key& Key::operator=(const Key& other) {
    // The full copy is built before anything is replaced, so running out of memory leaves this key
    // unchanged, and other may even lie below this key.
    if (this != &other) *this = Key(other);
    return *this;
}

// Walks down one part at a time without creating anything. An empty path finds this key itself.
const Key* Key::Find(std::string_view path) const noexcept {
    const Key* k = this;
    while (!path.empty()) {
        std::string_view rest;
        const std::string_view part = FirstPart(path, &rest);
        const auto it = k->subkeys_.find(part);
        if (it == k->subkeys_.end()) return nullptr;
        k = it->second.get();
        path = rest;
    }
    return k;
}

Key* Key::Find(std::string_view path) noexcept {
    return const_cast<Key*>(static_cast<const Key*>(this)->Find(path));
}

// Like Find, but adds each missing level on the way down. Existing keys are returned as they are,
// with their values intact. The path is not checked here; the Tree methods and Parse do that
// first.
Key& Key::Create(std::string_view path) {
    Key* k = this;
    while (!path.empty()) {
        std::string_view rest;
        const std::string_view part = FirstPart(path, &rest);
        auto it = k->subkeys_.find(part);
        if (it == k->subkeys_.end())
            it = k->subkeys_.emplace(std::string(part), std::make_unique<Key>()).first;
        k = it->second.get();
        path = rest;
    }
    return *k;
}

bool Key::DeleteTree(std::string_view path) noexcept {
    const std::size_t cut = path.rfind('\\');
    // Splits at the last separator, since the entry has to be erased from its parent: for "A\B\C"
    // the parent is "A\B" and the leaf "C". Erasing the entry frees everything below it.
    Key* parent = cut == std::string_view::npos ? this : Find(path.substr(0, cut));
    if (!parent) return false;
    const std::string_view leaf = cut == std::string_view::npos ? path : path.substr(cut + 1);
    const auto it = parent->subkeys_.find(leaf);
    if (it == parent->subkeys_.end()) return false;
    parent->subkeys_.erase(it);
    return true;
}

const std::string* Key::Value(std::string_view name) const noexcept {
    // The empty name stands for the default value, which is stored apart from the named ones;
    // SetValue and DeleteValue follow the same rule.
    if (name.empty()) return defaultValue ? &*defaultValue : nullptr;
    const auto it = values_.find(name);
    return it == values_.end() ? nullptr : &it->second;
}

void Key::SetValue(std::string_view name, std::string value) {
    if (name.empty()) {
        defaultValue = std::move(value);
        return;
    }
    const auto it = values_.find(name);
    if (it != values_.end())
        it->second = std::move(value);
    else
        values_.emplace(std::string(name), std::move(value));
}

bool Key::DeleteValue(std::string_view name) noexcept {
    if (name.empty()) {
        const bool had = defaultValue.has_value();
        defaultValue.reset();
        return had;
    }
    const auto it = values_.find(name);
    if (it == values_.end()) return false;
    values_.erase(it);
    return true;
}

std::vector<std::string> Key::SubkeyNames() const {
    std::vector<std::string> names;
    for (const auto& [name, key] : subkeys_) names.push_back(name);
    return names;
}

std::vector<std::string> Key::ValueNames() const {
    std::vector<std::string> names;
    for (const auto& [name, value] : values_) names.push_back(name);
    return names;
}

// Gives the spelling under which a direct subkey was created, whatever the case of the name asked
// for, or an empty string if there is none.
std::string Key::StoredName(std::string_view name) const {
    const auto it = subkeys_.find(name);
    return it == subkeys_.end() ? std::string() : it->first;
}

// ---- paths ----------------------------------------------------------------------------------

bool IsValidKeyPath(std::string_view path) noexcept {
    if (path.empty()) return false;
    for (std::size_t depth = 1;; ++depth) {
        const std::size_t cut = path.find('\\');
        // Without a separator, substr takes the whole remainder, so the last part is checked too.
        // Empty parts fail, which rules out leading, trailing and doubled backslashes.
        if (depth > kMaxKeyDepth || !IsValidKeyName(path.substr(0, cut))) return false;
        if (cut == std::string_view::npos) return true;
        path = path.substr(cut + 1);
    }
}

namespace {
bool HasNul(std::string_view s) noexcept { return s.find('\0') != std::string_view::npos; }

HRESULT CheckPath(std::string_view path) {
    if (!IsValidKeyPath(path))
        return Fail(E_INVALIDARG, "invalid registry key path \"" + std::string(path) + "\"");
    return S_OK;
}
HRESULT Missing(std::string_view path, std::string_view name = {}, bool value = false) {
    std::string m = value ? "no value \"" + std::string(name) + "\" under key " : "no key ";
    return Fail(REGDB_E_KEYMISSING, m + std::string(path));
}
}  // namespace

HRESULT Tree::GetValue(std::string_view path, std::string_view name, std::string* out) const {
    if (!out) return E_POINTER;
    const Key* k = root.Find(path);
    // The root itself is not reachable by an empty path; that is reported as a missing key, here
    // and in the delete methods.
    if (!k || path.empty()) return Missing(path);
    const std::string* v = k->Value(name);
    if (!v) return Missing(path, name, true);
    *out = *v;
    return S_OK;
}

HRESULT Tree::SetValue(std::string_view path, std::string_view name, std::string value) {
    // Path and contents are checked before Create runs, so a refused call does not leave an empty
    // key behind. A valid path that does not exist yet is created.
    RETURN_IF_FAILED(CheckPath(path));
    if (HasNul(name) || HasNul(value))
        return Fail(E_INVALIDARG, "a registry value cannot hold NUL");
    root.Create(path).SetValue(name, std::move(value));
    return S_OK;
}

HRESULT Tree::CreateKey(std::string_view path) {
    RETURN_IF_FAILED(CheckPath(path));
    root.Create(path);
    return S_OK;
}

HRESULT Tree::DeleteValue(std::string_view path, std::string_view name) {
    Key* k = path.empty() ? nullptr : root.Find(path);
    if (!k) return Missing(path);
    if (!k->DeleteValue(name)) return Missing(path, name, true);
    return S_OK;
}

HRESULT Tree::DeleteKeyTree(std::string_view path) {
    if (path.empty() || !root.DeleteTree(path)) return Missing(path);
    return S_OK;
}

// Refuses a key with subkeys, where DeleteKeyTree would remove them too. Values do not count: they
// go with the key.
HRESULT Tree::DeleteKeyIfLeaf(std::string_view path) {
    const Key* k = path.empty() ? nullptr : root.Find(path);
    if (!k) return Missing(path);
    if (k->HasSubkeys()) return Fail(E_ACCESSDENIED, "key " + std::string(path) + " has subkeys");
    root.DeleteTree(path);
    return S_OK;
}

// ---- REGEDIT4 text --------------------------------------------------------------------------

namespace {

// Line breaks are escaped because Parse works line by line, and backslashes because they begin an
// escape. C:\x is written as "C:\\x". ReadQuoted undoes exactly these four escapes.
void AppendQuoted(std::string& out, std::string_view s) {
    out += '"';
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    out += '"';
}

void SerializeKey(std::string& out, const Key& key, const std::string& path) {
    // The root gets a section only when it holds values; any other key gets one even when empty,
    // or it would be lost on the next load.
    if (!path.empty() || key.defaultValue || !key.ValueNames().empty()) {
        out += '[';
        out += kRoot;
        // Key names are written without escapes. This works because valid names hold no control
        // characters, and Parse takes everything up to the closing bracket at the end of the line.
        if (!path.empty()) out += '\\' + path;
        out += "]\n";
        if (key.defaultValue) {
            out += '@';
            out += '=';
            AppendQuoted(out, *key.defaultValue);
            out += '\n';
        }
        for (const std::string& name : key.ValueNames()) {
            AppendQuoted(out, name);
            out += '=';
            AppendQuoted(out, *key.Value(name));
            out += '\n';
        }
        out += '\n';
    }
    for (const std::string& name : key.SubkeyNames())
        SerializeKey(out, *key.Find(name), path.empty() ? name : path + '\\' + name);
}

// Reads a quoted string starting at text[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(std::string_view text, std::size_t& pos, std::string* out, std::string* why) {
    out->clear();
    ++pos;
    while (pos < text.size()) {
        const char c = text[pos++];
        if (c == '"') return true;
        if (c != '\\') {
            *out += c;
            continue;
        }
        // A backslash as the very last character has nothing to escape, so the string counts as
        // unterminated.
        if (pos >= text.size()) break;
        const char e = text[pos++];
        switch (e) {
            case '\\': *out += '\\'; break;
            case '"': *out += '"'; break;
            case 'n': *out += '\n'; break;
            case 'r': *out += '\r'; break;
            default: *why = std::string("unknown escape \\") + e; return false;
        }
    }
    *why = "unterminated string";
    return false;
}

// Removing '\r' as well lets files with CRLF line ends parse.
std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}
std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    return s;
}

}  // namespace

std::string Serialize(const Tree& tree) {
    std::string out(kHeader);
    out += "\n\n";
    SerializeKey(out, tree.root, {});
    return out;
}

HRESULT Parse(std::string_view text, Tree* out, std::string* message, std::string_view fileName) {
    if (!out) return E_POINTER;
    // Builds into a local tree, so a failed parse leaves the caller's tree as it was.
    Tree tree;
    Key* current = nullptr;
    bool sawHeader = false;
    std::size_t lineNo = 0;
    // Skips a UTF-8 byte order mark, which would otherwise make the header comparison fail.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    auto bad = [&](const std::string& why) {
        return Fail(REGISTRY_E_CORRUPT,
                    std::string(fileName) + ":" + std::to_string(lineNo) + ": " + why, message);
    };
    while (!text.empty()) {
        // Blank lines and comments are counted too, so the number in a message matches the line in
        // the file.
        ++lineNo;
        const std::size_t eol = text.find('\n');
        std::string_view line = TrimRight(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        line = TrimLeft(line);
        if (line.empty() || line.front() == ';') continue;
        if (!sawHeader) {
            if (line != kHeader) return bad("expected the REGEDIT4 header");
            sawHeader = true;
            continue;
        }
        if (line.front() == '[') {
            // A lone '[' also fails here, so the line has at least two characters when both
            // brackets are cut off.
            if (line.back() != ']') return bad("key line does not end with ']'");
            const std::string_view name = line.substr(1, line.size() - 2);
            if (name.substr(0, kRoot.size()) != kRoot) return bad("key outside HKEY_CLASSES_ROOT");
            std::string_view path = name.substr(kRoot.size());
            if (path.empty()) {
                current = &tree.root;
                continue;
            }
            // The prefix test alone would let HKEY_CLASSES_ROOTX through; the name must be
            // followed by a separator.
            if (path.front() != '\\') return bad("key outside HKEY_CLASSES_ROOT");
            path.remove_prefix(1);
            if (!IsValidKeyPath(path)) return bad("invalid key path");
            // A section that appears twice continues the same key. The pointer stays valid while
            // further keys are added, because every key is allocated on its own.
            current = &tree.root.Create(path);
            continue;
        }
        if (!current) return bad("value before any key");
        std::string name, value, why;
        std::size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else if (line.front() == '"') {
            if (!ReadQuoted(line, pos, &name, &why)) return bad(why);
            // An empty name would mean the default value, which is written as @ instead.
            if (name.empty()) return bad("empty value name");
        } else {
            return bad("expected a key, a value or a comment");
        }
        if (pos >= line.size() || line[pos] != '=') return bad("expected '=' after the value name");
        ++pos;
        if (pos >= line.size() || line[pos] != '"') return bad("only string values are supported");
        if (!ReadQuoted(line, pos, &value, &why)) return bad(why);
        // The end of the line was trimmed earlier, so blanks are fine here but a trailing comment
        // is not.
        if (pos != line.size()) return bad("text after the value");
        // If a name occurs twice in a key, the later line wins.
        current->SetValue(name, std::move(value));
    }
    *out = std::move(tree);
    return S_OK;
}

// ---- the file -------------------------------------------------------------------------------

std::string RegistryPath() {
    // The first variable that is set and not empty decides; an empty one counts as unset. Without
    // a home directory the path starts at the current directory.
    if (const char* p = std::getenv("ZORVAN_REGISTRY"); p && *p) return p;
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x)
        return std::string(x) + "/zorvan/registry.reg";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/zorvan/registry.reg";
}

namespace {

// Owns one descriptor and closes it on every way out. Copying is disabled because two owners would
// close the same number twice; a negative value from a failed open is left alone.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Must run before another system call can change errno.
std::string ErrnoText() { return std::strerror(errno); }

// Reads an open file whole.
HRESULT ReadFd(int fd, const std::string& path, std::string* text, std::string* message) {
    text->clear();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Fail(REGDB_E_READREGDB, path + ": " + ErrnoText(), message);
    // Other file kinds, such as directories or pipes, have no dependable size and may block or
    // never end.
    if (!S_ISREG(st.st_mode))
        return Fail(REGDB_E_READREGDB, path + ": not a regular file", message);
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes)
        return Fail(REGDB_E_READREGDB, path + ": registry file is too large", message);
    text->reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    while (true) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(REGDB_E_READREGDB, path + ": " + ErrnoText(), message);
        }
        if (n == 0) break;
        // Checked again while reading, since the file can grow after its size was taken.
        if (text->size() + static_cast<std::size_t>(n) > kMaxFileBytes)
            return Fail(REGDB_E_READREGDB, path + ": registry file is too large", message);
        text->append(buf, static_cast<std::size_t>(n));
    }
    return S_OK;
}

HRESULT LoadFile(const std::string& path, Tree* out, std::string* message) {
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        // A missing file is an empty registry, so the first edit can create it. Any other error is
        // reported; treating it as empty would let the edit overwrite existing content.
        if (errno != ENOENT) return Fail(REGDB_E_READREGDB, path + ": " + ErrnoText(), message);
        *out = Tree{};
        return S_OK;
    }
    std::string text;
    RETURN_IF_FAILED(ReadFd(f.fd, path, &text, message));
    return Parse(text, out, message, path);
}

// Parsed copies of the file, reused while the file stays the same (a writer always replaces
// it by rename, so a changed file has a new inode or time).
struct Snapshot {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{};
    std::string path;
    // Null until the first successful parse. Readers hold their own reference, so storing a newer
    // snapshot does not pull the tree away from them.
    std::shared_ptr<const Tree> tree;
};
// Guards g_snapshot only and is not held while the file is read and parsed. Two threads may
// therefore parse the same file at once; the later one's snapshot stays.
std::mutex g_snapshotLock;
Snapshot g_snapshot;

// Looks at the file's identity first and reuses the cached tree if path, device, inode, size and
// time all match. The tree is shared between threads and must not be changed.
HRESULT CurrentTree(std::shared_ptr<const Tree>* out, std::string* message) {
    const std::string path = RegistryPath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            *out = std::make_shared<const Tree>();
            return S_OK;
        }
        return Fail(REGDB_E_READREGDB, path + ": " + ErrnoText(), message);
    }
    {
        std::lock_guard guard(g_snapshotLock);
        const Snapshot& s = g_snapshot;
        if (s.tree && s.path == path && s.dev == st.st_dev && s.ino == st.st_ino &&
            s.size == st.st_size && s.mtime.tv_sec == st.st_mtim.tv_sec &&
            s.mtime.tv_nsec == st.st_mtim.tv_nsec) {
            *out = s.tree;
            return S_OK;
        }
    }
    // Stat and read are not one step: the identity recorded is the one of the file read.
    Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (f.fd < 0) {
        if (errno == ENOENT) {
            *out = std::make_shared<const Tree>();
            return S_OK;
        }
        return Fail(REGDB_E_READREGDB, path + ": " + ErrnoText(), message);
    }
    // Replaces the earlier stat result, since the file may have been swapped between the two
    // calls. Storing the old identity with the new content would tie the cache to the wrong file.
    if (::fstat(f.fd, &st) != 0) return Fail(REGDB_E_READREGDB, path + ": " + ErrnoText(), message);
    std::string text;
    RETURN_IF_FAILED(ReadFd(f.fd, path, &text, message));
    auto tree = std::make_shared<Tree>();
    const HRESULT hr = Parse(text, tree.get(), message, path);
    // A file that does not parse leaves the previous snapshot in place; it no longer matches the
    // file's identity, so the next call reads again.
    if (FAILED(hr)) return hr;
    std::lock_guard guard(g_snapshotLock);
    g_snapshot = Snapshot{st.st_dev, st.st_ino, st.st_size, st.st_mtim, path, tree};
    *out = std::move(tree);
    return S_OK;
}

HRESULT MakeParentDirs(const std::string& path, std::string* message) {
    // Starts at 1 to skip the root slash. For "/a/b/r.reg" it makes "/a" and then "/a/b"; the last
    // part is the file and is not created. A directory that exists already is no error.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string dir = path.substr(0, i);
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            return Fail(REGDB_E_WRITEREGDB, dir + ": " + ErrnoText(), message);
    }
    return S_OK;
}

// "r.reg" gives ".", "/r.reg" gives "/" and "/a/r.reg" gives "/a".
std::string DirOf(const std::string& path) {
    const std::size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? "/" : path.substr(0, cut);
}

HRESULT WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return REGDB_E_WRITEREGDB;
        }
        // write may take only part of the data, so the loop goes on with what is left.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return S_OK;
}

// Together with the process id in the file name, it keeps temporary names apart between threads
// and processes.
std::atomic<unsigned> g_tempCounter{0};

HRESULT ReplaceFile(const std::string& path, const std::string& text, std::string* message) {
    // The temporary file sits beside the target because rename is atomic only within one file
    // system. Readers thus open either the old file or the complete new one.
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + "." +
                             std::to_string(g_tempCounter.fetch_add(1));
    Fd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (f.fd < 0) return Fail(REGDB_E_WRITEREGDB, temp + ": " + ErrnoText(), message);
    // The data is flushed before the rename; otherwise a crash could leave the final name on a
    // file whose content never reached the disk.
    if (WriteAll(f.fd, text) != S_OK || ::fsync(f.fd) != 0) {
        // The text is taken before unlink, which may change errno.
        const std::string why = temp + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return Fail(REGDB_E_WRITEREGDB, why, message);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const std::string why = path + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return Fail(REGDB_E_WRITEREGDB, why, message);
    }
    // Make the rename itself durable.
    Fd dir(::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result is ignored because the new file is already in place by now.
    if (dir.fd >= 0) ::fsync(dir.fd);
    return S_OK;
}

}  // namespace

HRESULT Load(Tree* out, std::string* message) {
    if (!out) return E_POINTER;
    std::shared_ptr<const Tree> tree;
    // The caller gets a deep copy and may change it without touching the cached tree or the file.
    RETURN_IF_FAILED(CurrentTree(&tree, message));
    *out = *tree;
    return Succeed();
}

namespace {
// Set while this thread runs an edit's change: a nested edit would wait for its own lock.
thread_local bool t_inEdit = false;
}  // namespace

HRESULT Edit(const std::function<HRESULT(Tree&)>& change, std::string* message) {
    if (t_inEdit)
        return Fail(E_UNEXPECTED, "registry edit started inside another edit's change", message);
    const std::string path = RegistryPath();
    RETURN_IF_FAILED(MakeParentDirs(path, message));
    // The lock is a separate file because the registry file is replaced by each edit: a lock on it
    // would stay with the old inode, and the next writer would lock the new one without waiting.
    const std::string lockPath = path + ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.fd < 0) return Fail(REGDB_E_WRITEREGDB, lockPath + ": " + ErrnoText(), message);
    // Waits until no other edit holds the lock. It is held until the descriptor closes on return,
    // so it covers the load, the change and the replacement.
    while (::flock(lock.fd, LOCK_EX) != 0) {
        if (errno != EINTR) return Fail(REGDB_E_WRITEREGDB, lockPath + ": " + ErrnoText(), message);
    }
    // Loading only after the lock is taken keeps another writer's finished changes; the cached
    // snapshot might be older.
    Tree tree;
    // Under the lock the file is read afresh; one that does not parse stops the write here.
    RETURN_IF_FAILED(LoadFile(path, &tree, message));
    HRESULT hr = S_OK;
    t_inEdit = true;
    // Exceptions are caught here so that the flag below is reset in each case; left set, it would
    // refuse every later edit on this thread.
    try {
        hr = change(tree);
    } catch (const std::bad_alloc&) {
        hr = Fail(E_OUTOFMEMORY, "out of memory while changing the registry", message);
    } catch (...) {
        hr = Fail(E_FAIL, "registry change failed", message);
    }
    t_inEdit = false;
    // Any result other than S_OK drops the tree unwritten, including other success codes. A change
    // can return S_FALSE to leave the file as it is.
    if (hr != S_OK) {
        // Tree methods record their text only in the thread's last error, so it is passed on
        // unless a more specific message is already there.
        if (message && message->empty()) *message = t_lastError;
        return hr;
    }
    RETURN_IF_FAILED(ReplaceFile(path, Serialize(tree), message));
    return Succeed();
}

HRESULT GetValue(std::string_view path, std::string_view name, std::string* out) {
    if (!out) return E_POINTER;
    std::shared_ptr<const Tree> tree;
    // No message is passed, but the text can still be read through LastErrorMessage.
    RETURN_IF_FAILED(CurrentTree(&tree, nullptr));
    RETURN_IF_FAILED(tree->GetValue(path, name, out));
    return Succeed();
}

bool KeyExists(std::string_view path) {
    std::shared_ptr<const Tree> tree;
    // An unreadable or corrupt registry also answers false, so false does not prove that the key
    // is absent.
    if (FAILED(CurrentTree(&tree, nullptr))) return false;
    return !path.empty() && tree->KeyExists(path);
}

// Like the three functions below, this runs a complete edit with its own lock, load and file
// replacement. Several related changes belong in one Edit, which also writes them together. Called
// from inside a change, it fails with E_UNEXPECTED.
HRESULT SetValue(std::string_view path, std::string_view name, std::string_view value) {
    return Edit([&](Tree& t) { return t.SetValue(path, name, std::string(value)); });
}
HRESULT CreateKey(std::string_view path) {
    return Edit([&](Tree& t) { return t.CreateKey(path); });
}
HRESULT DeleteValue(std::string_view path, std::string_view name) {
    return Edit([&](Tree& t) { return t.DeleteValue(path, name); });
}
HRESULT DeleteKeyTree(std::string_view path) {
    return Edit([&](Tree& t) { return t.DeleteKeyTree(path); });
}

// Returns a reference to the calling thread's string, so the text changes with later registry
// calls on that thread; copy it to keep it.
const std::string& LastErrorMessage() noexcept { return t_lastError; }

std::string GuidText(const GUID& g) {
    // The text takes 38 characters and the closing NUL one more, so it fits.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

bool ParseGuidText(std::string_view s, GUID* out) noexcept {
    // The fixed length of 38 is what keeps every index below within the text.
    if (!out || s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Digit positions of "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    std::uint8_t bytes[16];
    std::size_t pos = 1;
    for (int i = 0; i < 16; ++i) {
        // These are the positions of the four dashes. The first four bytes take positions 1 to 8,
        // so the next one starts at 9, where a dash has to be skipped first.
        if (pos == 9 || pos == 14 || pos == 19 || pos == 24) {
            if (s[pos] != '-') return false;
            ++pos;
        }
        const int hi = hex(s[pos]), lo = hex(s[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        // "AB" gives 10 * 16 + 11 = 171.
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
        pos += 2;
    }
    if (pos != 37) return false;
    // The numbers are put together from the digits in reading order, so the result does not depend
    // on the machine's byte order: "12AB" in the second group gives 0x12AB. The caller's GUID is
    // written only from here on, after all digits have passed.
    out->Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                 (std::uint32_t{bytes[2]} << 8) | bytes[3];
    out->Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    out->Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) out->Data4[i] = bytes[8 + i];
    return true;
}

}  // namespace com::registry
