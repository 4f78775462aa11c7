// Several inputs at once (--jobs N): each input's messages and standard
// output are gathered while it is worked on and printed in input order, so
// that a run prints what it would print with one job. Inputs that could
// meet each other (the same output name, standard input) form one chain,
// worked on in their order by one job.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "vtbtool/jobs_progress.h"
#include "vtbtool/messages.h"

namespace tramo {

// The jobs --jobs N asks for: 0 is one per core.
int jobsWanted(int requested);

// The cores of the machine, at least 1.
int coreCount();

// One input's work: `item` is its place among the inputs, `chain` that of
// its chain (in order of first appearance), `tool` its own messages and data.
using JobWork = std::function<void(std::size_t item, std::size_t chain, Tool& tool)>;

struct JobsRun {
  std::size_t chains = 0;
  std::size_t finished = 0;  // inputs worked through and printed, from the first on
};

// Works on the inputs whose chain keys are `keys` (an empty key is a chain
// of its own) with `jobs` threads, printing into `tool` in input order, and
// gives `tool` the worst status. A stopping signal ends the run: inputs not
// yet begun are not begun, and nothing is printed from the first input that
// did not finish on. `progress`, when given, is kept up to date.
// `chainDone(chain)`, when given, runs once the last input of a chain was
// worked on, so that what the chain kept can go.
JobsRun runJobs(Tool& tool, const std::vector<std::string>& keys, int jobs, const JobWork& work,
                JobsProgress* progress = nullptr, const std::function<void(std::size_t chain)>& chainDone = nullptr);

// The chain key of an output name: names that a case-blind file system
// takes for one are one key.
std::string outputKey(const std::string& name);

}  // namespace tramo
