#include "platform/scripted_keys.h"

namespace tramo {

namespace {

// Hands over the next key and the keys typed ahead behind it.
void deliver(ScriptedKeys& input, Console& console) {
  console.keys.push_back(input.script[input.next++].code);
  input.pollsSinceLastKey = 0;
  while (input.next < input.script.size() && input.script[input.next].afterPolls == 0)
    console.keys.push_back(input.script[input.next++].code);
}

}  // namespace

void ScriptedKeys::waitForKeys(Console& console) {
  if (next >= script.size()) throw ScriptExhausted();
  // A program that waits takes the next key whatever its delay.
  deliver(*this, console);
}

void ScriptedKeys::pollKeys(Console& console) {
  if (next >= script.size()) return;
  if (++pollsSinceLastKey < script[next].afterPolls) return;
  deliver(*this, console);
}

}  // namespace tramo
