/*
 * Turns text and key codes into script steps and reads the console's cells back as rows of text
 * with the trailing blanks cut.
 */
#include "support/scripted_console.h"

namespace tramo::test {

std::vector<ScriptKey> keys(const std::string& text) {
  std::vector<ScriptKey> steps;
  // The cast keeps a character above 127 from becoming a negative key code where char is signed.
  for (char c : text) steps.push_back({c == '\n' ? keyEnter : static_cast<unsigned char>(c), 0});
  return steps;
}

ScriptKey key(int code, long afterPolls) { return {code, afterPolls}; }

// Two steps, 0 and then the scan code; only the 0 carries afterPolls.
std::vector<ScriptKey> extendedKey(int scanCode, long afterPolls) { return {{0, afterPolls}, {scanCode, 0}}; }

std::vector<std::string> ScriptedConsole::lines() const {
  std::vector<std::string> result;
  for (int row = 1; row <= screenRows; ++row) result.push_back(line(row));
  return result;
}

std::string ScriptedConsole::line(int row) const {
  std::string text = screenLine(console, row);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ScriptedConsole::dump() const {
  std::string text;
  for (int row = 1; row <= screenRows; ++row) text += line(row) + "\n";
  return text;
}

}  // namespace tramo::test
