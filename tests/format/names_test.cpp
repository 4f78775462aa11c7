/*
 * Checks the path between fixed-size name records and the names shown for them, in both
 * directions. For reading, record() lays out stored bytes and clean() passes a list of such
 * records through cleanNames, which needs the whole list at once to keep names distinct. For
 * writing, makeNameRecord fills a record and returns an empty string, or returns the reason it
 * refuses the name. The last test joins the two directions: a written record must give back its
 * name and its kind.
 */
#include "format/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tramo {
namespace {

// Pads with blanks on the right and drops whatever exceeds the record. For "CITY    $" the mark
// lands in the ninth byte and blanks follow it.
NameRecord record(std::string_view text) {
  NameRecord r;
  r.fill(' ');
  for (std::size_t i = 0; i < text.size() && i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(text[i]);
  return r;
}

// The decoder is opened anew for each call, so no state passes from one case to the next. The
// result holds one name per record, in the same order.
std::vector<std::string> clean(const std::vector<std::string>& stored, std::string_view encoding = "cp437") {
  TextDecoder decoder;
  EXPECT_EQ(openDecoder(decoder, encoding), "");
  std::vector<NameRecord> records;
  for (const auto& s : stored) records.push_back(record(s));
  return cleanNames(decoder, records.data(), static_cast<int>(records.size()));
}

using Names = std::vector<std::string>;

TEST(NamesTest, CleanNames) {
  struct Case {
    Names stored;
    Names clean;
  };
  // A repeated name gets a suffix from _2 upwards, and a blank one becomes V with its position
  // counted from 1. In {"A", "A", "A_2"} the second record cannot take A_2, which the third holds,
  // so it becomes A_3. In {"", "V1"} the first would be V1, which is taken, and becomes V1_2.
  const std::vector<Case> cases = {
      {{"AGE", "CITY    $", "NOTE    $   "}, {"AGE", "CITY", "NOTE"}},
      {{"  LEFT", "RIGHT   "}, {"LEFT", "RIGHT"}},
      {{"DUP", "DUP", "DUP     $"}, {"DUP", "DUP_2", "DUP_3"}},
      {{"A", "", "C", "", "", "", ""}, {"A", "V2", "C", "V4", "V5", "V6", "V7"}},
      {{"        $"}, {"V1"}},
      // Names the file holds are never given to another variable.
      {{"A", "A", "A_2"}, {"A", "A_3", "A_2"}},
      {{"", "V1"}, {"V1_2", "V1"}},
      {{"X", "X", "X_2", "X_2"}, {"X", "X_3", "X_2", "X_2_2"}},
      // Exact comparison: case counts.
      {{"age", "AGE"}, {"age", "AGE"}},
      // A NUL inside a name no longer cuts it short.
      {{std::string("A\0B", 3), "C,D"},
       {"A\xEF\xBF\xBD"
        "B",
        "C,D"}},
      {{std::string("E\0\0\0", 4)}, {"E"}},
      // Bytes after the mark are part of the name.
      {{"AB      $XY"}, {"AB      XY"}},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.stored), c.clean);
  // The same two stored bytes are different characters in the two encodings: 0x8E is é in macroman
  // and Ä in cp437.
  EXPECT_EQ(clean({"\x8E"
                   "T\xC9"},
                  "macroman"),
            Names{"\xC3\xA9T\xE2\x80\xA6"});
  EXPECT_EQ(clean({"\x8E"
                   "T\xC9"},
                  "cp437"),
            Names{"\xC3\x84T\xE2\x95\x94"});
}

TEST(NamesTest, NameRecordsForWriting) {
  TextEncoder encoder;
  ASSERT_EQ(openEncoder(encoder, "cp437"), "");
  // One record serves all the calls. The comparisons with a whole record show that a successful
  // call leaves nothing of the previous name behind.
  NameRecord r;
  EXPECT_EQ(makeNameRecord(encoder, "AGE", false, r), "");
  EXPECT_EQ(r, record("AGE"));
  EXPECT_EQ(makeNameRecord(encoder, "CITY", true, r), "");
  EXPECT_EQ(r, record("CITY    $"));
  EXPECT_EQ(makeNameRecord(encoder, "TWELVEBYTES1", false, r), "");
  EXPECT_EQ(makeNameRecord(encoder, "caf\xC3\xA9", true, r), "");
  // The é is two bytes in UTF-8 but one in cp437, so four blanks, not three, bring the mark to the
  // ninth byte.
  EXPECT_EQ(r, record("caf\x82    $"));
  struct Case {
    const char* name;
    bool character;
    const char* problem;
  };
  // The limits follow from the mark: a character name has the eight bytes before it, a numeric
  // name the whole twelve. A numeric name with $ as its ninth byte is refused although it fits,
  // since it would read back as a character variable.
  for (Case c : {
           Case{"", false, "a variable name may not be empty"},
           Case{"THIRTEENBYTE1", false,
                "variable name 'THIRTEENBYTE1' is 13 bytes long; a numeric variable's name "
                "holds at most 12"},
           Case{"NINEBYTES", true,
                "variable name 'NINEBYTES' is 9 bytes long; a character variable's name holds "
                "at most 8"},
           Case{"ABCDEFGH$", false,
                "variable name 'ABCDEFGH$' has $ as its 9th byte, which marks a character variable"},
           Case{" A", false, "variable name ' A' begins or ends with a blank"},
           Case{"A ", true, "variable name 'A ' begins or ends with a blank"},
           Case{"A\tB", false, "variable name 'A\tB' holds a control character"},
           Case{"\xE4\xB8\xAD", false, "variable name '\xE4\xB8\xAD': U+4E2D has no byte in cp437"},
       })
    EXPECT_EQ(makeNameRecord(encoder, c.name, c.character, r), c.problem) << c.name;
}

// What is written reads back as the name given.
TEST(NamesTest, WrittenNamesReadBack) {
  TextEncoder encoder;
  TextDecoder decoder;
  ASSERT_EQ(openEncoder(encoder, "macroman"), "");
  ASSERT_EQ(openDecoder(decoder, "macroman"), "");
  // The second name holds a blank inside it, which is allowed; blanks are refused at the ends,
  // where they could not be told from padding.
  for (auto [name, character] : {std::pair{"\xC3\xA9t\xC3\xA9", true}, std::pair{"A.B_C-D 12", false}}) {
    NameRecord r;
    ASSERT_EQ(makeNameRecord(encoder, name, character, r), "");
    EXPECT_EQ(isCharacterName(r), character);
    EXPECT_EQ(plainName(decoder, r), name);
  }
}

}  // namespace
}  // namespace tramo
