// vtbtool convert: each file into the other form, published whole or not
// at all, or one file to standard output.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>

#include "format/translate_file.h"
#include "format/write_back.h"
#include "vtbtool/commands.h"
#include "vtbtool/jobs.h"
#include "vtbtool/made_directories.h"
#include "vtbtool/recode.h"
#include "vtbtool/source.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

// Decides whether a failed translation is blamed on the source, which sets the wording in
// translateInto. A failure among the cases is ambiguous, since both files are in use by then:
// dosReadError points to the source and any other code there to the output. A readHeader failure
// answers false as well, but translateInto words it separately.
bool readsSource(const FileTranslation& result) {
  return result.failedStep == TranslationStep::openSource || result.failedStep == TranslationStep::measureSource ||
         result.failedStep == TranslationStep::reopenSource ||
         (result.failedStep == TranslationStep::cases && result.ioResult == dosReadError);
}

// A progress bar on standard error, only when it is a terminal.
struct ProgressBar {
  std::FILE* err = nullptr;
  std::string name;
  bool shown = false;
  // With 512 of 2048 bytes done, percent is 25 and filled is 25 * 30 / 100 = 7, so 7 marks and 23
  // blanks are drawn. A size of zero or less draws nothing, which also keeps the division from a
  // zero divisor.
  void draw(std::int64_t position, std::int64_t size) {
    if (size <= 0) return;
    int percent = static_cast<int>(100.0 * static_cast<double>(position) / static_cast<double>(size));
    int filled = percent * 30 / 100;
    // The carriage return puts each drawing over the last one. The precision takes `filled` marks
    // from the literal of 30, and the empty string padded to the remaining width supplies the
    // blanks. The line is 58 columns at 100 percent, within the 60 blanks that clear writes.
    std::fprintf(err, "\r%-20.20s [%.*s%*s] %3d%%", name.c_str(), filled, "##############################", 30 - filled,
                 "", percent);
    std::fflush(err);
    shown = true;
  }
  // Does nothing when no bar is on the screen, so callers may call it on every way out.
  void clear() {
    if (shown) std::fprintf(err, "\r%60s\r", "");
    shown = false;
  }
};

// The counts for the closing line of a run. A file adds to one of converted, skipped or failed,
// and its cases count only when it was converted; a file interrupted by a signal adds to none.
struct Totals {
  int converted = 0;
  int skipped = 0;
  int failed = 0;
  long long cases = 0;
};

// The size of the translation of `file`: the other form's header, the
// source's whole cases in the other form, and the PC form's trailer byte.
std::int64_t outputSizeOf(const SourceFile& file) {
  const FileVariant target = otherForm(file.form);
  const RecordShape shape = recordShapeOf(file.header);
  if (file.isStream || shape.empty()) return 0;
  const WholeCases whole =
      wholeCasesOf(file.form, headerLength(file.form, file.header), shape.length(file.form), file.size);
  return headerLength(target, file.header) + whole.count * shape.length(target) + (target == FileVariant::pc ? 1 : 0);
}

