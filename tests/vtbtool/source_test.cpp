// How a file is read, from the forms it is valid in.

#include "vtbtool/source.h"

#include <gtest/gtest.h>

namespace tramo {
namespace {

TEST(VtbtoolForms, TheFormsAFileIsValidInDecideHowItIsRead) {
  constexpr auto pc = FileVariant::pc;
  constexpr auto mac = FileVariant::mac;
  const std::optional<FileVariant> none;
  struct Case {
    bool validPc, validMac;
    std::optional<FileVariant> target;
    FileVariant claimed;
    FormVerdict verdict;
    FileVariant form;
  } cases[] = {
      // With a target, the other form is read whatever the first bytes claim.
      {true, false, mac, mac, FormVerdict::readAs, pc},
      {false, true, pc, pc, FormVerdict::readAs, mac},
      {true, true, mac, mac, FormVerdict::readAs, pc},
      {false, true, mac, mac, FormVerdict::alreadyInTarget, mac},
      {true, false, pc, pc, FormVerdict::alreadyInTarget, pc},
      {false, false, mac, pc, FormVerdict::validInNeither, pc},
      {false, false, pc, pc, FormVerdict::validInNeither, mac},
      // Without, the one form it is valid in.
      {true, false, none, mac, FormVerdict::readAs, pc},
      {false, true, none, pc, FormVerdict::readAs, mac},
      {true, true, none, pc, FormVerdict::validInBoth, pc},
      {false, false, none, pc, FormVerdict::validInNeither, pc},
      {false, false, none, mac, FormVerdict::validInNeither, mac},
  };
  for (const auto& c : cases) {
    FormChoice choice = chooseForm(c.validPc, c.validMac, c.target, c.claimed);
    EXPECT_EQ(choice.verdict, c.verdict) << c.validPc << c.validMac << c.target.has_value();
    EXPECT_EQ(choice.form, c.form) << c.validPc << c.validMac << c.target.has_value();
  }
}

}  // namespace
}  // namespace tramo
