// Loading a project with its failures reported, and rendering it to a file: what the render,
// project, props and demo subcommands share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/Project.h"
#include "host/RenderOutput.h"
#include "host/Timeline.h"

namespace zmhost {

// Loads the project; each item that fails is reported on one line and left out (into
// *failures when given). False, reported, when the file itself cannot be read.
bool LoadProjectReporting(Project& project, const std::string& path, const char* command,
                          std::vector<LoadFailure>* failures = nullptr);

enum class RenderResult {
    Failed,    // nothing was written
    Complete,  // every item played
    Partial,   // written, with items left out (listed on the last line of standard error)
};

// Told of each span written (seconds done, seconds in all) by a program that shows its own
// progress; false stops the render, which then writes nothing and fails.
using RenderProgress = std::function<bool(double done, double total)>;

// Renders the project's timeline into out; the items in failedToLoad keep their places on it.
RenderResult RenderToFile(Project& project, const std::string& out, OutputKind kind,
                          const RenderSettings& settings, bool progress, const char* command,
                          std::string* summary, const std::vector<LoadFailure>& failedToLoad = {},
                          const RenderProgress& onProgress = {});

}  // namespace zmhost
