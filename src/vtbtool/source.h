// A file named on the command line, opened as the kernel resolves its name
// (symbolic links and ".." as they are on the host, no DOS alias), kept open,
// and judged as a system file of either form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "format/case_reader.h"
#include "format/case_stream.h"
#include "format/system_file.h"
#include "platform/dos/dos.h"
#include "vtbtool/outputs.h"

namespace tramo {

struct SourceFile {
  std::string argument;  // the name as given
  int fd = -1;           // the file the kernel opened for that name
  HostIdentity identity{};
  std::string dosPath;  // a DOS path that leads to exactly that open file
  std::int64_t size = 0;
  FileVariant form = FileVariant::pc;
  SystemFileHeader header;
  // A stream (standard input, a pipe, a device) read as one: `fd` and
  // `dosPath` then hold only its first bytes, enough for any header, for
  // judging; `stream` reads on from its start, and `size` is unknown (-1).
  bool isStream = false;
  // Who may read the sources of an output made of several (the codebook);
  // unset, the access of `fd` counts.
  std::optional<SourceAccess> access;
  int streamFd = -1;
  CaseStream stream;
  // A stream copied whole into an unnamed file, read then as a file.
  std::unique_ptr<StagingFile> spool;
  // Of the open file when reading began (a file, not a stream).
  SourceFingerprint fingerprint;

  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile();
};

// The DOS path, on a DOS view made by sourceDos, that leads to the file open
// as `fd`: its entry in /proc/self/fd (drive C is that directory), which
// reopens that very file whatever happens to names meanwhile; where /proc
// is missing (drive C is then the host's root), the real path of
// `hostName`, when it still leads to the same file.
//
// The DOS layer keeps listings of the directories it has looked in, and an
// entry of /proc/self/fd changes what it is with every open and close: use
// the path on a fresh DOS view, made while every descriptor it will be
// given is open.
std::optional<std::string> dosPathOfDescriptor(int fd, const std::string& hostName);
Dos sourceDos();

// What to do with an input that is not a regular file: "-" (standard
// input), a pipe, a terminal or a device.
enum class StreamInput {
  spool,        // copy it into an unnamed temporary file and read that
  readAsStream  // read it once, in order (file.isStream)
};

// Opens the named file for reading ("-": standard input). Returns the
// reason in the host's words when it cannot be opened or read; empty when
// it is open. Standard input that is a regular file at its start is read
// as that file.
[[nodiscard]] std::string openSource(const std::string& argument, SourceFile& file,
                                     StreamInput streams = StreamInput::spool);

// After the last read of a file: empty when it is as it was when reading
// began, "changed while it was read" when another program changed it.
[[nodiscard]] std::string sourceChange(const SourceFile& file);

// The name of a source for messages: "standard input" for "-".
std::string sourceName(const SourceFile& file);

// Judges an open file in both forms and decides as chooseForm (the format
// library's rule) does; the header of the chosen form is left in
// `file.header`, and `problem` holds the reason for a file valid in neither.
FormChoice judgeSource(Dos& dos, SourceFile& file, std::optional<FileVariant> target, std::string& problem);

// Makes the temporary file of an output of `source` that is to take `name`
// in `directory` (with the source's permission bits; a stream's: none),
// after the refusals an output meets before any work is done. Returns the
// reason it cannot be made, or empty.
[[nodiscard]] std::string createOutputFor(OutputDirectory& directory, const std::string& name, const SourceFile& source,
                                          bool force, TemporaryOutput& temporary);

const char* formName(FileVariant form);
inline FileVariant otherForm(FileVariant form) { return form == FileVariant::pc ? FileVariant::mac : FileVariant::pc; }

}  // namespace tramo
