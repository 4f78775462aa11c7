#include <gtest/gtest.h>

#include "statfiles/stat_files.h"

namespace tramo {
namespace {

struct NameCase {
  StatFormat format;
  std::vector<std::string> clean;
  std::vector<std::string> expected;
};

TEST(StatNames, EachFormatsLengthCharactersReservedWordsAndUniqueness) {
  const NameCase cases[] = {
      // Stata: 32 characters, letters (Unicode ones too), digits and "_";
      // its reserved names, case counts.
      // Stata: its reserved words, case counts; "str" and a digit, in any
      // case, is reserved by its form and gets "_" before it.
      {StatFormat::dta,
       {"AGE", "_n", "_N", "byte", "BYTE", "str12", "STR12", "str1a", "strL", "str", "strx", "str1", "_str1"},
       {"AGE", "_n_", "_N_", "byte_", "BYTE", "_str12", "_STR12", "_str1a", "strL_", "str", "strx", "_str1",
        "_str1_2"}},
      // A reserved word that fills the name is cut to make room.
      {StatFormat::xpt,
       {"_N_", "_error_", "_all_", "_NUMERIC_", "_null_", "_CHAR_"},
       {"_N__", "_ERROR__", "_ALL__", "_NUMERIC", "_NULL__", "_CHAR__"}},
      {StatFormat::dta, {"1ST", "A.B", "ÉTÉ", "A€", "A B"}, {"_1ST", "A_B", "ÉTÉ", "A_", "A_B_2"}},
      {StatFormat::dta,
       {std::string(40, 'x'), std::string(40, 'x') + "y"},
       {std::string(32, 'x'), std::string(30, 'x') + "_2"}},
      {StatFormat::dta, {std::string(31, 'e') + "é", "ü"}, {std::string(31, 'e') + "é", "ü"}},
      // SPSS: 64 bytes, whole characters; its reserved words in any case;
      // names are the same whatever their case.
      {StatFormat::sav,
       {"BY", "by", "With", "TOTAL", "total", "A.B.", "_X", "#X", "@X"},
       {"BY_", "by__2", "With_", "TOTAL", "total_2", "A.B_", "V_X", "V#X", "@X"}},
      {StatFormat::zsav, {std::string(63, 'a') + "é"}, {std::string(63, 'a')}},
      // Portable files: 8 bytes, upper case, ASCII.
      // "#" does not survive a portable file; "$" does.
      {StatFormat::por,
       {"income", "to", "ÉTÉ", "LONGNAME12", "LONGNAME13", "a$b", "a#b", "#X", "$X"},
       {"INCOME", "TO_", "V_T_", "LONGNAME", "LONGNA_2", "A$B", "A_B", "V_X", "V$X"}},
      // SAS transport version 5: 8 bytes, upper case, letters, digits, "_".
      {StatFormat::xpt, {"weight", "WEIGHT", "2ND", "a.b", "BY"}, {"WEIGHT", "WEIGHT_2", "_2ND", "A_B", "BY"}},
      // A generated name never takes one a variable has itself.
      {StatFormat::xpt, {"a", "A", "A_2"}, {"A", "A_3", "A_2"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(statExtension(c.format));
    EXPECT_EQ(statNames(c.format, c.clean), c.expected);
  }
}

TEST(StatNames, FormatsAreNamedByWordOrExtension) {
  EXPECT_EQ(statFormatNamed("DTA"), StatFormat::dta);
  EXPECT_EQ(statFormatNamed("zsav"), StatFormat::zsav);
  EXPECT_EQ(statFormatNamed("csv"), std::nullopt);
  EXPECT_EQ(statFormatOfPath("out/survey.XPT"), StatFormat::xpt);
  EXPECT_EQ(statFormatOfPath("out.dta/survey"), std::nullopt);
  EXPECT_EQ(statFormatOfPath("survey"), std::nullopt);
}

}  // namespace
}  // namespace tramo
