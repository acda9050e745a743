// Reading dialog templates: what is accepted and how a broken one is reported.
#include <gtest/gtest.h>

#include "platform/ui/DialogTemplate.h"

using namespace platform;

// One template carries the awkward cases together: a comment line, an empty line, a CRLF ending
// among LF ones, escaped quotes and backslashes, and a negative control id. The checks then sample
// fields from both ends of each statement, such as x = 1 and height = 50 from "1 2 100 50".
TEST(DialogTemplate, ReadsCaptionFontAndControlsInOrder) {
    const char* text =
        "# a comment\n"
        "\n"
        "DIALOG 1 2 100 50\r\n"
        "CAPTION \"Say \\\"hi\\\" \\\\ bye\"\n"
        "STYLE POPUP CAPTION\n"
        "FONT 9 700 1 0 \"Arial\"\n"
        "CONTROL 10 EDIT \"\" 1 2 30 12 VISIBLE BORDER\n"
        "CONTROL -1 STATIC \"\xC3\xA9t\xC3\xA9\" 0 0 5 5\n"
        "CONTROL 11 AUTOCHECKBOX \"Box\" 3 4 5 6 TABSTOP EXSTYLE RIGHT\n";
    std::string error;
    auto t = DialogTemplate::Parse(text, &error);
    ASSERT_TRUE(t) << error;
    EXPECT_EQ("Say \"hi\" \\ bye", t->caption);
    EXPECT_EQ(1, t->x);
    EXPECT_EQ(50, t->height);
    EXPECT_EQ(700, t->fontWeight);
    EXPECT_TRUE(t->fontItalic);
    EXPECT_EQ("Arial", t->fontFace);
    // This has to stop the test on failure, because the lines below index controls 0 to 2.
    ASSERT_EQ(3u, t->controls.size());
    // The two bytes C3 A9 are UTF-8 for one accented letter, and they must come through unchanged.
    EXPECT_EQ("\xC3\xA9t\xC3\xA9", t->controls[1].text);
    EXPECT_TRUE(t->controls[0].Has("BORDER"));
    EXPECT_FALSE(t->controls[0].Has("TABSTOP"));
    // Words after EXSTYLE land in a set of their own, apart from the ordinary styles that Has is
    // asked about above.
    EXPECT_EQ(1u, t->controls[2].extendedStyles.count("RIGHT"));
    EXPECT_EQ(nullptr, t->Find(12));
}

TEST(DialogTemplate, BrokenTemplatesAreRefusedWithTheirLine) {
    struct Row {
        const char* name;
        // A std::string rather than a char pointer, since the zero-byte row needs its length kept:
        // 15 characters of DIALOG line plus the zero make the 16 passed there.
        std::string text;
        const char* error;
    } rows[] = {
        {"no dialog statement", "CAPTION \"x\"\n", "no DIALOG"},
        {"unknown kind", "DIALOG 0 0 1 1\nCONTROL 1 LISTBOX \"\" 0 0 1 1\n",
         "line 2: unknown control kind"},
        {"unknown style", "DIALOG 0 0 1 1\nCONTROL 1 EDIT \"\" 0 0 1 1 BLINK\n",
         "line 2: unknown control style"},
        {"unterminated text", "DIALOG 0 0 1 1\nCAPTION \"open\n", "line 2: unterminated"},
        {"bad escape", "DIALOG 0 0 1 1\nCAPTION \"a\\n\"\n", "line 2: bad escape"},
        {"id used twice",
         "DIALOG 0 0 1 1\nCONTROL 3 EDIT \"\" 0 0 1 1\nCONTROL 3 EDIT \"\" 0 0 1 1\n", "line 3"},
        {"missing numbers", "DIALOG 0 0 1\n", "line 1"},
        {"number with junk", "DIALOG 0 0 1 1x\n", "line 1"},
        {"zero width", "DIALOG 0 0 0 1\n", "line 1"},
        {"huge coordinate", "DIALOG 99999999999 0 1 1\n", "line 1"},
        {"id out of range", "DIALOG 0 0 1 1\nCONTROL 70000 EDIT \"\" 0 0 1 1\n", "line 2"},
        {"face too long", "DIALOG 0 0 1 1\nFONT 8 400 0 0 \"" + std::string(40, 'f') + "\"\n",
         "line 2"},
        {"unknown statement", "DIALOG 0 0 1 1\nMENU 3\n", "line 2: unknown statement"},
        {"dialog twice", "DIALOG 0 0 1 1\nDIALOG 0 0 1 1\n", "line 2"},
        {"zero byte", std::string("DIALOG 0 0 1 1\n\0", 16), "zero byte"},
        {"too large", "DIALOG 0 0 1 1\n" + std::string(kMaxDialogTemplateBytes, '#'), "too large"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        EXPECT_FALSE(DialogTemplate::Parse(row.text, &error));
        EXPECT_NE(std::string::npos, error.find(row.error)) << error;
    }
    std::string many = "DIALOG 0 0 1 1\n";
    // The bound is inclusive, so the text holds one control more than kMaxDialogControls.
    for (std::size_t i = 0; i <= kMaxDialogControls; ++i)
        many += "CONTROL -1 STATIC \"\" 0 0 1 1\n";
    EXPECT_FALSE(DialogTemplate::Parse(many));
}
