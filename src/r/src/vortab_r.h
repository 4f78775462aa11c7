// What the files of the R package share: the conditions it signals about a
// path, the look for a user's interrupt, and a file's metadata. Internal to
// the package; R sees none of it but through init.cpp.
#pragma once

#include <Rcpp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/case_reader.h"
#include "format/names.h"
#include "format/system_file.h"
#include "format/text.h"

namespace tramo::r {

// conditions.cpp: errors signalled as R conditions of class
// c(<kind>, "vortab_error", "error", "condition").

// "vortab_invalid_file", with the path and the first reason in the words
// vtbtool info uses.
[[noreturn]] void stopInvalid(const std::string& path, const std::string& reason);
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

// The UTF-8 of a string element (NA has none).
std::string utf8Of(SEXP string);
// A file path argument: one string, not NA, as the host spells it.
std::string pathArgument(SEXP path, const char* what);
// NULL, "pc" or "mac".
std::optional<FileVariant> formArgument(SEXP form, const char* what);

// metadata.cpp: what the header of a file says.

using Variable = HeaderVariable;

struct Metadata {
  std::string form;  // "pc" or "mac"
  std::vector<std::string> comments;
  std::vector<Variable> variables;
  std::string encoding;
};

// Opens a file for reading, signalling the package's conditions.
std::unique_ptr<SystemFileReader> openOrStop(const std::string& path, std::optional<FileVariant> form);
void openDecoderOrStop(TextDecoder& decoder, SEXP encoding, FileVariant form);
Metadata metadataOf(SystemFileReader& reader, TextDecoder& decoder);

}  // namespace tramo::r
