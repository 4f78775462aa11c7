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

// The whole cases of a file of `size` bytes, its cases of `length` bytes
// from `first` on, as a translation reads them: a PC case is whole without
// its final length byte at the end of the file. `cutInside`: at least two
// bytes follow the last whole case, so the file ends inside a case.
struct WholeCases {
  std::int64_t count = 0;
  bool lastShort = false;
  bool cutInside = false;
};
WholeCases wholeCasesOf(FileVariant form, std::int64_t first, std::int64_t length, std::int64_t size);

// Reads the cases --offset and --limit ask for and has them written as
// `job` says (its layout, encoding and output set). `problem`: the
// decoder's problem in words, nothing written.
ExportOutcome exportCases(SourceFile& file, const Options& options, RowWorkers& workers, RowJob& job, ProgressBar& bar,
                          RowRun& run, std::string& problem);

}  // namespace tramo
