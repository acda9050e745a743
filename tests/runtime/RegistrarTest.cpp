// The registrar: register and unregister modes, key flags, replacements and script errors.
#include <gtest/gtest.h>

#include "runtime/Registrar.h"
#include "runtime/Registry.h"
#include "tests/support/TempRegistry.h"

namespace reg = com::registry;

namespace {

// One script covers the three ways a key is treated: Zorvan.Thing.1 carries no flag, CLSID is
// NoRemove because other classes share it, and the class key is ForceRemove. The tests below
// depend on this mix, so changing a flag here changes what they prove.
constexpr const char* kClassScript = R"(HKCR
{
    Zorvan.Thing.1 = s 'Thing Class'
    {
        CLSID = s '{11111111-2222-3333-4444-555555555555}'
    }
    NoRemove CLSID
    {
        ForceRemove {11111111-2222-3333-4444-555555555555} = s 'Thing Class'
        {
            ProgID = s 'Zorvan.Thing.1'
            ForceRemove 'Programmable'
            InprocServer32 = s '%MODULE%'
            {
                val ThreadingModel = s 'Apartment'
            }
        }
    }
}
)";

constexpr const char* kClsidKey = "CLSID\\{11111111-2222-3333-4444-555555555555}";

// An absent key or value comes back as "<missing>", so a comparison tells it apart from a value
// that exists but is empty. An empty name reads the key's default value, which is what "= s '...'"
// sets in a script.
std::string Value(const std::string& path, const std::string& name = "") {
    std::string v;
    if (reg::GetValue(path, name, &v) != S_OK) return "<missing>";
    return v;
}

// A script of depth nested keys, one per line after the root's two.
std::string DeepScript(int depth) {
    std::string s = "HKCR\n{\n";
    for (int i = 0; i < depth; ++i) s += "K {\n";
    for (int i = 0; i < depth; ++i) s += "}\n";
    return s + "}\n";
}

// GoogleTest builds a new fixture for each test, so registry_ is constructed again every time and
// must outlive all registry calls in the test body.
class Registrar : public ::testing::Test {
protected:
    zmtest::TempRegistry registry_;
    const com::Replacements module_{{"MODULE", "/opt/zorvan/lib/libthing.so"}};
};

}  // namespace

TEST_F(Registrar, RegisterWritesKeysAndValues) {
    ASSERT_EQ(com::RunRegistrationScript(kClassScript, module_, true), S_OK);
    EXPECT_EQ(Value("Zorvan.Thing.1"), "Thing Class");
    EXPECT_EQ(Value("Zorvan.Thing.1\\CLSID"), "{11111111-2222-3333-4444-555555555555}");
    EXPECT_EQ(Value(kClsidKey), "Thing Class");
    EXPECT_EQ(Value(std::string(kClsidKey) + "\\ProgID"), "Zorvan.Thing.1");
    EXPECT_TRUE(reg::KeyExists(std::string(kClsidKey) + "\\Programmable"));
    EXPECT_EQ(Value(std::string(kClsidKey) + "\\InprocServer32"), "/opt/zorvan/lib/libthing.so");
    EXPECT_EQ(Value(std::string(kClsidKey) + "\\InprocServer32", "ThreadingModel"), "Apartment");
}

TEST_F(Registrar, UnregisterRemovesScriptedKeysAndKeepsNoRemoveKeys) {
    // Another class under CLSID has to exist before the script runs, to show that neither mode
    // disturbs its neighbours.
    ASSERT_EQ(reg::SetValue("CLSID\\{99999999-0000-0000-0000-000000000000}", "", "Other"), S_OK);
    ASSERT_EQ(com::RunRegistrationScript(kClassScript, module_, true), S_OK);
    ASSERT_EQ(com::RunRegistrationScript(kClassScript, module_, false), S_OK);
    EXPECT_FALSE(reg::KeyExists("Zorvan.Thing.1"));
    EXPECT_FALSE(reg::KeyExists(kClsidKey));
    EXPECT_TRUE(reg::KeyExists("CLSID"));
    EXPECT_EQ(Value("CLSID\\{99999999-0000-0000-0000-000000000000}"), "Other");
    // Unregistering what is not there is not an error.
    EXPECT_EQ(com::RunRegistrationScript(kClassScript, module_, false), S_OK);
}

// Both leftovers are planted before registration. Programmable is there afterwards without Inner,
// so it was created anew from the script rather than merged with the old key.
TEST_F(Registrar, ForceRemoveReplacesTheKeyWhole) {
    ASSERT_EQ(reg::SetValue(std::string(kClsidKey) + "\\Stale", "", "left over"), S_OK);
    ASSERT_EQ(reg::SetValue(std::string(kClsidKey) + "\\Programmable\\Inner", "", "x"), S_OK);
    ASSERT_EQ(com::RunRegistrationScript(kClassScript, module_, true), S_OK);
    EXPECT_FALSE(reg::KeyExists(std::string(kClsidKey) + "\\Stale"));
    EXPECT_FALSE(reg::KeyExists(std::string(kClsidKey) + "\\Programmable\\Inner"));
    EXPECT_TRUE(reg::KeyExists(std::string(kClsidKey) + "\\Programmable"));
}

