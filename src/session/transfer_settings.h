// The answers of a transfer's opening dialogue, and the text limits that
// the dialogue and the driver share.
#pragma once

#include <cstddef>
#include <string>

namespace tramo {

// The longest directory the user may type, and the longest destination
// path; a longer path is never cut, its file is skipped.
inline constexpr std::size_t maxDestinationDirectoryLength = 45;
inline constexpr std::size_t maxDestinationPathLength = 45;
inline constexpr const char* defaultDestinationDirectory = "\\XFERFILE";

// Filled afresh by every transfer's opening dialogue; read by the driver.
struct TransferSettings {
  bool promptBeforeOverwrite = false;
  char destinationDrive = 'C';                                     // one upper-case letter
  std::string destinationDirectory = defaultDestinationDirectory;  // at most 45 characters
  // Why the destination directory was not made, when the rule among
  // neighbours kept it from being made: every file is then skipped so.
  std::string destinationRefusal;
};

}  // namespace tramo
