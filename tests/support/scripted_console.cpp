#include "support/scripted_console.h"

namespace tramo::test {

void ScriptedKeys::waitForKeys(Console& console) {
  if (next >= script.size()) throw ScriptExhausted();
  // A waiting program takes the next key whatever its delay: polls only
  // happen in the data loop, and waiting there is not possible.
  console.keys.push_back(script[next++].code);
  pollsSinceLastKey = 0;
  // Keys that follow with no delay were typed ahead: queue them too.
  while (next < script.size() && script[next].afterPolls == 0) console.keys.push_back(script[next++].code);
}

void ScriptedKeys::pollKeys(Console& console) {
  if (next >= script.size()) return;
  ++pollsSinceLastKey;
  if (pollsSinceLastKey < script[next].afterPolls) return;
  console.keys.push_back(script[next++].code);
  pollsSinceLastKey = 0;
  while (next < script.size() && script[next].afterPolls == 0) console.keys.push_back(script[next++].code);
}

std::vector<ScriptKey> keys(const std::string& text) {
  std::vector<ScriptKey> steps;
  for (char c : text) steps.push_back({c == '\n' ? keyEnter : static_cast<unsigned char>(c), 0});
  return steps;
}

ScriptKey key(int code, long afterPolls) { return {code, afterPolls}; }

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
