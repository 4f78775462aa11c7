// vtbtool salvage: each damaged or wrapped file into a valid system file of
// its intact cases, published whole or not at all, with the report of what
// was found on standard error and, with --report, as JSON.

#include "salvage/salvage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>

#include "vtbtool/commands.h"
#include "vtbtool/made_directories.h"
#include "vtbtool/source.h"
#include "vtbtool/stop.h"

namespace tramo {

namespace {

// The bytes of an open file, mapped for reading.
struct Mapped {
  // Stays null for an empty file, which is not mapped.
  const std::uint8_t* bytes = nullptr;
  std::int64_t size = 0;
  void* map = MAP_FAILED;
  Mapped() = default;
  // A copy would unmap the same region a second time.
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() {
    if (map != MAP_FAILED) ::munmap(map, static_cast<std::size_t>(size));
  }
};

// Returns the problem in words, or an empty string. An empty file succeeds without a mapping,
// because mmap refuses a length of zero.
std::string mapFile(int fd, std::int64_t size, Mapped& mapped) {
  mapped.size = size;
  if (size <= 0) return {};
  mapped.map = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (mapped.map == MAP_FAILED) return "cannot be read: " + hostWords(errno);
  ::madvise(mapped.map, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
  mapped.bytes = static_cast<const std::uint8_t*>(mapped.map);
  return {};
}

// Loops because write may take fewer bytes than asked. On false, error holds the errno and part of
// the bytes may already be in the file.
bool writeAll(int fd, const std::uint8_t* bytes, std::size_t count, int& error) {
  while (count > 0) {
    const ssize_t put = ::write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // A write that returns 0 sets no errno, so it is reported as a full disk.
      error = put < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += put;
    count -= static_cast<std::size_t>(put);
  }
  return true;
}

// What the files of one command share, so that no output replaces a source or an earlier output of
// the same run.
struct Run {
  Run(Tool& t, const Options& o) : tool(t), options(o) {}
  Tool& tool;
  const Options& options;
  OutputDirectory directory;
  std::set<std::string> names;
  // Device and inode as well as the name: on a file system that ignores case, two different names
  // can lead to one file.
  std::set<HostIdentity> written;
  std::set<HostIdentity> sources;
  std::vector<std::string> reports;
};

// Salvages one FILE; returns its JSON report.
std::string salvageOne(Run& run, const std::string& argument) {
  Tool& tool = run.tool;
  // Reports the failure and returns the file's JSON entry: the caller's full report if given,
  // otherwise a short one with the reason.
  auto failed = [&](const std::string& reason, const std::string& json = {}) {
    fail(tool, argument, reason);
    return json.empty() ? "{\"source\": " + jsonString(argument) +
                              ", \"output\": null, \"recovered\": false, \"reason\": " + jsonString(reason) + "}"
                        : json;
  };
  SourceFile file;
  if (std::string why = openSource(argument, file); !why.empty()) return failed(why);
  Mapped mapped;
  if (std::string why = mapFile(file.fd, file.size, mapped); !why.empty()) return failed(why);
  SalvageOptions how{run.options.target, run.options.dropZeroSectors};
  const std::size_t slash = argument.find_last_of('/');
  const std::string base = slash == std::string::npos ? argument : argument.substr(slash + 1);
  Salvage result = salvage(mapped.bytes, mapped.size, how);

  // An AppleDouble header file ._NAME: its data is the file NAME beside it.
  SourceFile dataFile;
  Mapped dataMapped;
  // The file whose bytes go into the output. It moves to the data file below, and the output's
  // creation and the check for changes follow it.
  SourceFile* source = &file;
  std::string name = salvageOutputName(base, result.wrapper);
  if (result.wrapper.headerOnly) {
    // A name of size 2 is the bare prefix, with no data file name after it.
    if (!base.starts_with("._") || base.size() == 2)
      return failed("an AppleDouble header file without a data fork, and its name does not say its data file");
    // Keeps the directory part with its slash: for "dir/._A" the slash is at 3, so the first 4
    // characters, "dir/", go before name. Without a slash the prefix is empty.
    const std::string dataPath = argument.substr(0, slash == std::string::npos ? 0 : slash + 1) + name;
    if (std::string why = openSource(dataPath, dataFile); !why.empty())
      return failed("an AppleDouble header file; its data file " + shownName(dataPath) + ": " + why);
    if (std::string why = mapFile(dataFile.fd, dataFile.size, dataMapped); !why.empty())
      return failed(shownName(dataPath) + " " + why);
    // Taken out before result is overwritten; it is put back only if the data file has no wrapper
    // of its own.
    Wrapper header = std::move(result.wrapper);
    result = salvage(dataMapped.bytes, dataMapped.size, how);
    if (result.wrapper.kind == WrapperKind::none) result.wrapper = std::move(header);
    source = &dataFile;
  }
  const std::string shownPath = shownName(run.directory.path + (run.directory.path.ends_with('/') ? "" : "/") + name);
  // A refused file still gets its findings shown and its full JSON report, with an empty output
  // path.
  if (!result.refusal.empty()) {
    if (!tool.quiet)
      for (const std::string& line : reportLines(result)) notice(tool, argument, line);
    return failed(result.refusal, reportJson(result, argument, ""));
  }
  if (run.names.contains(name)) return failed("a file of that name was already written by this run");
  struct stat entry {};
  // The entry itself is judged, not what a symbolic link points to. These checks come before
  // createOutputFor and do not look at the force option, so forcing does not lift them.
  if (::fstatat(run.directory.fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) {
    const HostIdentity existing{entry.st_dev, entry.st_ino};
    if (existing == file.identity || existing == source->identity)
      return failed("the output " + shownPath + " would replace the source; choose another directory with -o");
    if (run.written.contains(existing)) return failed("a file of that name was already written by this run");
    if (run.sources.contains(existing)) return failed("the output would replace another source of this run");
  }
  // The output is built in a temporary and takes its name only in publishTemporary, so a failure
  // before that leaves an existing file of that name as it was.
  TemporaryOutput temporary;
  if (std::string why = createOutputFor(run.directory, name, *source, run.options.force, temporary); !why.empty())
    return failed(shownPath + ": " + why);
  int error = 0;
  const bool wrote = emitOutput(result, [&](const std::uint8_t* bytes, std::size_t count) {
    // Looked at for each piece of output; the exception leaves salvageOne and is caught in
    // runSalvage.
    if (stopSignal() != 0) throw Stopped{};
    return writeAll(temporary.fd, bytes, count, error);
  });
  if (!wrote) return failed("cannot write " + shownPath + ": " + hostWords(error));
  // Checked after the last byte is read and before publishing, so an output mixed from two states
  // of the source is not published.
  if (std::string why = sourceChange(*source); !why.empty()) return failed(why);
  struct stat made {};
  if (::fstat(temporary.fd, &made) != 0) return failed("cannot write the output: " + hostWords(errno));
  if (int failure = publishTemporary(temporary, run.directory, name, run.options.force))
    return failed(publicationFailure(failure, temporary, run.directory, name, shownPath, "salvage"));
  // Recorded only after publishing, so a failed attempt does not claim the name for the rest of
  // the run.
  run.names.insert(name);
  run.written.insert(HostIdentity{made.st_dev, made.st_ino});
  if (!tool.quiet)
    for (const std::string& line : reportLines(result)) notice(tool, argument, line);
  return reportJson(result, argument, shownPath);
}

}  // namespace

int runSalvage(Tool& tool, const Options& options) {
  if (options.files.empty()) return usage(tool, "salvage: no FILE given");
  Run run(tool, options);
  MadeDirectories made;
  const std::string output = options.output.value_or(".");
  int error = makeDirectories(output, made);
  std::string why = madeDirectoriesFailure(error, made, "is not a directory");
  // The message names the path component that was refused where one is known, otherwise the whole
  // output path.
  std::string subject = !made.refusal.empty() ? made.refusalComponent : output;
  if (why.empty()) {
    why = openOutputs(output, false, run.directory);
    if (run.directory.refusal.kind != WalkRefusal::none) subject = run.directory.refusal.component;
  }
  if (!why.empty()) {
    fail(tool, subject, why);
    return tool.status;
  }
  // Collected before the first file is salvaged, so an early output cannot replace a source that
  // comes later. A name that cannot be measured is passed over here.
  for (const auto& name : options.files) {
    struct stat info {};
    if (::stat(name.c_str(), &info) == 0) run.sources.insert(HostIdentity{info.st_dev, info.st_ino});
  }
  try {
    for (const auto& name : options.files) {
      if (stopSignal() != 0) break;
      // A file that failed adds an entry too, so the report lists each file handled, in order.
      run.reports.push_back(salvageOne(run, name));
    }
  } catch (const Stopped&) {
    return tool.status;
  }
  if (options.report) {
    std::string json = "{\"files\": [";
    // The comma goes before each entry but the first, so there is none after the last.
    for (std::size_t i = 0; i < run.reports.size(); ++i) json += (i ? ",\n  " : "\n  ") + run.reports[i];
    json += "\n]}\n";
    // For "-" the tool's own output stream is used, which must stay open; the branches below close
    // only a file opened here.
    std::FILE* out = *options.report == "-" ? tool.out.file : std::fopen(options.report->c_str(), "w");
    if (out == nullptr) {
      fail(tool, *options.report, hostWords(errno));
    } else if (out == tool.out.file) {
      put(tool.out, json);
    } else {
      const bool good = std::fwrite(json.data(), 1, json.size(), out) == json.size();
      // fclose comes first in the test so that the file is closed even after a short write;
      // buffered data may also fail only at this point.
      if (std::fclose(out) != 0 || !good) fail(tool, *options.report, hostWords(errno));
    }
  }
  return tool.status;
}

}  // namespace tramo