// Translates `file` into the temporary file `output`. The translation
// stops (by Stopped) when a stopping signal arrives. Returns the reason it
// failed, or empty.
std::string translateInto(SourceFile& file, const TemporaryOutput& output, ProgressBar* bar, FileTranslation& result) {
  const int destinationFd = output.fd;
  Dos dos = sourceDos();
  // The output is reached through its descriptor alone, never by a name.
  const std::string destination = bindTemporary(dos, output);
  auto progress = [&](std::int64_t position, std::int64_t size) {
    if (stopSignal() != 0) throw Stopped{};
    if (bar) bar->draw(position, size);
  };
  // The output's size is known from the source: its room is taken before
  // the cases are written (past its end, so that an output cut short keeps
  // its true size), and the writes then only fill it. Where the file system
  // has no such call, or no room (a full disk fails at the write, as it
  // would have), nothing changes.
  const std::int64_t reserved = outputSizeOf(file);
  auto work = std::make_unique<TranslationWork>();
  TranslationHooks hooks;
  hooks.sourceReopened = [&] {
    // On tmpfs the room would be pages zeroed now and written again.
    struct statfs system {};
    const bool memory = ::fstatfs(destinationFd, &system) == 0 && system.f_type == TMPFS_MAGIC;
    if (reserved > 0 && !memory) (void)::fallocate(destinationFd, FALLOC_FL_KEEP_SIZE, 0, reserved);
  };
  // The write-back starts as the cases go out.
  WriteBack writeBack{destinationFd, 0};
  const std::int64_t caseBytes = recordShapeOf(file.header).length(otherForm(file.form));
  hooks.afterCases = [&](std::int64_t caseNumber, std::int64_t) {
    startWriteBack(writeBack, caseNumber * caseBytes);
    return AfterCase::keepGoing;
  };
  std::int64_t toldAt = -65536;
  hooks.beforeCase = [&](std::int64_t caseNumber, std::int64_t position, std::int64_t sourceSize) {
    if (caseNumber - toldAt < 65536) return;
    toldAt = caseNumber;
    progress(position, sourceSize);
  };
  try {
    result = translateWholeFile(dos, file.form, file.dosPath, destination, *work, hooks);
  } catch (const Stopped&) {
    if (bar) bar->clear();
    throw;
  }
  if (bar) bar->clear();
  if (result.failedStep == TranslationStep::none) return {};
  const bool reading = readsSource(result);
  std::string why = reading                                            ? "cannot read the source"
                    : result.failedStep == TranslationStep::readHeader ? "the header no longer reads completely"
                                                                       : "cannot write the output";
  if (result.ioResult != 0)
    why += ": " + (reading ? hostWordsForDos(result.ioResult) : writeFailureWords(result.ioResult, destinationFd));
  return why;
}

// The one file of `convert -o -`, translated into an unnamed file and then
// copied to standard output, so that the bytes are those a file would get.
void convertToStandardOutput(Tool& tool, const Options& options, SourceFile& file, Totals& totals) {
  // Binary bytes would drive the terminal as control sequences.
  if (::isatty(fileno(tool.out.file)) != 0) {
    fail(tool, file.argument, "standard output is a terminal; redirect it to write the conversion there");
    ++totals.failed;
    return;
  }
  struct stat out {};
  if (::fstat(fileno(tool.out.file), &out) == 0 && HostIdentity{out.st_dev, out.st_ino} == file.identity) {
    fail(tool, file.argument, "the output would be the source itself; send standard output to another file");
    ++totals.failed;
    return;
  }
  StagingFile staging;
  if (int error = createStagingFile(staging)) {
    fail(tool, file.argument, "cannot stage the conversion: " + hostWords(error));
    ++totals.failed;
    return;
  }
  FileTranslation result;
  std::string why = translateInto(file, staging.file, nullptr, result);
  if (why.empty() && options.recodeText) why = recodeConversion(tool, file, staging.file.fd, result.casesWritten);
  if (why.empty()) why = sourceChange(file);  // nothing of a file that changed meanwhile goes out
  if (!why.empty()) {
    fail(tool, file.argument, why);
    ++totals.failed;
    return;
  }
  std::vector<char> chunk(1 << 16);
  for (off_t at = 0;;) {
    if (stopSignal() != 0) throw Stopped{};
    ssize_t got = ::pread(staging.file.fd, chunk.data(), chunk.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      fail(tool, file.argument, "cannot read the staged conversion: " + hostWords(errno));
      ++totals.failed;
      return;
    }
    if (got == 0) break;
    put(tool.out, std::string_view(chunk.data(), static_cast<std::size_t>(got)));
    if (tool.out.error != 0) {  // reported once, at the end of the run
      ++totals.failed;
      return;
    }
    at += got;
  }
  if (result.sourceEnded)
    notice(tool, file.argument,
           "ends inside a case; the " + std::to_string(result.casesWritten) + " whole cases before it were written");
  if (const std::string missing = becameMissingNotice(file.form, result.becameMissing); !missing.empty())
    notice(tool, file.argument, missing);
  ++totals.converted;
  totals.cases += result.casesWritten;
}

// What this run has published into its directory. The names catch two arguments with the same last
// part; the identities catch a different spelling that the file system resolves to the same file.
struct Written {
  std::set<std::string> names;
  std::set<HostIdentity> files;
};

