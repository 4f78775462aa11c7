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
  };
  for (const auto& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.shown;
}

TEST(VtbtoolJson, StringsAreValidUtf8AndNamesKeepTheirBytes) {
  bool valid = false;
  EXPECT_EQ(jsonString("a\"b\\c\x01\x7f", &valid), "\"a\\\"b\\\\c\\u0001\\u007f\"");
  EXPECT_TRUE(valid);
  EXPECT_EQ(jsonString("\xff\xfe.vtb", &valid), "\"\xEF\xBF\xBD\xEF\xBF\xBD.vtb\"");
  EXPECT_FALSE(valid);
  EXPECT_EQ(jsonNameMember("file", "caf\xc3\xa9"), "\"file\": \"caf\xc3\xa9\"");
  EXPECT_EQ(jsonNameMember("file", "\xff\xfe.vtb"),
            "\"file\": \"\xEF\xBF\xBD\xEF\xBF\xBD.vtb\", \"fileBytes\": \"fffe2e767462\"");
}

}  // namespace
}  // namespace tramo
