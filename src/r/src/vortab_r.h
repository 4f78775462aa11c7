// What the files of the R package share: the conditions it signals about a
// path, the look for a user's interrupt, and a file's metadata. Internal to
// the package; R sees none of it but through init.cpp.
#pragma once

#include <Rcpp.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/case_reader.h"
#include "format/names.h"
#include "format/system_file.h"
#include "format/text.h"

namespace tramo {
struct Dos;
struct SourceAccess;
}  // namespace tramo

namespace tramo::r {

// conditions.cpp: errors signalled as R conditions of class
// c(<kind>, "vortab_error", "error", "condition").

// "vortab_invalid_file", with the path and the first reason in the words
// vtbtool info uses.
[[noreturn]] void stopInvalid(const std::string& path, const std::string& reason);
// The same, with the cause and the way out in words of its own.
[[noreturn]] void stopInvalid(const std::string& path, const std::string& reason, const std::string& words);
// "vortab_host_error", with the path and errno.
[[noreturn]] void stopHost(int code, const std::string& path);
// The same, in the words of a publication refusal.
[[noreturn]] void stopHost(int code, const std::string& path, const std::string& words);
// "vortab_usage_error": an argument or a value that cannot be taken.
[[noreturn]] void stopUsage(const std::string& message);

// True when the user asked to interrupt (Ctrl-C, Esc in RStudio). It does
// not jump: the caller first lets go of what it holds, then calls
// stopInterrupted().
[[nodiscard]] bool interruptPending();
[[noreturn]] void stopInterrupted();

// Runs `body`, whose R calls may jump (an error, an interrupt, memory
// refused), so that a jump goes through the C++ frames above as an
// exception: files are closed, temporary files removed and C++ memory freed
// on the way, and R resumes the jump once the entry point is left. Inside
// `body` nothing may own a resource (no std::string, no Rcpp object).
template <class Body>
void withRJumps(Body&& body) {
  Rcpp::unwindProtect([&]() -> SEXP {
    body();
    return R_NilValue;
  });
}

// The UTF-8 of a string element (NA has none).
std::string utf8Of(SEXP string);
// A file path argument: one string, not NA, as the host spells it (the R
// functions have made sure the locale's encoding can name it).
std::string pathArgument(SEXP path, const char* what);
// NULL, "pc" or "mac".
std::optional<FileVariant> formArgument(SEXP form, const char* what);

// write.cpp: every file the package writes appears through here: a
// temporary file in the target's directory, synced, then named, with the
// directory synced. `source`: who may read the file it comes from (none
// for a data frame).
void publishOrStop(const std::string& target, bool overwrite, const SourceAccess* source,
                   const std::function<int(Dos&, const std::string&)>& write);

// metadata.cpp: what the header of a file says.

using Variable = HeaderVariable;

struct Metadata {
  std::string form;  // "pc" or "mac"
  std::vector<std::string> comments;
  std::vector<Variable> variables;
  std::string encoding;
};

// What a read takes its bytes from: a file named by a path, or bytes given
// in memory (a raw vector), which are put into an anonymous memory file and
// read through its descriptor. `shown` names it in messages.
struct Source {
  std::string path;
  std::string shown;
  int memoryFd = -1;
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();
};
// `file`: a path, or a raw vector with `shown` its name for messages.
std::unique_ptr<Source> sourceArgument(SEXP file, SEXP shown);

// Opens a source for reading, signalling the package's conditions: a file
// that is no system file by its compression where it has one, one that is
// not a regular file as such.
std::unique_ptr<SystemFileReader> openOrStop(const Source& source, std::optional<FileVariant> form);
std::unique_ptr<SystemFileReader> openOrStop(const std::string& path, std::optional<FileVariant> form);
void openDecoderOrStop(TextDecoder& decoder, SEXP encoding, FileVariant form);
Metadata metadataOf(SystemFileReader& reader, TextDecoder& decoder);
// A file whose header names no variables but is followed by bytes: no case
// can be read from it.
void stopIfNoVariablesButBytes(const SystemFileReader& reader, const std::string& shown);
// R's strings in UTF-8, made inside withRJumps.
SEXP utf8Char(const std::string& text);
SEXP utf8Vector(const std::vector<std::string>& texts);

}  // namespace tramo::r
