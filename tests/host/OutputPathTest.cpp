// zmhost render's outputs are files whatever their names look like: a relative path whose
// folder name has a colon ("pipe:1", "take:2") is a folder, not a protocol of the encoders'
// library, which would refuse the name or write somewhere else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/host/ZmhostRun.h"
#include "tests/support/FfmpegCli.h"
#include "tests/support/TempRegistry.h"

namespace {

using zmtest::Quote;
namespace cli = zmtest::cli;

}  // namespace

TEST(ZmhostOutputPath, AFolderNameWithAColonIsAFolder) {
    zmtest::TempRegistry registry;
    zmtest::TempDir dir;
    ASSERT_EQ(zmtest::RunZmhostIn(dir, "register").code, 0);
    const std::string project = dir.Path("p.zmp");
    for (const std::string& args : {"project create " + Quote(project),
                                    "project add " + Quote(project) + " --title Colon --length 1"})
        ASSERT_EQ(zmtest::RunZmhostIn(dir, args).code, 0) << args;
    for (const char* folder : {"pipe:1", "take:2"}) {
        SCOPED_TRACE(folder);
        std::filesystem::create_directory(dir.Path(folder));
        const std::string out = std::string(folder) + "/movie.mp4";
        // From the test's folder, so the output's path is relative and starts with the name.
        const std::string command = "cd " + Quote(dir.Root()) + " && " + zmtest::kZmhostPath +
                                    " render p.zmp -o " + Quote(out) +
                                    " --size 64x48 --quiet >stdout.bin 2>stderr.txt";
        EXPECT_EQ(std::system(command.c_str()), 0) << zmtest::Slurp(dir.Path("stderr.txt"));
        EXPECT_EQ(zmtest::Slurp(dir.Path("stdout.bin")).find("ftyp"), std::string::npos);
        EXPECT_EQ(cli::DecodeFrames(dir.Path(out), 64, 48).size(), 25u);
    }
}
