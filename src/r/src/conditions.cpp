// The conditions the package signals, made by the package's R function
// vtb_abort, and the look for a user's interrupt.
#include <cstring>

#include "vortab_r.h"

namespace tramo::r {

namespace {

// Calls vtb_abort, which signals the condition. The jump it makes goes
// through the C++ frames as an exception, so that files are closed and
// temporary files removed on the way.
[[noreturn]] void abortWith(const char* kind, const std::string& message, SEXP path, SEXP reason, SEXP code) {
  Rcpp::Environment ns = Rcpp::Environment::namespace_env("vortab");
  Rcpp::Function abort = ns["vtb_abort"];
  abort(kind, Rcpp::String(message, CE_UTF8), path, reason, code);
  throw std::logic_error("vtb_abort returned");
}

SEXP pathValue(const std::string& path) { return Rcpp::wrap(Rcpp::String(path, CE_NATIVE)); }

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

void stopInvalid(const std::string& path, const std::string& reason) {
  abortWith("vortab_invalid_file", path + ": not a valid system file: " + reason, pathValue(path),
            Rcpp::wrap(Rcpp::String(reason, CE_UTF8)), R_NilValue);
}

void stopInvalid(const std::string& path, const std::string& reason, const std::string& words) {
  abortWith("vortab_invalid_file", path + " " + words, pathValue(path), Rcpp::wrap(Rcpp::String(reason, CE_UTF8)),
            R_NilValue);
}

void stopHost(int code, const std::string& path) {
  abortWith("vortab_host_error", path + ": " + std::strerror(code), pathValue(path), R_NilValue, Rcpp::wrap(code));
}

void stopHost(int code, const std::string& path, const std::string& words) {
  abortWith("vortab_host_error", path + " " + words, pathValue(path), R_NilValue, Rcpp::wrap(code));
}

void stopUsage(const std::string& message) {
  abortWith("vortab_usage_error", message, R_NilValue, R_NilValue, R_NilValue);
}

// R_CheckUserInterrupt jumps when an interrupt is pending; inside
// R_ToplevelExec the jump ends there instead, and says so.
bool interruptPending() { return R_ToplevelExec(checkInterrupt, nullptr) == FALSE; }

void stopInterrupted() { throw Rcpp::internal::InterruptedException(); }

std::string utf8Of(SEXP string) {
  if (string == NA_STRING) return {};
  return Rf_translateCharUTF8(string);
}

std::string pathArgument(SEXP path, const char* what) {
  if (TYPEOF(path) != STRSXP || Rf_xlength(path) != 1 || STRING_ELT(path, 0) == NA_STRING)
    stopUsage(std::string(what) + " must be one file path");
  std::string text = R_ExpandFileName(Rf_translateChar(STRING_ELT(path, 0)));
  if (text.empty()) stopUsage(std::string(what) + " must not be empty");
  return text;
}

std::optional<FileVariant> formArgument(SEXP form, const char* what) {
  if (Rf_isNull(form)) return std::nullopt;
  if (TYPEOF(form) == STRSXP && Rf_xlength(form) == 1 && STRING_ELT(form, 0) != NA_STRING) {
    const std::string text = CHAR(STRING_ELT(form, 0));
    if (text == "pc") return FileVariant::pc;
    if (text == "mac") return FileVariant::mac;
  }
  stopUsage(std::string(what) + " must be \"pc\" or \"mac\"");
}

}  // namespace tramo::r
