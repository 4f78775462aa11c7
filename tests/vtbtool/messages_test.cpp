// Names and texts made safe to print: escaped for terminals, valid UTF-8 in JSON.

#include "vtbtool/messages.h"

#include <gtest/gtest.h>

namespace tramo {
namespace {

TEST(VtbtoolNames, ControlCharactersAreEscapedAsLsEscapesThem) {
  struct Case {
    std::string name;
    std::string shown;
  } cases[] = {
      {"survey.vtb", "survey.vtb"},
      {"long survey name.vtb", "long survey name.vtb"},
      {"\x1b]0;PWNED\x07.vtb", "\\033]0;PWNED\\a.vtb"},
      {"\x1b[2J", "\\033[2J"},
      {"tab\there\nline\r", "tab\\there\\nline\\r"},
      {"back\\slash", "back\\\\slash"},
      {"del\x7f", "del\\177"},
      {"caf\xc3\xa9.vtb", "caf\xc3\xa9.vtb"},  // UTF-8 as it is
      {"\xc2\x9b"
       "2J",
       "\\302\\2332J"},                     // C1 CSI, encoded
      {"\xff\xfe.vtb", "\\377\\376.vtb"},   // not UTF-8
      {"\xe2\x82", "\\342\\202"},           // a sequence cut short
      {"\xc0\xaf", "\\300\\257"},           // an overlong "/"
      {"\xed\xa0\x80", "\\355\\240\\200"},  // a surrogate
      // The bidi controls, which reorder a line without a byte below 0x20.
      {"abc\u202Egpj.vtb", "abc\\u{202E}gpj.vtb"},
      {"\u061C\u200E\u200F", "\\u{061C}\\u{200E}\\u{200F}"},
      {"\u202A\u202B\u202C\u202D", "\\u{202A}\\u{202B}\\u{202C}\\u{202D}"},
      {"\u2066\u2067\u2068\u2069", "\\u{2066}\\u{2067}\\u{2068}\\u{2069}"},
      {"\u2065\u2070\u200D", "\u2065\u2070\u200D"},  // their neighbours are no controls
  };
  for (const auto& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
}

// A whole message: what a name built into it unescaped could do is undone,
// and a message already made of escaped names is left as it is.
TEST(VtbtoolNames, MessagesAreEscapedWholeAndOnlyOnce) {
  EXPECT_EQ(shownMessage("unknown column \x1b]0;T\x07\r\nvtbtool: forged"),
            "unknown column \\033]0;T\\a\\r\\nvtbtool: forged");
  EXPECT_EQ(shownMessage("--columns \xc2\x9b"
                         "2J"),
            "--columns \\302\\2332J");
  EXPECT_EQ(shownMessage("x\u202Ey"), "x\\u{202E}y");
  const std::string once = shownName("a\\b\nc\u202E");
  EXPECT_EQ(shownMessage(once), once);
}

TEST(VtbtoolNames, CutsFallOnCharacters) {
  struct Case {
    std::string text;
    std::size_t width;
    std::string cut;
  } cases[] = {
      {"survey.vtb", 20, "survey.vtb"},
      {"caf\xc3\xa9"
       "caf\xc3\xa9",
       4, "caf\xc3\xa9"},
      {"caf\xc3\xa9"
       "caf\xc3\xa9",
       3, "caf"},
      {"\xe6\x97\xa5\xe6\x9c\xac", 3, "\xe6\x97\xa5"},  // two columns each: the second does not fit
      {"", 5, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cutToWidth(c.text, c.width), c.cut) << c.text;
}

TEST(VtbtoolJson, StringsAreValidUtf8AndNamesKeepTheirBytes) {
  bool valid = false;
  EXPECT_EQ(jsonString("a\"b\\c\x01\x7f", &valid), "\"a\\\"b\\\\c\\u0001\\u007f\"");
  EXPECT_TRUE(valid);
  EXPECT_EQ(jsonString("\xff\xfe.vtb", &valid), "\"\xEF\xBF\xBD\xEF\xBF\xBD.vtb\"");
  EXPECT_FALSE(valid);
  // C1 and bidi controls as escapes, whatever the output: the same string
  // to a JSON reader, inert on a terminal.
  EXPECT_EQ(jsonString("\xc2\x9b"
                       "2J\u202E",
                       &valid),
            "\"\\u009b2J\\u202e\"");
  EXPECT_TRUE(valid);
  EXPECT_EQ(jsonNameMember("file", "caf\xc3\xa9"), "\"file\": \"caf\xc3\xa9\"");
  EXPECT_EQ(jsonNameMember("file", "\xff\xfe.vtb"),
            "\"file\": \"\xEF\xBF\xBD\xEF\xBF\xBD.vtb\", \"fileBytes\": \"fffe2e767462\"");
}
}  // namespace
}  // namespace tramo
