// The build steps that turn an interface description's coclasses into registration scripts,
// resource lines and catalogue rows, and resource lists that include the generated lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;

// Coclass lines are appended after the closing "end". The library's uuid is looked for again in
// the generated script's TypeLib value.
const std::string kLibrary =
    "library TestLib uuid(11111111-2222-3333-4444-555555555555) version(1.0) lcid(0x409)\n"
    "interface IThing uuid(AAAAAAAA-2222-3333-4444-555555555555) dual\n"
    "  [1] Poke()\n"
    "end\n";

// Only the first line of the class; each test appends the indented attribute line that belongs to
// it.
const std::string kCoclass =
    "coclass Thing uuid(bbbbbbbb-2222-3333-4444-555555555555) default(IThing)\n";
// A second class in good order, so that a row's fault is the only one.
const std::string kOther =
    "coclass Other uuid(CCCCCCCC-2222-3333-4444-555555555555) default(IThing)\n"
    "  script(121) progid(Test.Other) impl(COther) header(x/Other.h)\n";

// The shell's exit status decides, and 0 alone is success. Error output is thrown away because
// many of these runs are meant to fail; standard output is left alone so that a caller can
// redirect it.
bool Succeeds(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str()) == 0;
}

// The trailing space lets callers append arguments directly.
std::string Python(const std::string& tool) { return "python3 " ZM_SOURCE_DIR "/" + tool + " "; }

// Each test works in a temp folder of its own. Configure has to run before Build, because it
// writes the description that both steps read.
class CatalogueGenerator : public ::testing::Test {
protected:
    // Writes the description and runs the configure step on it.
    bool Configure(const std::string& text) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the tool opens it.
        std::ofstream(dir_ / "test.idl", std::ios::trunc) << text;
        // What the tool prints is kept in facts.txt so that a test can compare it.
        return Succeeds(Python("typelib/gen_catalogue.py") + "--configure " +
                        (dir_ / "test.idl").string() + " " + (dir_ / "gen").string() + " > " +
                        (dir_ / "facts.txt").string());
    }
    // The last two arguments are the header that the generated catalogue includes first and the
    // name of the catalogue file written into the gen folder.
    bool Build() {
        return Succeeds(Python("typelib/gen_catalogue.py") + "--build " +
                        (dir_ / "test.idl").string() + " " + (dir_ / "gen").string() +
                        " Test.h TestCatalogue.h");
    }
    std::string Read(const fs::path& p) const { return zmtest::ReadWholeFile(dir_ / p); }

    // Has to be declared before dir_, which is initialised from it.
    zmtest::TempRegistry scratch_;  // only for its temp folder
    const fs::path dir_ = scratch_.Dir();
};

}  // namespace

