#include "platform/terminal/scripted_keys.h"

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
  console.quietPolls = 0;
  quietPollsGranted = 0;
  if (next >= script.size()) throw ScriptExhausted();
  // A program that waits takes the next key whatever its delay.
  deliver(*this, console);
}

void ScriptedKeys::pollKeys(Console& console) {
  // The checks the console answered itself count as polls too.
  pollsSinceLastKey += quietPollsGranted - console.quietPolls;
  quietPollsGranted = console.quietPolls = 0;
  if (next >= script.size()) {
    console.quietPolls = quietPollsGranted = 1L << 40;
    return;
  }
  if (++pollsSinceLastKey < script[next].afterPolls) {
    // Until the next key is due, the console may answer "no key" itself.
    console.quietPolls = quietPollsGranted = script[next].afterPolls - pollsSinceLastKey - 1;
    return;
  }
  deliver(*this, console);
}

}  // namespace tramo
