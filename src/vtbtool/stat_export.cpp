/*
 * Turns system files into statistical-package files, one output per input, and publishes each
 * output only once it is complete. A run first settles on one destination, then takes the inputs
 * in turn: open, judge the form, prepare a temporary or staging file where one is needed, let the
 * library write to a descriptor, check that the source did not change, and publish or copy out.
 * The inputs share the tool's status, the tally and the set of names already published. A failing
 * input is reported and left behind while the loop goes on to the next.
 */
#include "vtbtool/stat_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>

#include "statfiles/stat_files.h"
#include "vtbtool/export_tally.h"
#include "vtbtool/made_directories.h"
#include "vtbtool/outputs.h"
#include "vtbtool/source.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

bool stopRequested() { return stopSignal() != 0; }

// Where one input's file goes.
struct StatDestination {
  enum Kind { standardOutput, namedFile, intoDirectory } kind = standardOutput;
  std::string path;                      // namedFile
  // Borrowed from the caller, which keeps the directory open for the whole run.
  OutputDirectory* directory = nullptr;  // intoDirectory
};

// An output on its way: a temporary file in the directory it goes into.
struct PendingOutput {
  // Opened only for a named file. `directory` may then point into this same object, so it must not
  // be copied or moved once prepared.
  OutputDirectory ownDirectory;
  OutputDirectory* directory = nullptr;
  std::string name;   // in the directory
  std::string shown;  // the path as messages give it
  TemporaryOutput temporary;
};

// Prepares the temporary file for `name` in `directory`; the reason it
// cannot be, or empty.
std::string prepareOutput(OutputDirectory& directory, const std::string& name, const SourceFile& source, bool force,
                          PendingOutput& output) {
  output.directory = &directory;
  output.name = name;
  return createOutputFor(directory, name, source, force, output.temporary);
}

// Gives the written file its name: the one place these outputs are published.
bool publishOutput(Tool& tool, PendingOutput& output, bool force) {
  // Checked again here because writing may have taken long enough for the directory to be lost
  // since the output was prepared.
  if (outputDirectoryLost(tool, *output.directory)) return false;
  const int error = publishTemporary(output.temporary, *output.directory, output.name, force);
  if (error != 0)
    fail(tool, output.shown, publicationFailure(error, output.temporary, *output.directory, output.name, "", "export"));
  return error == 0;
}

// The staged file, from its start, onto standard output; errno or 0.
int copyToStandardOutput(int fd) {
  // One mebibyte, kept on the heap rather than the stack.
  std::unique_ptr<char[]> chunk(new char[1 << 20]);
  for (off_t at = 0;;) {
    // Reading at an explicit offset ignores the descriptor's own position, wherever the writer
    // left it, so no seek back to the start is needed.
    const ssize_t got = ::pread(fd, chunk.get(), 1 << 20, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return 0;
    at += got;
    // A write may take only part of what it is given: if 65536 of 1048576 bytes go out, the next
    // turn starts at byte 65536 of the chunk.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(STDOUT_FILENO, chunk.get() + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no error, so it is reported as EIO instead of looping
      // forever.
      if (put <= 0) return put < 0 ? errno : EIO;
      done += put;
    }
  }
}

// SURVEY.VTB's file in a directory: SURVEY.dta.
std::string outputNameFor(const std::string& argument, StatFormat format) {
  const std::size_t slash = argument.find_last_of('/');
  std::string base = slash == std::string::npos ? argument : argument.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  // Only the last extension goes: "data/a.b.vtb" gives "a.b" plus the new extension. A leading dot
  // is part of the name, so ".vtb" keeps it.
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base + statExtension(format);
}

