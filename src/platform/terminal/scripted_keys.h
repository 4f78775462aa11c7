// A key source fed from a script instead of a keyboard: for tests and the
// benchmark, which run whole sessions on the screen model alone.
#pragma once

#include <stdexcept>
#include <vector>

#include "platform/terminal/console.h"

namespace tramo {

// Thrown when the program waits for a key and the script has none left, so
// that a script that ends too early fails instead of hanging.
struct ScriptExhausted : std::runtime_error {
  ScriptExhausted() : std::runtime_error("the program waited for a key after the script ran out") {}
};

// One key of a script. A key with `afterPolls` arrives only after the program
// has looked for keys without waiting (keyWaiting) that many times since the
// previous key arrived, which makes "press a key after k cases" exact. Keys
// with no delay behind a key arrive together with it (typed ahead).
struct ScriptKey {
  int code;
  long afterPolls = 0;
};

struct ScriptedKeys : ConsoleBackend {
  std::vector<ScriptKey> script;
  std::size_t next = 0;
  long pollsSinceLastKey = 0;
  long quietPollsGranted = 0;  // key checks the console answered without asking

  void waitForKeys(Console& console) override;
  void pollKeys(Console& console) override;
  bool exhausted() const { return next >= script.size(); }
};

}  // namespace tramo