// The scripts are numbered 120, 103 and 110 in description order, so sorting by number and keeping
// the description's order give different results. The facts and resource lines must be sorted; the
// catalogue rows must not.
TEST_F(CatalogueGenerator, CoclassLinesBecomeScriptsResourceLinesAndRowsInDescriptionOrder) {
    ASSERT_TRUE(Configure(
        kLibrary +
        "coclass Thing uuid(bbbbbbbb-2222-3333-4444-555555555555) default(IThing)\n"
        "  script(120) progid(Test.Thing) programmable impl(ns::CThing) header(x/Thing.h)\n"
        "// the dragged one names another ProgID back, and has no Programmable key\n"
        "coclass Drag uuid(CCCCCCCC-2222-3333-4444-555555555555) default(IThing)\n"
        "  script(103) progid(Test.Drag) classprogid(Test.Dragged)"
        " impl(CDrag) header(x/Drag.h)\n"
        "coclass Spare uuid(DDDDDDDD-2222-3333-4444-555555555555) default(IThing)\n"
        "  script(110) progid(Test.Spare)\n"));
    const std::string gen = (dir_ / "gen").string();
    // The whole output is compared, so an extra line fails too. The source is printed as a
    // canonical path, while the script paths begin with the output folder just as it was given.
    EXPECT_EQ(Read("facts.txt"), "source " + fs::canonical(dir_ / "test.idl").string() + "\n" +
                                     "script " + gen + "/resources/103_Drag.rgs\n" + "script " +
                                     gen + "/resources/110_Spare.rgs\n" + "script " + gen +
                                     "/resources/120_Thing.rgs\n");
    // The folder variable has to stay unexpanded in this list; the resource generator puts in its
    // value later, from its -D argument.
    const std::string lines = Read("gen/test_scripts.reslist");
    const auto at = [&](const char* text) { return lines.find(text); };
    ASSERT_NE(at("REGISTRY 103 ${ZM_GEN_DIR}/resources/103_Drag.rgs\n"), std::string::npos);
    ASSERT_NE(at("REGISTRY 110 ${ZM_GEN_DIR}/resources/110_Spare.rgs\n"), std::string::npos);
    ASSERT_NE(at("REGISTRY 120 ${ZM_GEN_DIR}/resources/120_Thing.rgs\n"), std::string::npos);
    EXPECT_LT(at("REGISTRY 103"), at("REGISTRY 110"));
    EXPECT_LT(at("REGISTRY 110"), at("REGISTRY 120"));

    ASSERT_TRUE(Build());
    const std::string thing = Read("gen/resources/120_Thing.rgs");
    // The version suffix ".1" and the text "Thing Class" are not in the description; they are made
    // from the ProgID and the coclass name.
    EXPECT_NE(thing.find("\tTest.Thing.1 = s 'Thing Class'\n"), std::string::npos);
    // The uuid was given in lower case and has to come out in upper case and in braces.
    EXPECT_NE(
        thing.find("\t\tForceRemove {BBBBBBBB-2222-3333-4444-555555555555} = s 'Thing Class'\n"),
        std::string::npos);
    EXPECT_NE(thing.find("\t\t\tForceRemove 'Programmable'\n"), std::string::npos);
    EXPECT_NE(thing.find("'TypeLib' = s '{11111111-2222-3333-4444-555555555555}'"),
              std::string::npos);
    // classprogid changes only what the class names back: the script still registers Test.Drag.1,
    // but CurVer and VersionIndependentProgID point at Test.Dragged.
    const std::string drag = Read("gen/resources/103_Drag.rgs");
    EXPECT_NE(drag.find("\tTest.Drag.1 = s 'Drag Class'\n"), std::string::npos);
    EXPECT_NE(drag.find("\t\tCurVer = s 'Test.Dragged.1'\n"), std::string::npos);
    EXPECT_NE(drag.find("\t\t\tVersionIndependentProgID = s 'Test.Dragged'\n"), std::string::npos);
    EXPECT_EQ(drag.find("Programmable"), std::string::npos);

    const std::string rows = Read("gen/TestCatalogue.h");
    // The function keeps its namespace so that it compiles, while the name string drops it:
    // ns::CThing becomes "CThing".
    const std::string first = "{&CLSID_Thing, 120, &ns::CThing::CreateInstance, \"CThing\"},";
    const std::string second = "{&CLSID_Drag, 103, &CDrag::CreateInstance, \"CDrag\"},";
    ASSERT_NE(rows.find(first), std::string::npos);
    ASSERT_NE(rows.find(second), std::string::npos);
    EXPECT_LT(rows.find(first), rows.find(second)) << "rows keep the description's order";
    // Spare still has its script and resource line, checked above; only the row needs an
    // implementation to create.
    EXPECT_EQ(rows.find("Spare"), std::string::npos)
        << "a class without an implementation is no row";
    // The implementation headers are sorted by name, so Drag comes before Thing although Thing is
    // described first.
    EXPECT_NE(rows.find("#include \"Test.h\"\n#include \"x/Drag.h\"\n#include \"x/Thing.h\"\n"),
              std::string::npos);
}

