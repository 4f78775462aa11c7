// The rule every writer refuses values by: what reads back as written.

#include "format/read_back.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace tramo {
namespace {

constexpr FileVariant pc = FileVariant::pc, mac = FileVariant::mac;

TEST(ReadBack, Numbers) {
  // The two markers differ in their last byte alone, E3 against E1, so the check has to compare
  // exact bits and not nearby values.
  const double pcMarker = std::bit_cast<double>(0xC76812F9CF7920E3ull);
  const double macMarker = std::bit_cast<double>(0xC76812F9CF7920E1ull);
  struct Row {
    double value;
    FileVariant form;
    int precision;
    bool readsBack;
  };
  // A value is refused if it equals the marker of the form it is written to, or if single
  // precision would change it. 16777216 is 2^24 and fits a single, while 16777217 needs one bit
  // more; 1e-50 would become zero.
  const Row rows[] = {
      {1.5, pc, 2, true},
      {pcMarker, pc, 2, false},
      {pcMarker, mac, 2, true},  // -1e36 is data in the Mac form
      {macMarker, mac, 2, false},
      {macMarker, pc, 2, true},
      {std::nan(""), pc, 2, true},  // what a missing value is, the writer decides
      {-std::numeric_limits<double>::infinity(), mac, 1, true},
      {0.1, pc, 1, false},
      {0.5, pc, 1, true},
      {1e-50, mac, 1, false},
      {16777217.0, mac, 1, false},
      {16777216.0, mac, 1, true},
      {pcMarker, pc, 1, false},  // not a single
  };
  // A null result means that the value reads back; otherwise the result is the text of the
  // problem.
  for (const Row& row : rows)
    EXPECT_EQ(doubleReadBackProblem(row.value, row.form, row.precision) == nullptr, row.readsBack)
        << row.value << " precision " << row.precision;
}

// The limits are 2^53 for doubles and 2^24 for singles, but larger values pass when they are
// exact. The smallest 64-bit integer is -2^63, a power of two, and passes; the largest is 2^63 -
// 1, which a double rounds up to 2^63.
TEST(ReadBack, Integers) {
  EXPECT_EQ(integerReadBackProblem(std::int64_t{1} << 53, pc, 2), nullptr);
  EXPECT_STREQ(integerReadBackProblem((std::int64_t{1} << 53) + 1, pc, 2), "a double cannot hold the number exactly");
  EXPECT_NE(integerReadBackProblem(std::numeric_limits<std::int64_t>::max(), mac, 2), nullptr);
  EXPECT_EQ(integerReadBackProblem(std::numeric_limits<std::int64_t>::min(), mac, 2), nullptr);
  EXPECT_EQ(integerReadBackProblem(-(std::int64_t{1} << 24), mac, 1), nullptr);
  EXPECT_STREQ(integerReadBackProblem((std::int64_t{1} << 24) + 1, mac, 1),
               "single precision cannot hold the number exactly");
  EXPECT_EQ(unsignedReadBackProblem(std::uint64_t{1} << 63, pc, 2), nullptr);
  EXPECT_NE(unsignedReadBackProblem(std::numeric_limits<std::uint64_t>::max(), pc, 2), nullptr);
  // The sum needs 61 significant bits, so it differs from 1 only where long double is wider than
  // double.
  EXPECT_NE(longDoubleReadBackProblem(1.0L + 0x1p-60L, pc, 2), nullptr);
  EXPECT_EQ(longDoubleReadBackProblem(0.5L, pc, 1), nullptr);
}

// Every control character but TAB, LF and CR, DEL and the C1 characters.
TEST(ReadBack, Text) {
  // The character is appended as a char and not through a C string, so the NUL at 0 is really in
  // the text.
  for (int c = 0; c < 0x20; ++c) {
    const std::string text = std::string("a") + static_cast<char>(c) + "b";
    EXPECT_EQ(textReadBackProblem(text) == nullptr, c == '\t' || c == '\n' || c == '\r') << c;
  }
  EXPECT_NE(textReadBackProblem("del\x7f"), nullptr);
  // C2 85 is U+0085, a C1 control. The range ends before U+00A0, so the C2 A0 below is accepted.
  EXPECT_NE(textReadBackProblem("c1 \xC2\x85"), nullptr);
  EXPECT_NE(textReadBackProblem("\xC2\x80"), nullptr);
  EXPECT_EQ(textReadBackProblem("nbsp \xC2\xA0 caf\xC3\xA9 \xE4\xB8\xAD"), nullptr);
  EXPECT_EQ(textReadBackProblem(""), nullptr);
}

}  // namespace
}  // namespace tramo
