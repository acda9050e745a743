// zmhost's project-file reader on arbitrary bytes, in both versions: the file is read as
// `zmhost project load` reads it, every item it names is created through the registered media
// module and loaded from its record, and whatever loads is saved and read back. A damaged or
// hostile file gives a message, never a crash; a file zmhost saved always reads back.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "host/Commands.h"
#include "host/HostSupport.h"
#include "host/Project.h"
#include "platform/ui/Window.h"

namespace {

// A folder of this process's own: its registry and the saved copies.
std::string g_folder;

void RemoveFolder() {
    std::error_code ec;
    if (!g_folder.empty()) std::filesystem::remove_all(g_folder, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder =
        (std::filesystem::temp_directory_path() / "zmfuzz-project-XXXXXX").string();
    if (!::mkdtemp(folder.data())) return 0;
    g_folder = folder;
    std::atexit(RemoveFolder);
    // The modules beside this program (its ../lib), registered in a registry of its own. They
    // stay mapped for the whole run: the fuzzer keeps counting coverage in them, so the
    // registration's own load and unload must not unmap them.
    for (const char* module : {"/libzorvansdk_media.so", "/libzorvan_reader.so"})
        ::dlopen((zmhost::DefaultLibDir() + module).c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    ::setenv("ZORVAN_REGISTRY", (g_folder + "/registry.reg").c_str(), 1);
    if (zmhost::RunRegister({}) != 0)
        std::fprintf(stderr, "fuzz_project_file: registration failed\n");
    CoInitialize(nullptr);
    // Titles draw on the screen of the host's main window.
    const platform::HWND window = platform::CreateWindow();
    platform::SetMainWindow(window);
    zmhost::SetHostMainWindow(window);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zmfuzz::MemFile file(data, size);
    if (!file.ok() || g_folder.empty()) return 0;
    std::vector<zmhost::LoadFailure> failures;
    std::string error;
    {
        zmhost::Project project;
        project.onEvent = nullptr;
        if (!project.Load(file.path(), &failures, &error)) {
            if (error.empty()) __builtin_trap();  // a refusal always says why
            return 0;
        }
        for (const zmhost::LoadFailure& f : failures) (void)f.Label();
        const std::string copy = g_folder + "/copy.zmp";
        if (!project.Save(copy, &error)) return 0;
        zmhost::Project again;
        again.onEvent = nullptr;
        std::vector<zmhost::LoadFailure> againFailures;
        // What zmhost wrote, zmhost reads: never refused as a whole.
        if (!again.Load(copy, &againFailures, &error)) __builtin_trap();
    }
    return 0;
}
