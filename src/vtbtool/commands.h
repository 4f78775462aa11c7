// The commands, each given its options as parsed. They report each
// failure as they meet it and return the exit status.
#pragma once

#include <string>

#include "vtbtool/messages.h"
#include "vtbtool/options.h"
#include "vtbtool/outputs.h"

namespace tramo {

int runInfo(Tool& tool, const Options& options);
int runConvert(Tool& tool, const Options& options);
int runExport(Tool& tool, const Options& options);
int runSalvage(Tool& tool, const Options& options);

}  // namespace tramo