TEST_F(Registrar, PlainKeyWithForeignSubkeysSurvivesUnregistration) {
    ASSERT_EQ(com::RunRegistrationScript(kClassScript, module_, true), S_OK);
    // The foreign subkey is added between the two runs. Unregistration takes away the scripted
    // CLSID subkey, but the unflagged parent has to stay because Shell still hangs from it.
    ASSERT_EQ(reg::SetValue("Zorvan.Thing.1\\Shell", "", "someone else's"), S_OK);
    ASSERT_EQ(com::RunRegistrationScript(kClassScript, module_, false), S_OK);
    EXPECT_FALSE(reg::KeyExists("Zorvan.Thing.1\\CLSID"));
    EXPECT_EQ(Value("Zorvan.Thing.1\\Shell"), "someone else's");
}

TEST_F(Registrar, DeleteFlagRemovesAKeyOnRegistration) {
    ASSERT_EQ(reg::SetValue("Old.Name\\CLSID", "", "x"), S_OK);
    // Delete takes just a name, so New.Name on the same line begins a sibling key.
    ASSERT_EQ(com::RunRegistrationScript("HKCR { Delete Old.Name New.Name = s 'n' }", {}, true),
              S_OK);
    EXPECT_FALSE(reg::KeyExists("Old.Name"));
    EXPECT_EQ(Value("New.Name"), "n");
}

TEST_F(Registrar, ReplacementsAreTextNotScript) {
    // A module path holding quotes, braces and spaces lands in the value as it is.
    const com::Replacements odd{{"MODULE", "/tmp/it's a {weird} } path/lib.so"}};
    // Had the path been pasted in before parsing, the quote in "it's" would end the string and the
    // braces would count as structure. Within a script string, %% yields one percent sign and ''
    // one quote, giving 50% of 'it'.
    ASSERT_EQ(
        com::RunRegistrationScript(
            "HKCR { K = s '%MODULE%' { val 'Quoted Name' = s '50%% of ''it''' } }", odd, true),
        S_OK);
    EXPECT_EQ(Value("K"), "/tmp/it's a {weird} } path/lib.so");
    EXPECT_EQ(Value("K", "Quoted Name"), "50% of 'it'");
}

TEST_F(Registrar, MalformedScriptFailsWithItsLineAndChangesNothing) {
    struct Row {
        const char* name;
        std::string script;
        int line;
    };
    const Row rows[] = {
        {"missing close", "HKCR\n{\n  A = s 'x'\n", 4},
        {"unterminated string", "HKCR\n{\n  A = s 'x\n}\n", 3},
        {"dword value", "HKCR\n{\n  A = d '1'\n}\n", 3},
        {"value without type", "HKCR\n{\n  A = 'x'\n}\n", 3},
        {"other root", "HKLM\n{\n}\n", 1},
        {"unknown replacement", "HKCR\n{\n  A = s '%NOPE%'\n}\n", 3},
        {"val at the root", "HKCR\n{\n  val X = s 'y'\n}\n", 3},
        {"stray equals", "HKCR\n{\n  = s 'y'\n}\n", 3},
        {"empty key part", "HKCR\n{\n  'A\\\\B'\n}\n", 3},
        {"nested too deeply", DeepScript(600), 514},
    };
    // An existing entry gives the comparison something to lose, so a failed script that emptied
    // the registry would be noticed too.
    ASSERT_EQ(reg::SetValue("Kept", "", "before"), S_OK);
    const std::string before = registry_.Text();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string message;
        EXPECT_EQ(com::RunRegistrationScript(row.script, module_, true, &message),
                  com::REGISTRAR_E_SYNTAX);
        EXPECT_EQ(message.rfind("line " + std::to_string(row.line) + ": ", 0), 0u) << message;
        EXPECT_EQ(registry_.Text(), before);
    }
}

TEST_F(Registrar, ScriptsRunBeforeABrokenOneStayRegistered) {
    const char* scripts[] = {
        "HKCR { First = s '1' }",
        "HKCR { Second = s '2' ",
        "HKCR { Third = s '3' }",
    };
    HRESULT first = S_OK;
    // Stopping at the first failure leaves its code in first and keeps the third script from
    // running. The second sets a value before its missing brace is found, yet its key must not
    // appear.
    for (const char* s : scripts) {
        first = com::RunRegistrationScript(s, {}, true);
        if (first != S_OK) break;
    }
    EXPECT_EQ(first, com::REGISTRAR_E_SYNTAX);
    EXPECT_EQ(Value("First"), "1");
    EXPECT_FALSE(reg::KeyExists("Second"));
    EXPECT_FALSE(reg::KeyExists("Third"));
}