// Every early return relies on destructors: the source, the staging file and an unpublished
// temporary are locals, so leaving the function lets go of them. Only an input that reaches the
// end is counted in the tally as written.
void exportOne(Tool& tool, const Options& options, const std::string& argument, const StatDestination& destination,
               std::set<std::string>& written, ExportTally& tally) {
  const StatFormat format = *options.statFormat;
  if (argument == "-" && destination.kind == StatDestination::intoDirectory) {
    fail(tool, "standard input", "has no name to give its file; use -o FILE or -o -");
    return;
  }
  // Comes before the source is opened, so a skipped input costs no reading or spooling.
  if (options.skipExisting &&
      skipsExisting(tool, argument,
                    destination.kind == StatDestination::intoDirectory ? destination.directory : nullptr,
                    destination.kind == StatDestination::standardOutput ? "" : destination.path,
                    outputNameFor(argument, format), tally))
    return;
  // A stream is spooled: the library needs the row count before the first row.
  SourceFile file;
  if (std::string why = openSource(argument, file, StreamInput::spool); !why.empty()) {
    fail(tool, sourceName(file), why);
    return;
  }
  const std::string name = sourceName(file);
  Dos dos = sourceDos();
  std::string problem;
  FormChoice choice = judgeSource(dos, file, std::nullopt, problem);
  // A file valid in both forms is refused rather than guessed at, since no target form is given to
  // decide between them.
  if (choice.verdict != FormVerdict::readAs) {
    fail(tool, name,
         choice.verdict == FormVerdict::validInBoth ? "reads as a valid system file of both forms"
                                                    : "not a valid system file: " + problem);
    return;
  }

  PendingOutput output;
  int outputFd = STDOUT_FILENO;
  if (destination.kind == StatDestination::intoDirectory) {
    const std::string outputName = outputNameFor(argument, format);
    output.shown = destination.directory->path + (destination.directory->path.ends_with('/') ? "" : "/") + outputName;
    // Inputs a/X.VTB and b/X.VTB both map to the same output name. The second is refused even with
    // force, which would otherwise replace a result of this very run.
    if (written.contains(outputName)) {
      fail(tool, name, shownName(output.shown) + ": a file of that name was already written by this run");
      return;
    }
    if (outputDirectoryLost(tool, *destination.directory)) return;
    if (std::string why = prepareOutput(*destination.directory, outputName, file, options.force, output);
        !why.empty()) {
      // A reason beginning with "the output" reads on from the source's name; other reasons are
      // about the output path, so that becomes the subject.
      fail(tool, why.starts_with("the output") ? name : output.shown, why);
      return;
    }
    outputFd = output.temporary.fd;
  } else if (destination.kind == StatDestination::namedFile) {
    output.shown = destination.path;
    const std::size_t slash = destination.path.find_last_of('/');
    // "out/x.dta" splits into "out" and "x.dta", "/x.dta" into "/" and "x.dta", and a bare "x.dta"
    // goes into ".".
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : destination.path.substr(0, slash);
    if (std::string why = openOutputs(directory, false, output.ownDirectory); !why.empty()) {
      const WalkRefusalFacts& refusal = output.ownDirectory.refusal;
      fail(tool, refusal.kind != WalkRefusal::none ? refusal.component : destination.path, why);
      return;
    }
    const std::string outputName = slash == std::string::npos ? destination.path : destination.path.substr(slash + 1);
    if (std::string why = prepareOutput(output.ownDirectory, outputName, file, options.force, output); !why.empty()) {
      fail(tool, why.starts_with("the output") ? name : destination.path, why);
      return;
    }
    outputFd = output.temporary.fd;
  } else {
    output.shown = "standard output";
    // The library writes straight to the descriptor, so text still buffered in the tool must go
    // out first to keep its place.
    if (!flushOutput(tool.out)) return;  // reported at the end of the run
  }
  // A .zsav file's header is written last, into its place before the
  // blocks: standard output gets the file through an unnamed staging file.
  StagingFile staging;
  if (destination.kind == StatDestination::standardOutput && format == StatFormat::zsav) {
    if (int error = createStagingFile(staging)) {
      fail(tool, name, "cannot be staged for standard output: " + hostWords(error));
      return;
    }
    outputFd = staging.file.fd;
  }

  StatSource source;
  source.dos = &dos;
  // The path leads to the open descriptor, so `file` and `dos` must both outlive the write.
  source.dosPath = file.dosPath;
  source.form = file.form;
  source.header = file.header;
  source.size = file.size;
  StatRequest request;
  request.format = format;
  request.encoding = options.encoding;
  request.columns = options.columns;
  request.offset = options.offset;
  request.limit = options.limit;
  request.stopped = stopRequested;
  // The output says it was made when its source was: the same file gives the same bytes.
  struct stat status {};
  if (::fstat(file.fd, &status) == 0) request.timestamp = status.st_mtime;
  const StatResult result = writeStatFile(source, request, outputFd);
  switch (result.failure) {
    case StatResult::Failure::none:
      break;
    case StatResult::Failure::stopped:
      // No message is given: the noted signal also ends the loop over the inputs.
      return;  // the temporary file goes with `output`
    case StatResult::Failure::request:
    case StatResult::Failure::tooManyRows:
      fail(tool, name, result.problem);
      return;
    case StatResult::Failure::read:
      fail(tool, name, "cannot be read: " + hostWordsForDos(result.ioResult));
      return;
    case StatResult::Failure::write:
      fail(tool, output.shown, hostWords(result.hostError));
      return;
    case StatResult::Failure::library:
      fail(tool, name, std::string("cannot be written as ") + statExtension(format) + ": " + result.problem);
      return;
  }
  if (!tool.quiet) {
    // A truncated last case is a notice, not a failure, and the export carries on.
    if (result.sourceEnded) notice(tool, name, "ends inside a case; the whole cases before it were read");
    for (const std::string& line : statWarnings(result, format)) notice(tool, name, line);
  }
  // Must follow the last read and precede publication, so that a file mixing old and new contents
  // never gets its final name.
  if (std::string why = sourceChange(file); !why.empty()) {
    fail(tool, name, why);
    return;
  }
  if (destination.kind == StatDestination::standardOutput) {
    // The descriptor differs from standard output only when the file was staged; otherwise the
    // bytes have already been written.
    if (outputFd != STDOUT_FILENO)
      if (int error = copyToStandardOutput(outputFd)) {
        fail(tool, output.shown, hostWords(error));
        return;
      }
    tally.add(result.rows);
    return;
  }
  if (!publishOutput(tool, output, options.force)) return;
  // Recorded only after publication, so an input that failed does not block a later one with the
  // same output name.
  if (destination.kind == StatDestination::intoDirectory) written.insert(output.name);
  tally.add(result.rows);
}

}  // namespace

