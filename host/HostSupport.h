// What every zmhost subcommand shares: result-code text, argument parsing, strings returned
// by the objects, and outputs that appear only when they are complete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/CodeTable.h"
#include "runtime/Com.h"

namespace zmhost {

// One clear line on standard error: "zmhost COMMAND: message".
void ReportError(const char* command, const std::string& message);

// A string an object returned through a BSTR* (task-allocated): its UTF-8 text; the string is
// freed.
std::string TakeString(BSTR s);
// A BSTR for an input argument; freed by its destructor.
class WideArg {
public:
    explicit WideArg(std::string_view text);
    ~WideArg();
    WideArg(const WideArg&) = delete;
    WideArg& operator=(const WideArg&) = delete;
    operator BSTR() const { return s_; }

private:
    BSTR s_;
};

// "640x480" (both between 2 and 8192).
bool ParseSize(std::string_view text, int* width, int* height);
// "44100:2:16" (rate 8000..192000, 1..8 channels, 8, 16, 24 or 32 bits).
bool ParseAudioFormat(std::string_view text, int* rate, int* channels, int* bits);
// A finite number, optionally bounded below by min.
bool ParseSeconds(std::string_view text, double* seconds, double min = 0.0);
// "FROM:TO" in seconds, FROM < TO.
bool ParseRange(std::string_view text, double* from, double* to);

// An output file or folder that appears under its name only once it is complete: everything
// is written under a temporary name in the same folder, and Commit renames it into place.
// Without Commit (a failure, an early return) the temporary is removed.
class PendingOutput {
public:
    // folder: the output is a directory (created empty here).
    bool Create(const std::string& path, bool folder, std::string* error);
    ~PendingOutput();
    const std::string& TempPath() const { return temp_; }
    const std::string& FinalPath() const { return final_; }
    bool Commit(std::string* error);

private:
    std::string temp_, final_;
    bool folder_ = false;
    bool committed_ = false;
    int signalSlot_ = -1;  // a file is removed if a signal ends the process
};

// CoInitialize for one command's lifetime.
class ComScope {
public:
    ComScope();
    ~ComScope();
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;
};

// The process's main window, made when zmhost starts (titles draw on a window's screen).
std::uint32_t HostMainWindow();
void SetHostMainWindow(std::uint32_t window);

// Whether standard error is a terminal (for progress bars).
bool StderrIsTerminal();

}  // namespace zmhost
