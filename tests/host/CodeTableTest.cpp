// zmhost's table of result codes against the headers that define the codes.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/ResultCodes.h"
#include "host/CodeTable.h"
#include "runtime/Registry.h"

namespace {

struct DefinedCode {
    std::string header;
    std::string name;
    std::uint32_t value;
};

// Every `constexpr HRESULT NAME = MakeHr(0x...)` of the headers that define result codes.
std::vector<DefinedCode> DefinedCodes() {
    const char* headers[] = {"runtime/Com.h", "runtime/Registry.h", "runtime/TypeLib.h",
                             "core/ResultCodes.h", "reader/ReaderCodes.h"};
    const std::regex definition(
        R"(constexpr\s+HRESULT\s+(\w+)\s*=\s*(?:MakeHr\((0x[0-9A-Fa-f]+)\)|([0-9]+))\s*;)");
    std::vector<DefinedCode> codes;
    for (const char* header : headers) {
        std::ifstream in(std::string(ZM_SOURCE_DIR) + "/" + header);
        EXPECT_TRUE(in) << header;
        std::stringstream text;
        text << in.rdbuf();
        const std::string source = text.str();
        for (std::sregex_iterator it(source.begin(), source.end(), definition), end; it != end;
             ++it) {
            const std::string number = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
            codes.push_back(
                {header, (*it)[1].str(), std::uint32_t(std::stoul(number, nullptr, 0))});
        }
    }
    return codes;
}

TEST(CodeTable, EveryDefinedCodeHasAnEntryUnderItsOwnName) {
    const std::vector<DefinedCode> codes = DefinedCodes();
    // The headers were read: the runtime's, the library's and the reader's codes are there.
    ASSERT_GT(codes.size(), 60u);
    for (const DefinedCode& code : codes) {
        SCOPED_TRACE(code.header + ": " + code.name);
        if (code.name == "S_OK") continue;  // success needs no explanation
        const zmhost::CodeInfo* info = zmhost::FindCode(HRESULT(code.value));
        ASSERT_NE(nullptr, info);
        EXPECT_EQ(code.name, info->name);
        EXPECT_STRNE("", info->meaning);
        EXPECT_STRNE("", info->cause);
    }
}

TEST(CodeTable, EachCodeAndEachNameHasOneEntry) {
    std::set<std::uint32_t> values;
    std::set<std::string> names;
    for (const zmhost::CodeInfo& c : zmhost::AllCodes()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(values.insert(c.value).second);
        EXPECT_TRUE(names.insert(c.name).second);
    }
    EXPECT_EQ(values.size(), zmhost::AllCodes().size());
}

TEST(CodeTable, TheCorruptRegistryAndAtomCodesSayWhatCausesThem) {
    EXPECT_EQ("0x800703F1 (REGISTRY_E_CORRUPT: the registry file does not parse)",
              zmhost::CodeText(com::registry::REGISTRY_E_CORRUPT));
    // Atoms come from the module's own catalogue: only memory makes their creation fail.
    const std::string atom = zmhost::CodeCause(MEDIA_E_CREATEATOM);
    EXPECT_NE(std::string::npos, atom.find("memory")) << atom;
    EXPECT_EQ(std::string::npos, atom.find("not registered")) << atom;
}

}  // namespace
