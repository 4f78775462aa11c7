// The conditions the package signals, made by the package's R function
// vtb_abort, and the look for a user's interrupt.
#include <cstring>

#include "vortab_r.h"

namespace tramo::r {

namespace {

// What a condition carries besides its message; null for a field it has
// not.
struct ConditionFields {
  const std::string* path = nullptr;
  const std::string* reason = nullptr;
  const int* code = nullptr;
};

SEXP optionalString(const std::string* text, cetype_t encoding) {
  return text ? Rf_ScalarString(Rf_mkCharLenCE(text->data(), static_cast<int>(text->size()), encoding)) : R_NilValue;
}

// Calls vtb_abort, which signals the condition. Made and called under
// withRJumps, so that the jump it makes, as any jump of the allocations
// before, goes through the C++ frames as an exception: files are closed and
// temporary files removed on the way, and R then signals the condition.
[[noreturn]] void abortWith(const char* kind, const std::string& message, const ConditionFields& fields) {
  withRJumps([&] {
    SEXP name = PROTECT(Rf_mkString("vortab"));
    SEXP abort = PROTECT(Rf_findFun(Rf_install("vtb_abort"), R_FindNamespace(name)));
    SEXP arguments[5] = {PROTECT(Rf_mkString(kind)), PROTECT(optionalString(&message, CE_UTF8)),
                         PROTECT(optionalString(fields.path, CE_NATIVE)),
                         PROTECT(optionalString(fields.reason, CE_UTF8)),
                         PROTECT(fields.code ? Rf_ScalarInteger(*fields.code) : R_NilValue)};
    SEXP call =
        PROTECT(Rf_lcons(abort, Rf_list5(arguments[0], arguments[1], arguments[2], arguments[3], arguments[4])));
    Rf_eval(call, R_GlobalEnv);
    UNPROTECT(8);
  });
  throw std::logic_error("vtb_abort returned");
}

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

}  // namespace

void stopInvalid(const std::string& path, const std::string& reason) {
  abortWith("vortab_invalid_file", path + ": not a valid system file: " + reason, {&path, &reason, nullptr});
}

void stopInvalid(const std::string& path, const std::string& reason, const std::string& words) {
  abortWith("vortab_invalid_file", path + " " + words, {&path, &reason, nullptr});
}

void stopHost(int code, const std::string& path) {
  abortWith("vortab_host_error", path + ": " + std::strerror(code), {&path, nullptr, &code});
}

void stopHost(int code, const std::string& path, const std::string& words) {
  abortWith("vortab_host_error", path + " " + words, {&path, nullptr, &code});
}

void stopUsage(const std::string& message) { abortWith("vortab_usage_error", message, {}); }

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
