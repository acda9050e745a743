// The module's resource table: what the module carries, found from inside and from outside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ZorvanMedia.h"
#include "runtime/Registry.h"
#include "runtime/Resources.h"
#include "tests/support/TempRegistry.h"

namespace {

const std::string kModulePath = std::string(ZM_BUILD_DIR) + "/lib/libzorvansdk_media.so";

// The handle is null when the open fails, and each user has to check that before going on.
class ModuleHandle {
public:
    ModuleHandle() : handle(::dlopen(kModulePath.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
    ~ModuleHandle() {
        if (handle) ::dlclose(handle);
    }
    // Tests pass this straight to the lookup functions but must not close it, because the
    // destructor does.
    void* handle;
};

}  // namespace

TEST(ModuleResources, NameVersionAndScriptsAreCarried) {
    ModuleHandle m;
    // This has to be fatal. A null module means this binary's own table, so a failed load would
    // otherwise test that table twice and pass.
    ASSERT_NE(m.handle, nullptr) << ::dlerror();
    // Through the loaded module's exported table, and through the table built into this binary.
    for (void* module : {m.handle, static_cast<void*>(nullptr)}) {
        SCOPED_TRACE(module ? "module" : "own");
        EXPECT_EQ(com::FindTextResource(module, com::kResString, 100), "zorvansdk_media");
        // The view does not own its text, so the module must stay open while it is read.
        const std::string_view version = com::FindTextResource(module, com::kResVersion, 1);
        // The newline is part of the match, so a longer value such as "2, 3, 0, 10" is not
        // accepted.
        EXPECT_NE(version.find("FileVersion=2, 3, 0, 1\n"), std::string_view::npos);
        EXPECT_NE(version.find("ProductVersion=2, 3, 0, 1\n"), std::string_view::npos);
        EXPECT_NE(version.find("FileDescription=zorvansdk_media Module\n"), std::string_view::npos);
        EXPECT_NE(version.find("OLESelfRegister"), std::string_view::npos);
        // The ids run from 102 to 117 without 111, fifteen scripts in all.
        for (int id : {102, 103, 104, 105, 106, 107, 108, 109, 110, 112, 113, 114, 115, 116, 117}) {
            SCOPED_TRACE(id);
            EXPECT_NE(com::FindTextResource(module, com::kResRegistry, id).find("%MODULE%"),
                      std::string_view::npos);
        }
        EXPECT_EQ(com::FindResource(module, com::kResRegistry, 111).data(), nullptr);
        // Id 102 exists as a registry script but not as a string, so this shows that a lookup
        // matches type and id together.
        EXPECT_EQ(com::FindResource(module, com::kResString, 102).data(), nullptr);
    }
}

// The script is present in the table even though registration does not write this class's keys.
TEST(ModuleResources, EditObjectScriptIsCarriedForItsOwnClass) {
    const std::string_view script = com::FindTextResource(nullptr, com::kResRegistry, 112);
    EXPECT_NE(script.find("Zorvansdk_media.EditObject.1 = s 'EditObject Class'"),
              std::string_view::npos);
    EXPECT_NE(script.find("ForceRemove " + com::registry::GuidText(CLSID_EditObject)),
              std::string_view::npos);
}

TEST(ModuleResources, ResourceTextEndsWithAZeroByteOutsideItsSize) {
    const com::ResourceBytes b = com::FindResource(nullptr, com::kResString, 100);
    // "zorvansdk_media" has 15 characters, so the size leaves the terminator out.
    ASSERT_EQ(b.size(), 15u);
    // Index 15 is one past the reported size. Text can therefore be handed to code that expects a
    // terminated string.
    EXPECT_EQ(b.data()[b.size()], 0);
}

TEST(ResourceGenerator, MissingInputsAndBadLinesFailTheBuildStep) {
    zmtest::TempRegistry scratch;  // only for its temp folder
    const std::filesystem::path dir = scratch.Dir();
    struct Row {
        const char* name;
        const char* list;
        bool ok;
    };
    // One valid list proves that the command works at all. Each other row breaks a single rule.
    const Row rows[] = {
        {"good", "# comment\nSTRING 7 \"seven\"\nBITMAP 203 data.bin\n", true},
        {"missing generated input", "TYPELIB 1 ${ZM_GEN_DIR}/absent.tlb\n", false},
        {"missing file", "BITMAP 203 nowhere.bin\n", false},
        {"unknown variable", "BITMAP 203 ${NOPE}/x.bin\n", false},
        {"bad id", "BITMAP x data.bin\n", false},
        {"listed twice", "STRING 7 \"a\"\nSTRING 7 \"b\"\n", false},
        {"two fields", "STRING 7\n", false},
    };
    // The file is really there for the "good" and "bad id" rows, so the latter can fail on its id
    // alone.
    std::ofstream(dir / "data.bin") << "abc";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The stream closes at the end of the statement, before the generator starts.
        std::ofstream(dir / "list.txt", std::ios::trunc) << row.list;
        // The last row's output is removed, so a file found afterwards comes from this run.
        std::filesystem::remove(dir / "out.cpp");
        // ZM_GEN_DIR points at a folder that is not created, which makes absent.tlb missing while
        // the variable itself is known. The expected error text is discarded.
        const std::string command = "python3 " ZM_SOURCE_DIR "/resources/gen_resources.py " +
                                    (dir / "list.txt").string() + " " + (dir / "out.cpp").string() +
                                    " -D ZM_GEN_DIR=" + (dir / "gen").string() + " 2>/dev/null";
        const int status = std::system(command.c_str());
        EXPECT_EQ(status == 0, row.ok);
        // A failing run must leave no output behind, or a later build step could compile a partial
        // file.
        EXPECT_EQ(std::filesystem::exists(dir / "out.cpp"), row.ok);
    }
}
