// The orderly ends of the program. Thrown where the program ends (choice 9
// is a plain return; a fatal error screen or a signal throws this) and caught
// in main, so that every open file is flushed and closed on the way out and
// the terminal is restored.
#pragma once

namespace tramo {

struct ProgramEnd {
  int exitStatus;
};

}  // namespace tramo