void convertIntoDirectory(Tool& tool, const Options& options, OutputDirectory& directory,
                          const std::vector<HostIdentity>& sources, Written& written, SourceFile& file,
                          Totals& totals) {
  auto failFile = [&](const std::string& reason) {
    fail(tool, file.argument, reason);
    ++totals.failed;
  };
  const std::string& argument = file.argument;
  const std::size_t slash = argument.find_last_of('/');
  const std::string name = slash == std::string::npos ? argument : argument.substr(slash + 1);
  const std::string shownPath =
      shownName(options.output ? directory.path + (directory.path.ends_with('/') ? "" : "/") + name : name);
  if (written.names.contains(name)) return failFile("a file of that name was already written by this run");
  if (std::string refusal = outputRefusal(directory, name, shownPath, file.identity, options.force); !refusal.empty())
    return failFile(refusal);
  // Replacing a file that a later name of the list reads would lose that
  // source before its turn; one this run wrote would lose an output.
  auto identityOfName = [&]() -> std::optional<HostIdentity> {
    struct stat entry {};
    if (::fstatat(directory.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return HostIdentity{entry.st_dev, entry.st_ino};
  };
  if (auto existing = identityOfName()) {
    if (written.files.contains(*existing)) return failFile("a file of that name was already written by this run");
    if (std::binary_search(sources.begin(), sources.end(), *existing))
      return failFile("the output would replace another source of this run");
  }

  struct stat source {};
  if (::fstat(file.fd, &source) != 0) return failFile(hostWords(errno));
  if (outputDirectoryLost(tool, directory)) return;
  const SourceAccess access = sourceAccessOf(file.fd);
  TemporaryOutput temporary;
  if (int error =
          createTemporary(directory, outputModeFor(directory, name, &source, options.force), temporary, &access))
    return failFile("cannot write into " + shownName(directory.path) + ": " + hostWords(error));
  ProgressBar bar{tool.err, shownName(argument)};
  const bool showBar = !tool.quiet && ::isatty(fileno(tool.err)) != 0;
  FileTranslation result;
  if (std::string why = translateInto(file, temporary, showBar ? &bar : nullptr, result); !why.empty())
    return failFile(why);
  if (options.recodeText)
    if (std::string why = recodeConversion(tool, file, temporary.fd, result.casesWritten); !why.empty())
      return failFile(why);
  if (std::string why = sourceChange(file); !why.empty()) return failFile(why);
  struct stat made {};
  if (::fstat(temporary.fd, &made) != 0) return failFile("cannot write the output: " + hostWords(errno));
  if (options.force) {
    // A case-blind file system may take another name of this run for this one.
    if (auto existing = identityOfName(); existing && written.files.contains(*existing))
      return failFile("a file of that name was already written by this run");
  }
  if (outputDirectoryLost(tool, directory)) return;
  if (int error = publishTemporary(temporary, directory, name, options.force))
    return failFile(publicationFailure(error, temporary, directory, name, shownPath, "conversion"));
  written.names.insert(name);
  written.files.insert(HostIdentity{made.st_dev, made.st_ino});
  if (result.sourceEnded)
    notice(tool, argument,
           "ends inside a case; the " + std::to_string(result.casesWritten) + " whole cases before it were written");
  if (const std::string missing = becameMissingNotice(file.form, result.becameMissing); !missing.empty())
    notice(tool, file.argument, missing);
  ++totals.converted;
  totals.cases += result.casesWritten;
}

// Converts one input, as the run's options say. Throws Stopped when a
// stopping signal arrives during its translation.
void convertOne(Tool& tool, const Options& options, OutputDirectory& directory,
                const std::vector<HostIdentity>& sources, Written& written, const std::string& name,
                bool toStandardOutput, Totals& totals) {
  if (options.skipExisting && !toStandardOutput) {
    const std::string base = name.substr(name.find_last_of('/') + 1);
    if (outputAlreadyThere(directory.fd, base, name)) {
      if (!tool.quiet)
        notice(tool, options.output ? directory.path + (directory.path.ends_with('/') ? "" : "/") + base : base,
               "exists; skipped (--skip-existing)");
      ++totals.skipped;
      return;
    }
  }
  SourceFile file;
  if (std::string why = openSource(name, file); !why.empty()) {
    fail(tool, name, why);
    ++totals.failed;
    return;
  }
  // The translation gets a DOS view of its own, made once its output is open.
  Dos judging = sourceDos();
  std::string problem;
  FormChoice choice = judgeSource(judging, file, options.target, problem);
  if (choice.verdict == FormVerdict::alreadyInTarget) {
    if (!tool.quiet) notice(tool, name, std::string("already in ") + formName(choice.form) + " form; skipped");
    ++totals.skipped;
    return;
  }
  if (choice.verdict != FormVerdict::readAs) {
    fail(tool, name,
         choice.verdict == FormVerdict::validInBoth
             ? "reads as a valid system file of both forms; give --to pc or --to mac"
             : "not a valid system file: " + problem);
    ++totals.failed;
    return;
  }
  if (toStandardOutput)
    convertToStandardOutput(tool, options, file, totals);
  else
    convertIntoDirectory(tool, options, directory, sources, written, file, totals);
}

}  // namespace

int runConvert(Tool& tool, const Options& options) {
  if (options.files.empty()) return usage(tool, "convert: no FILE given");
  const bool toStandardOutput = options.output == "-";
  if (toStandardOutput && options.files.size() != 1) return usage(tool, "convert: -o - takes exactly one FILE");
  OutputDirectory directory;
  // Removes, on every way out, the directories made for a run that then
  // converted nothing into them.
  MadeDirectories made;
  if (!toStandardOutput) {
    int error = makeDirectories(options.output.value_or("."), made);
    std::string why = madeDirectoriesFailure(error, made, "is not a directory");
    std::string subject = !made.refusal.empty() ? made.refusalComponent : options.output.value_or(".");
    if (why.empty()) {
      why = openOutputs(options.output.value_or("."), false, directory);
      if (directory.refusal.kind != WalkRefusal::none) subject = directory.refusal.component;
    }
    if (!why.empty()) {
      fail(tool, subject, why);
      return tool.status;
    }
  }
  // Every source of the run, so that no output replaces one: sorted, 16
  // bytes a file, for runs of very many files.
  std::vector<HostIdentity> sources;
  sources.reserve(options.files.size());
  for (const auto& name : options.files) {
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0) sources.push_back(HostIdentity{info.st_dev, info.st_ino});
  }
  std::sort(sources.begin(), sources.end());
  Totals totals;
  const int jobs = jobsWanted(options.jobs);
  if (jobs > 1 && !toStandardOutput && options.files.size() > 1) {
    // Names that could meet (the same output name) are one chain, in order.
    std::vector<std::string> keys;
    for (const auto& name : options.files) keys.push_back(outputKey(name.substr(name.find_last_of('/') + 1)));
    std::vector<Totals> each(options.files.size());
    // What each chain wrote, while it is worked on.
    std::vector<std::unique_ptr<Written>> written(options.files.size());
    JobsProgress progress;
    setUpJobsProgress(tool, options.files, progress);
    JobsRun run = runJobs(
        tool, keys, jobs,
        [&](std::size_t item, std::size_t chain, Tool& mine) {
          if (!written[chain]) written[chain] = std::make_unique<Written>();
          convertOne(mine, options, directory, sources, *written[chain], options.files[item], false, each[item]);
        },
        &progress, [&](std::size_t chain) { written[chain].reset(); });
    for (std::size_t i = 0; i < run.finished; ++i) {
      totals.converted += each[i].converted;
      totals.skipped += each[i].skipped;
      totals.failed += each[i].failed;
      totals.cases += each[i].cases;
    }
    if (runStopping()) return tool.status;
  } else {
    Written written;
    try {
      for (const auto& name : options.files) {
        if (runStopping()) break;
        convertOne(tool, options, directory, sources, written, name, toStandardOutput, totals);
      }
    } catch (const Stopped&) {
      return tool.status;  // what was unfinished is gone; main ends by the signal
    }
  }
  if (!tool.quiet && !runStopping())
    std::fprintf(tool.err, "%d converted, %d skipped, %d failed, %lld cases\n", totals.converted, totals.skipped,
                 totals.failed, totals.cases);
  return tool.status;
}

}  // namespace tramo