// Usage errors and an unusable destination end the run before any input is opened. After that,
// failures build up in the tool's status, which is returned at the end.
int runStatExport(Tool& tool, const Options& options) {
  if (options.files.empty()) return usage(tool, "export: no FILE given");
  const bool toStandardOutput = !options.output || *options.output == "-";
  if (toStandardOutput && options.files.size() > 1)
    return usage(tool, "export: more than one FILE needs -o DIR/, one file per FILE");
  if (toStandardOutput && ::isatty(STDOUT_FILENO))
    return usage(tool, std::string("export: ") + statExtension(*options.statFormat) +
                           " files are binary; give -o FILE or -o DIR, or send standard output elsewhere");
  StatDestination destination;
  OutputDirectory directory;
  // Removes, on every way out, the directories made for a run that then
  // wrote nothing into them.
  MadeDirectories made;
  if (!toStandardOutput) {
    // May fill `made` and `directory`, both declared outside this block so that they last through
    // the loop.
    const ExportOutput chosen = chooseExportOutput(*options.output, options.files.size(), made, directory);
    if (chosen.usage) return usage(tool, chosen.failure);
    if (chosen.kind == ExportOutput::failed) {
      fail(tool, chosen.subject.empty() ? *options.output : chosen.subject, chosen.failure);
      return tool.status;
    }
    if (chosen.kind == ExportOutput::intoDirectory) {
      destination.kind = StatDestination::intoDirectory;
      destination.directory = &directory;
    } else {
      destination.kind = StatDestination::namedFile;
      destination.path = *options.output;
    }
  }
  std::set<std::string> written;
  ExportTally tally;
  for (const auto& argument : options.files) {
    // Looked at between inputs; files already published stay in place, and the summary is still
    // printed.
    if (runStopping()) break;
    exportOne(tool, options, argument, destination, written, tally);
  }
  printExportSummary(tool, tally, options.files.size());
  return tool.status;
}

}  // namespace tramo