TEST_F(CatalogueGenerator, BadRegistrationAttributesFailTheConfigureStep) {
    struct Row {
        const char* name;
        const char* attributes;  // the coclass's second line
    };
    const Row rows[] = {
        {"script without a ProgID", "  script(120) impl(CThing) header(x/Thing.h)\n"},
        {"script number zero", "  script(0) progid(Test.Thing) impl(CThing) header(x/Thing.h)\n"},
        {"script number too large",
         "  script(65536) progid(Test.Thing) impl(CThing) header(x/Thing.h)\n"},
        {"script number not a number",
         "  script(x1) progid(Test.Thing) impl(CThing) header(x/Thing.h)\n"},
        {"ProgID without a script", "  progid(Test.Thing)\n"},
        {"implementation without a script", "  impl(CThing) header(x/Thing.h)\n"},
        {"implementation without a header", "  script(120) progid(Test.Thing) impl(CThing)\n"},
        {"header without an implementation",
         "  script(120) progid(Test.Thing) header(x/Thing.h)\n"},
        {"unknown flag",
         "  script(120) progid(Test.Thing) programable impl(CThing) header(x/Thing.h)\n"},
        {"script number used twice",
         "  script(121) progid(Test.Thing) impl(CThing) header(x/Thing.h)\n"},
    };
    const std::string good = "  script(120) progid(Test.Thing) impl(CThing) header(x/Thing.h)\n";
    // These two runs have to succeed first: they show that the surrounding text is accepted, so a
    // failure below comes from the row's attribute line.
    ASSERT_TRUE(Configure(kLibrary + kCoclass + good + kOther));
    ASSERT_TRUE(Configure(kLibrary + kCoclass + "  script(120) progid(Test.Thing)\n" + kOther))
        << "a script carried for a class without an implementation";
    // Each line is placed between the two coclasses and so belongs to Thing. The row with script
    // 121 clashes with the number that Other already uses, and 65536 is one more than 16 bits can
    // hold.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(Configure(kLibrary + kCoclass + row.attributes + kOther));
    }
    // Other is left out here, since its implementation would give the catalogue a row.
    EXPECT_FALSE(Configure(kLibrary + kCoclass + "  script(120) progid(Test.Thing)\n"))
        << "scripts but no class to create";
}

// An included list counts as if its lines stood where the include line is, so entries keep that
// order and an id may appear only once across all the lists.
TEST(ResourceGenerator, IncludedListsAreReadInPlace) {
    zmtest::TempRegistry scratch;  // only for its temp folder
    const fs::path dir = scratch.Dir();
    fs::create_directories(dir / "gen");
    // The list starts with a comment line, which must not become an entry: the table below has
    // four, two from here and two from the outer list.
    std::ofstream(dir / "gen" / "part.reslist")
        << "# lines the build wrote\nSTRING 8 \"eight\"\nSTRING 9 \"nine\"\n";
    const auto generate = [&](const std::string& list) {
        std::ofstream(dir / "list.txt", std::ios::trunc) << list;
        // Output from an earlier run is removed first, so a file found afterwards can only come
        // from this one.
        fs::remove(dir / "out.cpp");
        return Succeeds(Python("resources/gen_resources.py") + (dir / "list.txt").string() + " " +
                        (dir / "out.cpp").string() + " -D ZM_GEN_DIR=" + (dir / "gen").string());
    };
    ASSERT_TRUE(
        generate("STRING 7 \"seven\"\ninclude ${ZM_GEN_DIR}/part.reslist\nSTRING 10 \"ten\"\n"));
    const std::string table = zmtest::ReadWholeFile(dir / "out.cpp");
    // The comma after the number makes the match exact, so a search for 7 cannot find 70.
    const std::size_t seven = table.find("{\"STRING\", 7,"), eight = table.find("{\"STRING\", 8,"),
                      nine = table.find("{\"STRING\", 9,"), ten = table.find("{\"STRING\", 10,");
    ASSERT_NE(seven, std::string::npos);
    ASSERT_NE(eight, std::string::npos);
    ASSERT_NE(nine, std::string::npos);
    ASSERT_NE(ten, std::string::npos);
    EXPECT_LT(seven, eight);
    EXPECT_LT(eight, nine);
    EXPECT_LT(nine, ten);
    EXPECT_NE(table.find("ZmResourceTable = {kEntries, 4}"), std::string::npos);

    struct Row {
        const char* name;
        const char* list;
    };
    const Row bad[] = {
        {"missing included list", "include ${ZM_GEN_DIR}/absent.reslist\n"},
        {"included twice",
         "include ${ZM_GEN_DIR}/part.reslist\ninclude ${ZM_GEN_DIR}/part.reslist\n"},
        {"an id the included list has too",
         "STRING 8 \"again\"\ninclude ${ZM_GEN_DIR}/part.reslist\n"},
        {"include without a path", "include\n"},
    };
    // A list that is refused must leave no output file behind, so a later build step cannot pick
    // up a partial table.
    for (const Row& row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(generate(row.list));
        EXPECT_FALSE(fs::exists(dir / "out.cpp"));
    }
}
