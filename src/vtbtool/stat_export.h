// vtbtool export --format dta|sav|zsav|por|xpt: Stata, SPSS and SAS
// transport files, written by the statfiles library, published whole.
#pragma once

#include "vtbtool/messages.h"
#include "vtbtool/options.h"

namespace tramo {

int runStatExport(Tool& tool, const Options& options);

}  // namespace tramo
