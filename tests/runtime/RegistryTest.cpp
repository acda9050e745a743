// The registry file: REGEDIT4 text, escaping, malformed files and atomic locked updates.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "runtime/Registry.h"
#include "tests/support/TempRegistry.h"

namespace reg = com::registry;
namespace fs = std::filesystem;

namespace {

// Drives the registry code by two routes. The RegistryFile tests call the free functions, which
// work on the file that a TempRegistry supplies, and then compare return codes, later reads and
// the raw file text. The RegistryText tests stay in memory: they fill a Tree, turn it into text
// with Serialize and back with Parse, or convert GUIDs. Edit is the locked path, where a callback
// changes a Tree and its result decides whether the file is rewritten. Tests that need a broken
// file write the bytes directly, past the registry code.
void WriteText(const fs::path& p, std::string_view text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string ReadText(const fs::path& p) { return zmtest::ReadWholeFile(p); }

class RegistryFile : public ::testing::Test {
protected:
    zmtest::TempRegistry registry_;
    // Bound to the object returned by registry_.File(), so registry_ has to stay declared first:
    // members are initialised in declaration order.
    const fs::path& file_ = registry_.File();
};

}  // namespace

// Mixes the three things a key can hold: a default value (empty name), a named value, and nothing
// at all. Reads go through differently cased names, and the file text is checked afterwards so
// that the written format is pinned as well as the round trip.
TEST_F(RegistryFile, ValuesSurviveAWriteAndARead) {
    ASSERT_EQ(reg::SetValue("CLSID\\{00000000-0000-0000-0000-000000000001}", "", "A Class"), S_OK);
    ASSERT_EQ(reg::SetValue("CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32",
                            "ThreadingModel", "Apartment"),
              S_OK);
    ASSERT_EQ(reg::CreateKey("CLSID\\{00000000-0000-0000-0000-000000000001}\\Programmable"), S_OK);

    std::string v;
    EXPECT_EQ(reg::GetValue("clsid\\{00000000-0000-0000-0000-000000000001}", "", &v), S_OK);
    EXPECT_EQ(v, "A Class");
    EXPECT_EQ(reg::GetValue("CLSID\\{00000000-0000-0000-0000-000000000001}\\InprocServer32",
                            "threadingmodel", &v),
              S_OK);
    EXPECT_EQ(v, "Apartment");
    // An empty key is kept as a key of its own.
    EXPECT_TRUE(reg::KeyExists("CLSID\\{00000000-0000-0000-0000-000000000001}\\Programmable"));
    // The default value of a key that never had one is absent, not empty.
    EXPECT_EQ(reg::GetValue("CLSID\\{00000000-0000-0000-0000-000000000001}\\Programmable", "", &v),
              REGDB_E_KEYMISSING);
    // A key that does not exist gives the same code as an existing key without a default value, so
    // callers have to use KeyExists to tell the two apart.
    EXPECT_EQ(reg::GetValue("CLSID\\{00000000-0000-0000-0000-000000000002}", "", &v),
              REGDB_E_KEYMISSING);

    const std::string text = ReadText(file_);
    // rfind with start position 0 can match only at the very beginning, so this asks whether the
    // text starts with the header.
    EXPECT_EQ(text.rfind("REGEDIT4\n", 0), 0u);
    // The default value is written as @ on the line directly below its key's header.
    EXPECT_NE(text.find("[HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-0000-0000-000000000001}]\n"
                        "@=\"A Class\"\n"),
              std::string::npos);
    EXPECT_NE(text.find("\"ThreadingModel\"=\"Apartment\""), std::string::npos);
}

TEST_F(RegistryFile, KeysKeepTheCaseTheyWereMadeWith) {
    ASSERT_EQ(reg::SetValue("Zorvan.Thing\\CLSID", "", "x"), S_OK);
    // Differs from the first call only in case, so it has to reach the same key: one subkey
    // remains, its first spelling stays, and the value becomes "y".
    ASSERT_EQ(reg::SetValue("ZORVAN.THING\\clsid", "", "y"), S_OK);
    reg::Tree t;
    ASSERT_EQ(reg::Load(&t), S_OK);
    EXPECT_EQ(t.root.SubkeyNames(), std::vector<std::string>{"Zorvan.Thing"});
    std::string v;
    EXPECT_EQ(t.GetValue("zorvan.thing\\CLSID", "", &v), S_OK);
    EXPECT_EQ(v, "y");
}

TEST(RegistryText, EscapedCharactersRoundTrip) {
    struct Row {
        const char* name;
        std::string value;
        std::string written;  // how the value line reads in the file
    };
    const Row rows[] = {
        {"backslash", "C:\\dir\\file.dll", "\"C:\\\\dir\\\\file.dll\""},
        {"quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
        {"newline", "two\nlines\r", "\"two\\nlines\\r\""},
        {"equals and brackets", "a=b [c] @", "\"a=b [c] @\""},
        {"utf8", "caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"empty", "", "\"\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reg::Tree t;
        // Using the text as a value name too puts the escaping of names under test. In the "empty"
        // row the name is empty, so this call sets the default value, just like the next one.
        ASSERT_EQ(t.SetValue("K\\Sub", row.value, row.value), S_OK);  // as name and as value
        ASSERT_EQ(t.SetValue("K\\Sub", "", row.value), S_OK);
        const std::string text = reg::Serialize(t);
        EXPECT_NE(text.find("@=" + row.written + "\n"), std::string::npos) << text;
        reg::Tree back;
        ASSERT_EQ(reg::Parse(text, &back), S_OK);
        std::string v;
        ASSERT_EQ(back.GetValue("K\\Sub", "", &v), S_OK);
        EXPECT_EQ(v, row.value);
        // An empty name means the default value, which has just been checked.
        if (!row.value.empty()) {
            ASSERT_EQ(back.GetValue("K\\Sub", row.value, &v), S_OK);
            EXPECT_EQ(v, row.value);
        }
        // Serializing the parsed tree must give identical text, so repeated load and save cycles
        // do not alter the file.
        EXPECT_EQ(reg::Serialize(back), text);
    }
}

// Refused are an empty path, an empty path part, a line break in a key name, a NUL in a value, and
// names or paths beyond the length and depth limits.
TEST(RegistryText, UnstorableNamesAreRefused) {
    reg::Tree t;
    EXPECT_EQ(t.SetValue("", "", "x"), E_INVALIDARG);
    EXPECT_EQ(t.SetValue("A\\\\B", "", "x"), E_INVALIDARG);
    EXPECT_EQ(t.SetValue("A\\", "", "x"), E_INVALIDARG);
    EXPECT_EQ(t.SetValue("A\nB", "", "x"), E_INVALIDARG);
    // The length is given explicitly because construction from a plain C string would stop at the
    // NUL and store just "x".
    EXPECT_EQ(t.SetValue("A", "", std::string("x\0y", 3)), E_INVALIDARG);
    // A key name of 255 characters is the longest accepted; 256 is one too many.
    EXPECT_EQ(t.SetValue(std::string(256, 'k'), "", "x"), E_INVALIDARG);
    EXPECT_EQ(t.SetValue(std::string(255, 'k'), "", "x"), S_OK);
    std::string deep = "k";
    // Starts from one part and adds 511 more, giving 512 levels, the deepest path accepted. The
    // extra "\\k" below makes 513 and is refused.
    for (int i = 1; i < 512; ++i) deep += "\\k";
    EXPECT_EQ(t.SetValue(deep, "", "x"), S_OK);
    EXPECT_EQ(t.SetValue(deep + "\\k", "", "x"), E_INVALIDARG);
    t = reg::Tree{};
    EXPECT_FALSE(t.root.HasSubkeys());
}

TEST(RegistryText, MalformedLinesAreReportedWithTheirNumber) {
    struct Row {
        const char* name;
        std::string text;
        int line;
    };
    // Line numbers start at 1 and include blank and comment lines. In "stray line" the header is
    // 1, the comment 2, the key 3, two blanks 4 and 5, so the bad text is on 6.
    const Row rows[] = {
        {"no header", "[HKEY_CLASSES_ROOT\\A]\n", 1},
        {"unterminated key", "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A\n", 3},
        {"other root", "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n", 2},
        {"value before key", "REGEDIT4\n@=\"x\"\n", 2},
        {"unterminated string", "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\n", 3},
        {"bad escape", "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=\"a\\qb\"\n", 3},
        {"dword value", "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n\"v\"=dword:00000001\n", 3},
        {"trailing text", "REGEDIT4\n[HKEY_CLASSES_ROOT\\A]\n@=\"x\" junk\n", 3},
        {"stray line", "REGEDIT4\n; fine\n[HKEY_CLASSES_ROOT\\A]\n\n\nnonsense\n", 6},
        {"empty key part", "REGEDIT4\n[HKEY_CLASSES_ROOT\\A\\\\B]\n", 2},
        {"key name too long", "REGEDIT4\n\n\n[HKEY_CLASSES_ROOT\\" + std::string(256, 'A') + "]\n",
         4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reg::Tree t;
        std::string message;
        EXPECT_EQ(reg::Parse(row.text, &t, &message, "f.reg"), reg::REGISTRY_E_CORRUPT);
        // The message has to begin with the name passed to Parse and the line number, as in
        // "f.reg:3: ".
        EXPECT_EQ(message.rfind("f.reg:" + std::to_string(row.line) + ": ", 0), 0u) << message;
    }
}

TEST(RegistryText, CommentsBlankLinesAndCrLfAreAccepted) {
    reg::Tree t;
    // Blank and comment lines may come before the header, and spaces around a value line are
    // ignored.
    ASSERT_EQ(reg::Parse("\r\n; made by hand\r\nREGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n"
                         "@=\"x\"\r\n  \"n\"=\"y\"  \r\n",
                         &t),
              S_OK);
    std::string v;
    ASSERT_EQ(t.GetValue("A", "n", &v), S_OK);
    EXPECT_EQ(v, "y");
}

TEST_F(RegistryFile, MalformedFileIsReportedAndNeverOverwritten) {
    // Nothing has been stored through the registry yet, so the directory is created here before
    // the file is written by hand.
    fs::create_directories(file_.parent_path());
    const std::string broken =
        "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\A]\n@=\"kept\"\n\n[HKEY_CLASSES_ROOT\\B]\n@=oops\n";
    WriteText(file_, broken);

    std::string v;
    EXPECT_EQ(reg::GetValue("A", "", &v), reg::REGISTRY_E_CORRUPT);
    EXPECT_NE(reg::LastErrorMessage().find(":7: "), std::string::npos) << reg::LastErrorMessage();

    std::string message;
    bool ran = false;
    EXPECT_EQ(reg::Edit(
                  [&](reg::Tree& t) {
                      ran = true;
                      return t.SetValue("C", "", "new");
                  },
                  &message),
              reg::REGISTRY_E_CORRUPT);
    // Edit gives up before calling the callback, so no change can be built on a half-read tree and
    // then saved over the file.
    EXPECT_FALSE(ran);
    EXPECT_NE(message.find(":7: "), std::string::npos) << message;
    EXPECT_EQ(reg::DeleteKeyTree("A"), reg::REGISTRY_E_CORRUPT);
    EXPECT_EQ(ReadText(file_), broken);
}

TEST_F(RegistryFile, FailedEditLeavesTheFileAsItWas) {
    ASSERT_EQ(reg::SetValue("A", "", "one"), S_OK);
    const std::string before = ReadText(file_);
    // The callback has already removed A from its tree when it fails. Edit hands back the
    // callback's own code and discards the changed tree.
    EXPECT_EQ(reg::Edit([](reg::Tree& t) {
                  t.DeleteKeyTree("A");
                  return E_FAIL;
              }),
              E_FAIL);
    EXPECT_EQ(ReadText(file_), before);
    // No temp file is left behind.
    for (const auto& entry : fs::directory_iterator(file_.parent_path()))
        EXPECT_TRUE(entry.path() == file_ || entry.path().extension() == ".lock") << entry.path();
}

TEST_F(RegistryFile, EditInsideAnEditFailsInsteadOfWaitingForever) {
    // Starts as S_OK so that the E_UNEXPECTED checked below can only come from the nested call.
    HRESULT inner = S_OK;
    EXPECT_EQ(reg::Edit([&](reg::Tree& t) {
                  inner = reg::SetValue("Inner", "", "x");
                  return t.SetValue("Outer", "", "y");
              }),
              S_OK);
    EXPECT_EQ(inner, E_UNEXPECTED);
    EXPECT_TRUE(reg::KeyExists("Outer"));
    EXPECT_FALSE(reg::KeyExists("Inner"));
    EXPECT_EQ(reg::SetValue("After", "", "z"), S_OK);  // the guard is lifted afterwards
}

TEST_F(RegistryFile, DeleteKeyTreeTakesEverythingBelow) {
    ASSERT_EQ(reg::SetValue("CLSID\\{X}\\InprocServer32", "ThreadingModel", "Apartment"), S_OK);
    ASSERT_EQ(reg::SetValue("CLSID\\{Y}", "", "other"), S_OK);
    // The lower-case path must find {X}, and its sibling {Y} must survive.
    ASSERT_EQ(reg::DeleteKeyTree("clsid\\{x}"), S_OK);
    EXPECT_FALSE(reg::KeyExists("CLSID\\{X}\\InprocServer32"));
    EXPECT_FALSE(reg::KeyExists("CLSID\\{X}"));
    EXPECT_TRUE(reg::KeyExists("CLSID\\{Y}"));
    EXPECT_EQ(reg::DeleteKeyTree("CLSID\\{X}"), REGDB_E_KEYMISSING);

    reg::Tree t;
    ASSERT_EQ(reg::Load(&t), S_OK);
    // CLSID still has {Y} below it, so it is not a leaf and is refused. These two calls change
    // only the loaded tree, not the file.
    EXPECT_EQ(t.DeleteKeyIfLeaf("CLSID"), E_ACCESSDENIED);
    EXPECT_EQ(t.DeleteKeyIfLeaf("CLSID\\{Y}"), S_OK);
}

TEST_F(RegistryFile, ReaderSeesAChangeMadeByAnotherProcess) {
    ASSERT_EQ(reg::SetValue("A", "", "before"), S_OK);
    std::string v;
    // Reading once before the fork means that anything this process remembers of the file is out
    // of date after the child's write.
    ASSERT_EQ(reg::GetValue("A", "", &v), S_OK);
    const pid_t child = ::fork();
    // _exit ends the child without running destructors or the remaining tests, which belong to the
    // parent. The exit status carries the result of the write.
    if (child == 0) _exit(reg::SetValue("A", "", "after!") == S_OK ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(reg::GetValue("A", "", &v), S_OK);
    // "after!" has as many characters as "before", so the file's size does not change; noticing
    // the update by size alone would fail here.
    EXPECT_EQ(v, "after!");
}

TEST(RegistryText, GuidTextRoundTrips) {
    // The first two bytes of the last array, 95 D7, form the fourth group of the text, and the
    // other six form the fifth.
    const GUID g = {0x7C124E4D, 0x381D, 0x4433, {0x95, 0xD7, 0x03, 0x77, 0x86, 0x1E, 0x32, 0x65}};
    EXPECT_EQ(reg::GuidText(g), "{7C124E4D-381D-4433-95D7-0377861E3265}");
    GUID back{};
    ASSERT_TRUE(reg::ParseGuidText("{7c124e4d-381d-4433-95d7-0377861e3265}", &back));
    EXPECT_EQ(back, g);
    // Refused in turn: one digit short, an underscore in place of a dash, and a character that is
    // not a hex digit.
    EXPECT_FALSE(reg::ParseGuidText("{7C124E4D-381D-4433-95D7-0377861E326}", &back));
    EXPECT_FALSE(reg::ParseGuidText("{7C124E4D-381D-4433-95D7_0377861E3265}", &back));
    EXPECT_FALSE(reg::ParseGuidText("{7C124E4D-381D-4433-95D7-0377861E326G}", &back));
}
