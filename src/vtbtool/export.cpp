// vtbtool export: the cases of system files as tables (CSV, TSV or JSON
// Lines), on standard output or published whole into files, one per input.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "format/case_stream.h"
#include "format/translate_file.h"
#include "vtbtool/commands.h"
#include "vtbtool/export_cases.h"
#include "vtbtool/export_tally.h"
#include "vtbtool/jobs.h"
#include "vtbtool/made_directories.h"
#include "vtbtool/metadata.h"
#include "vtbtool/progress_bar.h"
#include "vtbtool/row_pipeline.h"
#include "vtbtool/source.h"
#include "vtbtool/stat_export.h"
#include "vtbtool/stop.h"
#include "vtbtool/table.h"
#include "vtbtool/table_files.h"

namespace tramo {

namespace {

// Where one input's table goes.
struct Destination {
  // Tells which of the other two members counts: path for namedFile, directory for intoDirectory,
  // and neither for standardOutput, which is also what a Destination set up with nothing means.
  enum Kind { standardOutput, namedFile, intoDirectory } kind = standardOutput;
  std::string path;                      // namedFile
  // Borrowed, not owned: it points at a local of runExport, which outlives the work on every
  // input.
  OutputDirectory* directory = nullptr;  // intoDirectory
};

// What the run gathers over its inputs. A sequential run keeps one for all files; a parallel run
// keeps one for each chain and joins them afterwards. An input adds to it only once its table is
// out, so a failed input does not stop a later one from taking the same table name.
struct RunState {
  std::set<std::string> written;  // names written into the directory
  std::vector<std::string> codebook;
  ExportTally tally;
};

// Takes the stream's file to its end after the cases; returns the bytes left.
std::int64_t leftoverOfStream(CaseStream& stream) {
  // A stream's end is found only by reading, so the bytes are counted as they are taken, in steps
  // of at most 1 MiB (1 << 20). The loop ends when readAhead has nothing more to give.
  std::int64_t left = 0;
  for (;;) {
    const std::size_t here = readAhead(stream, 1 << 20);
    if (here == 0) break;
    left += static_cast<std::int64_t>(here);
    takeBytes(stream, static_cast<std::int64_t>(here));
  }
  return left;
}

// The formatting threads --threads asks for: 0 is one per core.
int formatterThreads(int requested) { return requested > 0 ? requested : coreCount(); }

// Only a count of 1 takes the first wording, so 0 reads as many. The verb can be part of the
// words: "1 text byte does", "0 text bytes do".
std::string plural(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Exports one file. Failures are reported as they are met.
void exportOne(Tool& tool, const Options& options, RowWorkers& workers, const std::string& argument,
               const Destination& destination, RunState& state) {
  // The table's name is derived from the argument, and "-" offers none. A named file or standard
  // output needs no such name, so standard input is accepted there.
  if (argument == "-" && destination.kind == Destination::intoDirectory) {
    fail(tool, "standard input", "has no name to give its table; use -o FILE or -o -");
    return;
  }
  // Asked before the source is opened, so that an input whose table is already there costs no
  // reading.
  if (options.skipExisting &&
      skipsExisting(tool, argument, destination.kind == Destination::intoDirectory ? destination.directory : nullptr,
                    destination.kind == Destination::standardOutput ? "" : destination.path,
                    tableNameFor(argument, options.format), state.tally))
    return;
  SourceFile file;
  if (std::string why = openSource(argument, file, StreamInput::readAsStream); !why.empty()) {
    fail(tool, sourceName(file), why);
    return;
  }
  const std::string name = sourceName(file);
  Dos dos = sourceDos();
  std::string problem;
  // No target form is given, since a table can be made from either form. A file that is valid as
  // both is refused, because the two readings could give different tables.
  FormChoice choice = judgeSource(dos, file, std::nullopt, problem);
  if (choice.verdict != FormVerdict::readAs) {
    fail(tool, name,
         choice.verdict == FormVerdict::validInBoth ? "reads as a valid system file of both forms"
                                                    : "not a valid system file: " + problem);
    return;
  }
  // The layout needs the decoder, so this order is fixed. Both are settled before any output is
  // opened: a source that fails here leaves no temporary file behind.
  TextDecoder decoder;
  if (std::string why = openFileDecoder(decoder, options.encoding, file.form); !why.empty()) {
    fail(tool, name, why);
    return;
  }
  TableLayout layout;
  if (std::string why = makeLayout(file.header, file.form, decoder, options, layout); !why.empty()) {
    fail(tool, name, why);
    return;
  }
  // Takes a stream past its header, so that exportCases starts at the first case. When takeBytes
  // fails without an error of its own in the stream, EIO stands in for the message.
  if (file.isStream && !takeBytes(file.stream, headerLength(file.form, file.header))) {
    fail(tool, name, "cannot be read: " + hostWords(file.stream.error ? file.stream.error : EIO));
    return;
  }

  // Declared outside the branches because `out` below may refer to its output, and the temporary
  // file has to last until it is published at the end.
  TableFile table;
  std::string shownOutput;
  if (destination.kind == Destination::intoDirectory) {
    const std::string tableName = tableNameFor(argument, options.format);
    shownOutput = destination.directory->path + (destination.directory->path.ends_with('/') ? "" : "/") + tableName;
    // Two inputs can give the same table name, and with --force the later table would replace the
    // earlier one without a word.
    if (state.written.contains(tableName)) {
      fail(tool, name, shownName(shownOutput) + ": a file of that name was already written by this run");
      return;
    }
    if (outputDirectoryLost(tool, *destination.directory)) return;
    if (std::string why = openTableIn(*destination.directory, tableName, file, options.force, table); !why.empty()) {
      // The wording picks the subject of the message: a reason that begins with "the output" is
      // reported against the input, any other against the output path. Changing the texts of
      // openTableIn therefore changes this choice.
      fail(tool, why.starts_with("the output") ? name : shownOutput, why);
      return;
    }
  } else if (destination.kind == Destination::namedFile) {
    shownOutput = destination.path;
    const std::size_t slash = destination.path.find_last_of('/');
    // "t.csv" gives ".", "/t.csv" gives "/", and "out/t.csv" gives "out". The root needs its own
    // case, because cutting before the slash would leave an empty name.
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : destination.path.substr(0, slash);
    if (std::string why = openOutputs(directory, false, table.ownDirectory); !why.empty()) {
      const WalkRefusalFacts& refusal = table.ownDirectory.refusal;
      fail(tool, refusal.kind != WalkRefusal::none ? refusal.component : destination.path, why);
      return;
    }
    const std::string tableName = slash == std::string::npos ? destination.path : destination.path.substr(slash + 1);
    if (std::string why = openTableIn(table.ownDirectory, tableName, file, options.force, table); !why.empty()) {
      fail(tool, why.starts_with("the output") ? name : destination.path, why);
      return;
    }
  }
  const bool toFile = destination.kind != Destination::standardOutput;
  Output& out = toFile ? table.output : tool.out;
  // Has to be set before headerRow and exportCases, which both work from this layout.
  layout.forTerminal = ::isatty(fileno(out.file)) != 0;

  put(out, headerRow(layout));
  // Handed to exportCases in either case; it gets a stream and a name only when the run is not
  // quiet and standard error is a terminal.
  ProgressBar bar;
  if (!tool.quiet && ::isatty(fileno(tool.err)) != 0) {
    bar.err = tool.err;
    bar.name = shownName(name);
  }
  RowJob job;
  job.layout = &layout;
  job.encoding = decoder.encoding;
  job.out = &out;
  job.startWriteBack = toFile;
  RowRun run;
  std::string decoderProblem;
  ExportOutcome outcome = exportCases(file, options, workers, job, bar, run, decoderProblem);
  bar.clear();
  if (!decoderProblem.empty()) {
    fail(tool, name, decoderProblem);
    return;
  }
  // Tested before the read result, so that an interrupted export is not also reported as a failure
  // of its source.
  if (stopSignal() != 0) return;  // the temporary file goes with `table`
  // If the output has failed, the source is not blamed: the output's error is reported at the
  // flush below, or at the end of the run for standard output. A host error number is preferred to
  // the DOS result, being closer to the cause.
  if (outcome.cases.ioResult != 0 && out.error == 0) {
    fail(tool, name,
         "cannot be read: " +
             (outcome.readError ? hostWords(outcome.readError) : hostWordsForDos(outcome.cases.ioResult)));
    return;
  }
  // A cut-off last case is only a notice: the whole cases before it still make a table, which goes
  // on to be published.
  if (outcome.cases.sourceEnded && !tool.quiet)
    notice(tool, name,
           "ends inside a case; the " + std::to_string(outcome.absoluteCases) + " whole cases before it were read");
  if (!tool.quiet) {
    if (run.totals.replacedBytes > 0)
      notice(tool, name,
             plural(run.totals.replacedBytes, "text byte does", "text bytes do") + " not decode as " +
                 decoder.encoding + " and became U+FFFD");
    if (run.totals.replacedControls > 0)
      notice(tool, name,
             plural(run.totals.replacedControls, "control character", "control characters") + " in text became U+FFFD");
    if (run.totals.textAsMissing > 0)
      notice(tool, name,
             plural(run.totals.textAsMissing, "text value is", "text values are") + " \"" + shownName(options.na) +
                 "\", the missing-value token: readers take " + (run.totals.textAsMissing == 1 ? "it" : "them") +
                 " for missing values (see --na)");
    if (run.totals.nonFiniteAsNull > 0)
      notice(tool, name,
             plural(run.totals.nonFiniteAsNull, "NaN or infinity was", "NaNs or infinities were") +
                 " written as null (--nan-as-string keeps them)");
  }

  // The codebook's entry, kept only for a table that is published (or
  // written to standard output whole).
  std::string entry;
  if (options.codebook) {
    // Stays empty unless the cases were read to the end, since otherwise neither the number of
    // cases nor the bytes after them are known.
    std::optional<CaseCount> count;
    if (outcome.readToEnd) {
      CaseCount c;
      c.wholeCases = outcome.absoluteCases;
      // The bytes the header, the whole cases and the PC form's trailer byte account for. A PC
      // file with a header of 1000 bytes and 10 cases of 80 uses 1000 + 800 + 1 = 1801; at a size
      // of 1805, 4 bytes are left over.
      std::int64_t used = headerLength(file.form, file.header) +
                          c.wholeCases * recordShapeOf(file.header).length(file.form) +
                          (file.form == FileVariant::pc ? 1 : 0);
      const std::int64_t size = file.isStream ? file.stream.position + leftoverOfStream(file.stream) : file.size;
      // A PC file that lacks its trailer byte is one byte shorter than `used`; the -1 is held at
      // 0.
      c.leftoverBytes = std::max<std::int64_t>(0, size - used);
      count = c;
    }
    // A piece of JSON that starts with a comma, to follow members metadataJson writes. Columns a
    // and b with 3 cases give: , "columns": ["a", "b"], "exportedCases": 3.
    std::string columns = ", \"columns\": [";
    for (std::size_t i = 0; i < layout.columns.size(); ++i)
      columns += (i ? ", " : "") + jsonString(layout.columns[i].name);
    // The rows written to the table, as against absoluteCases, the count of cases in the source.
    columns += "], \"exportedCases\": " + std::to_string(run.casesWritten);
    if (toFile) columns += ", " + jsonNameMember("table", shownOutput);
    entry = metadataJson(file, decoder, count, columns);
  }

  // A table of a file another program changed meanwhile is no table of
  // that file: not published, and on standard output a failure.
  if (std::string why = sourceChange(file); !why.empty()) {
    // On standard output the rows may already have gone out, so all that can be done is to report
    // the failure and leave the input out of the codebook and the tally.
    fail(tool, name, why);
    return;
  }
  if (!toFile) {
    if (!entry.empty()) state.codebook.push_back(entry);
    state.tally.add(run.casesWritten);
    return;  // standard output is checked at the end of the run
  }
  bool whole = flushOutput(out);
  // fclose stands first in the condition so that it runs even after a failed flush. Its error is
  // taken only if the flush succeeded, which keeps the first cause. Closing can itself report a
  // failed write, so it must come before publication.
  if (std::fclose(out.file) != 0 && whole) {
    out.error = errno;
    whole = false;
  }
  // The stream is gone whatever fclose returned, and nothing may use or close it again.
  out.file = nullptr;
  if (!whole) {
    fail(tool, shownOutput, hostWords(out.error));
    return;
  }
  // Asked at this point because the directory may have been lost while the cases were read.
  if (outputDirectoryLost(tool, *table.directory)) return;
  // Until this call the table exists only as a temporary file. The name, the codebook entry and
  // the tally are recorded after it, so that they speak only of tables that were published.
  if (int error = publishTemporary(table.temporary, *table.directory, table.name, options.force)) {
    fail(tool, shownOutput, publicationFailure(error, table.temporary, *table.directory, table.name, "", "export"));
    return;
  }
  if (destination.kind == Destination::intoDirectory) state.written.insert(table.name);
  if (!entry.empty()) state.codebook.push_back(entry);
  state.tally.add(run.casesWritten);
}

// Exports into a directory with `jobs` inputs at once. The machine's cores
// are shared out: the jobs' formatting threads are at most as many in all.
void exportInParallel(Tool& tool, const Options& options, const Destination& destination, std::size_t jobs,
                      RunState& run) {
  Options shared = options;
  // With 8 cores and 3 jobs the share is 2, so 6 threads in all. --threads 4 is then cut to 2,
  // --threads 1 stays 1, and 0 takes the share instead of every core.
  const int share = std::max(1, coreCount() / static_cast<int>(jobs));
  shared.threads = options.threads > 0 ? std::min(options.threads, share) : share;
  // Inputs whose tables take one name are one chain; each chain keeps the
  // names it wrote, each input its codebook entry.
  std::vector<std::string> keys;
  // "-" has no table name to make a key from; exportOne refuses it for a directory.
  for (const auto& argument : options.files)
    keys.push_back(argument == "-" ? "-" : outputKey(tableNameFor(argument, options.format)));
  // Both vectors get their full size now and never grow, so jobs can fill their own slots without
  // a lock. There are at most as many chains as inputs, and entries are kept by input so that the
  // codebook does not depend on which job ends first.
  std::vector<std::unique_ptr<RunState>> chains(options.files.size());
  std::vector<std::vector<std::string>> entries(options.files.size());
  // Each job takes a set of threads of its own for as long as it works on
  // an input; the sets are made once for the run.
  std::vector<std::unique_ptr<RowWorkers>> sets;
  for (std::size_t i = 0; i < jobs; ++i) sets.push_back(std::make_unique<RowWorkers>(shared.threads));
  std::vector<RowWorkers*> idle;
  for (auto& set : sets) idle.push_back(set.get());
  std::mutex idleMutex;
  JobsProgress progress;
  setUpJobsProgress(tool, options.files, progress);
  // A chain's state goes once its last input is done; its tally joins the run's.
  std::mutex tallied;
  auto endChain = [&](std::size_t chain) {
    // Chains can end on different threads at once, and all of them add to the one run.tally. The
    // reset keeps the loop at the end from counting this chain again.
    std::lock_guard guard(tallied);
    run.tally.merge(chains[chain]->tally);
    chains[chain].reset();
  };
  JobsRun done = runJobs(
      tool, keys, static_cast<int>(jobs),
      [&](std::size_t item, std::size_t chain, Tool& mine) {
        RowWorkers* workers = nullptr;
        {
          std::lock_guard lock(idleMutex);
          // Relies on runJobs working on no more than `jobs` inputs at a time: there are exactly
          // that many sets, so one is idle whenever a job starts.
          workers = idle.back();
          idle.pop_back();
        }
        // Returns the set from a destructor, so that it also comes back when exportOne leaves by
        // an exception. A set that was lost would leave a later job with none.
        struct GiveBack {
          std::vector<RowWorkers*>& idle;
          std::mutex& mutex;
          RowWorkers* workers;
          ~GiveBack() {
            std::lock_guard lock(mutex);
            idle.push_back(workers);
          }
        } giveBack{idle, idleMutex, workers};
        // Made at the chain's first input and found again by the later ones, which is how they see
        // the table names already written. This needs the inputs of a chain to run one after
        // another.
        if (!chains[chain]) chains[chain] = std::make_unique<RunState>();
        RunState& state = *chains[chain];
        exportOne(mine, shared, *workers, options.files[item], destination, state);
        // Moved out after each input, so that the next one of the chain does not carry this entry
        // too. The clear is needed because a moved-from vector has no promised content.
        entries[item] = std::move(state.codebook);
        state.codebook.clear();
      },
      &progress, endChain);
  // Joined in the order of the command line, up to the count that runJobs reports as finished.
  for (std::size_t i = 0; i < done.finished; ++i)
    run.codebook.insert(run.codebook.end(), entries[i].begin(), entries[i].end());
  // Chains that endChain did not reach still hold their tally, and it is added here.
  for (const auto& chain : chains)
    if (chain) run.tally.merge(chain->tally);
}

}  // namespace

int runExport(Tool& tool, const Options& options) {
  // Branches off before the checks on FILE and -o, which therefore do not apply to this kind of
  // export.
  if (options.statFormat) return runStatExport(tool, options);
  if (options.files.empty()) return usage(tool, "export: no FILE given");
  const bool toStandardOutput = !options.output || *options.output == "-";
  if (toStandardOutput && options.files.size() > 1)
    return usage(tool, "export: more than one FILE needs -o DIR/, one table per FILE");
  Destination destination;
  OutputDirectory directory;
  // Removes, on every way out, the directories made for a run that then
  // wrote nothing into them.
  MadeDirectories made;
  if (!toStandardOutput) {
    const ExportOutput chosen = chooseExportOutput(*options.output, options.files.size(), made, directory);
    // A wrong use of the options ends in the usage message; a directory that cannot be made or
    // opened is an ordinary failure, reported against the component at fault when one is known.
    if (chosen.usage) return usage(tool, chosen.failure);
    if (chosen.kind == ExportOutput::failed) {
      fail(tool, chosen.subject.empty() ? *options.output : chosen.subject, chosen.failure);
      return tool.status;
    }
    if (chosen.kind == ExportOutput::intoDirectory) {
      destination.kind = Destination::intoDirectory;
      destination.directory = &directory;
    } else {
      destination.kind = Destination::namedFile;
      destination.path = *options.output;
    }
  }
  RunState run;
  // Held to the number of cores, so that each job's share of threads comes to at least one.
  const int jobs = std::min(jobsWanted(options.jobs), coreCount());
  if (jobs > 1 && destination.kind == Destination::intoDirectory && options.files.size() > 1) {
    // Never more jobs than files: 8 jobs for 3 files become 3, which leaves no set of threads
    // unused and gives each job a larger share of the cores.
    exportInParallel(tool, options, destination,
                     std::min<std::size_t>(static_cast<std::size_t>(jobs), options.files.size()), run);
  } else {
    // The threads are made at the first file and serve every file after it.
    RowWorkers workers(formatterThreads(options.threads));
    for (const auto& argument : options.files) {
      // Looked at between files; a signal that arrives during one is handled inside exportOne,
      // which returns without publishing.
      if (runStopping()) break;
      exportOne(tool, options, workers, argument, destination, run);
    }
  }
  // Written once, after every input, and not at all for a run that is stopping, whose list of
  // entries may be incomplete.
  if (options.codebook && !runStopping()) writeCodebook(tool, options, run.codebook);
  printExportSummary(tool, run.tally, options.files.size());
  return tool.status;
}

}  // namespace tramo
