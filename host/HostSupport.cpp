// Shared helpers of the zmhost subcommands.
#include "host/HostSupport.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "runtime/Text.h"

namespace zmhost {

namespace fs = std::filesystem;

namespace {

// Succeeds only if the whole text is a number: "12a" stops at the "a" and fails, as do empty text,
// a leading space or plus sign and a value too large for int. *out may be written even on failure,
// so callers pass a local.
bool ParseInt(std::string_view text, int* out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// Zero until SetHostMainWindow is called. It is a plain variable without locking, so set it before
// other threads read it.
std::uint32_t g_mainWindow = 0;

// Temporary output files of this process, removed when a signal ends it (Ctrl-C during a
// render), so an interrupted output leaves nothing behind. Plain arrays and lock-free atomics:
// the handler may only make async-signal-safe calls. Renders on several threads (zmstudio's
// exports, the host's tests) take slots at once: a slot is claimed before its path is written
// and counts for the handler only once the path is complete.
constexpr int kMaxPendingFiles = 8;
// Includes the closing zero, so the longest path that can be tracked has 4095 bytes.
constexpr std::size_t kMaxPendingPath = 4096;
// A slot goes from free to filling to pending and back to free. kSlotFree must stay the zero
// value, because the static slot array starts out as zeros.
enum PendingSlot : int { kSlotFree, kSlotFilling, kSlotPending };
char g_pendingFiles[kMaxPendingFiles][kMaxPendingPath];
std::atomic<int> g_pendingSlots[kMaxPendingFiles];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

// The acquire load pairs with the release store in TrackPendingFile, so a pending slot has a
// complete path. Restoring the default action and raising the signal again lets the process end by
// that signal, as its parent expects.
extern "C" void RemovePendingOnSignal(int sig) {
    for (int i = 0; i < kMaxPendingFiles; ++i)
        if (g_pendingSlots[i].load(std::memory_order_acquire) == kSlotPending)
            ::unlink(g_pendingFiles[i]);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Returns the slot, or -1 when the path is too long or all eight slots are taken. The output still
// works then, but a signal will not remove its temporary file.
int TrackPendingFile(const std::string& path) {
    // A static initializer runs once even when several threads arrive together, so the handlers
    // are installed a single time, on first use.
    static const bool installed = [] {
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            action.sa_handler = RemovePendingOnSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(sig, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
    if (path.size() >= kMaxPendingPath) return -1;
    for (int i = 0; i < kMaxPendingFiles; ++i) {
        // Reset on every turn, since a failed exchange overwrites it with the value it found.
        int free = kSlotFree;
        if (g_pendingSlots[i].compare_exchange_strong(free, kSlotFilling,
                                                      std::memory_order_acquire)) {
            std::memcpy(g_pendingFiles[i], path.c_str(), path.size() + 1);
            g_pendingSlots[i].store(kSlotPending, std::memory_order_release);
            return i;
        }
    }
    return -1;
}

// Ignores -1, so callers need not ask whether a slot was obtained.
void UntrackPendingFile(int slot) {
    if (slot >= 0 && slot < kMaxPendingFiles)
        g_pendingSlots[slot].store(kSlotFree, std::memory_order_release);
}

}  // namespace

void ReportError(const char* command, const std::string& message) {
    std::fprintf(stderr, "zmhost %s: %s\n", command, message.c_str());
}

// Takes ownership: the text is converted first and the string then freed, so the caller must not
// use s again. Null gives an empty string.
std::string TakeString(BSTR s) {
    if (!s) return {};
    std::string text = com::Utf16ToUtf8(s);
    CoTaskMemFree(s);
    return text;
}

WideArg::WideArg(std::string_view text) {
    const std::u16string w = com::Utf8ToUtf16(text);
    s_ = SysAllocStringLen(w.data(), static_cast<unsigned>(w.size()));
}
WideArg::~WideArg() { SysFreeString(s_); }

bool ParseSize(std::string_view text, int* width, int* height) {
    // "640x480" splits at index 3. A second "x" stays in the height part, where ParseInt refuses
    // it.
    const std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    int w = 0, h = 0;
    if (!ParseInt(text.substr(0, x), &w) || !ParseInt(text.substr(x + 1), &h)) return false;
    if (w < 2 || h < 2 || w > 8192 || h > 8192) return false;
    *width = w;
    *height = h;
    return true;
}

bool ParseAudioFormat(std::string_view text, int* rate, int* channels, int* bits) {
    const std::size_t a = text.find(':');
    // Stays npos if there is no first colon. For "44100:2:16" a is 5 and b is 7, leaving "2"
    // between them; a third colon makes the last number fail.
    const std::size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    int r = 0, c = 0, s = 0;
    if (!ParseInt(text.substr(0, a), &r) || !ParseInt(text.substr(a + 1, b - a - 1), &c) ||
        !ParseInt(text.substr(b + 1), &s))
        return false;
    if (r < 8000 || r > 192000 || c < 1 || c > 8 || (s != 8 && s != 16 && s != 24 && s != 32))
        return false;
    *rate = r;
    *channels = c;
    *bits = s;
    return true;
}

bool ParseSeconds(std::string_view text, double* seconds, double min) {
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return false;
    // from_chars also reads "inf" and "nan", which isfinite turns away.
    if (!std::isfinite(v) || v < min || v > 1e7) return false;
    *seconds = v;
    return true;
}

bool ParseRange(std::string_view text, double* from, double* to) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    double a = 0, b = 0;
    if (!ParseSeconds(text.substr(0, colon), &a) || !ParseSeconds(text.substr(colon + 1), &b))
        return false;
    // Equal ends are refused as well, so "2:2" fails; *from and *to are then left as they were.
    if (!(a < b)) return false;
    *from = a;
    *to = b;
    return true;
}

// Checks the target, then makes the temporary at once, so a folder that cannot be written shows up
// before any long work.
bool PendingOutput::Create(const std::string& path, bool folder, std::string* error) {
    final_ = path;
    folder_ = folder;
    fs::path p(path);
    if (p.filename().empty()) p = p.parent_path();  // "frames/" names the folder "frames"
    final_ = p.string();
    std::error_code ec;
    if (fs::is_directory(p, ec) && !folder) {
        *error = path + ": is a folder";
        return false;
    }
    // An existing folder is accepted only if empty, because Commit removes it to make room.
    if (folder && fs::exists(p, ec) && !(fs::is_directory(p, ec) && fs::is_empty(p, ec))) {
        *error = path + ": exists and is not an empty folder";
        return false;
    }
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) {
        *error = path + ": no such folder " + dir.string();
        return false;
    }
    // For "out/demo.mp4" in process 1234 this is "out/.demo.mp4.partial-1234". Being in the same
    // folder lets Commit rename it without copying.
    temp_ =
        (dir / ("." + p.filename().string() + ".partial-" + std::to_string(::getpid()))).string();
    fs::remove_all(temp_, ec);
    if (folder) {
        if (!fs::create_directory(temp_, ec)) {
            *error = path + ": cannot create: " + ec.message();
            // With an empty temp_ the destructor has nothing to remove.
            temp_.clear();
            return false;
        }
    } else {
        std::FILE* f = std::fopen(temp_.c_str(), "wb");
        if (!f) {
            *error = path + ": cannot create: " + std::strerror(errno);
            temp_.clear();
            return false;
        }
        std::fclose(f);
        // Only single files are tracked for signals, as the handler's unlink cannot remove a
        // folder.
        signalSlot_ = TrackPendingFile(temp_);
    }
    return true;
}

// If the rename fails, committed_ stays false and the destructor removes the temporary. The slot
// is given up only after the rename, so the file stays covered until then.
bool PendingOutput::Commit(std::string* error) {
    std::error_code ec;
    if (folder_ && fs::is_directory(final_, ec)) fs::remove(final_, ec);  // an empty folder
    fs::rename(temp_, final_, ec);
    if (ec) {
        *error = final_ + ": cannot put in place: " + ec.message();
        return false;
    }
    committed_ = true;
    UntrackPendingFile(signalSlot_);
    signalSlot_ = -1;
    return true;
}

PendingOutput::~PendingOutput() {
    UntrackPendingFile(signalSlot_);
    if (committed_ || temp_.empty()) return;
    std::error_code ec;
    fs::remove_all(temp_, ec);
}

// Declare it before anything that holds object pointers, so that those are released first.
ComScope::ComScope() { CoInitialize(nullptr); }
ComScope::~ComScope() { CoUninitialize(); }

std::uint32_t HostMainWindow() { return g_mainWindow; }
void SetHostMainWindow(std::uint32_t window) { g_mainWindow = window; }

bool StderrIsTerminal() { return ::isatty(2) == 1; }

}  // namespace zmhost
