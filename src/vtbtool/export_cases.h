// The cases of one source read and written as rows: a file read by the
// row workers in place, a stream read here and fed to them; and what that
// came to, for the notices and the codebook.
#pragma once

#include <cstdint>
#include <string>

#include "format/translate_file.h"
#include "vtbtool/options.h"
#include "vtbtool/progress_bar.h"
#include "vtbtool/row_pipeline.h"
#include "vtbtool/source.h"

namespace tramo {

struct ExportOutcome {
  CaseLoopResult cases;
  std::int64_t exported = 0;
  std::int64_t absoluteCases = 0;  // cases of the file read, the skipped included
  bool readToEnd = false;
  int readError = 0;  // errno of a failed read
};

// Reads the cases --offset and --limit ask for and has them written as
// `job` says (its layout, encoding and output set). `problem`: the
// decoder's problem in words, nothing written.
ExportOutcome exportCases(SourceFile& file, const Options& options, RowWorkers& workers, RowJob& job, ProgressBar& bar,
                          RowRun& run, std::string& problem);

}  // namespace tramo
