// What R sees of the package's C++: its entry points, registered when the
// package is loaded. The R functions in R/vortab.R call them.
#include <R_ext/Rdynload.h>

#include "vortab_r.h"

namespace tramo::r {
SEXP readFrame(SEXP file, SEXP shown, SEXP selector, SEXP skip, SEXP maxRows, SEXP encoding, SEXP form);
SEXP readMetadata(SEXP file, SEXP shown, SEXP encoding, SEXP form);
SEXP writeFrame(SEXP data, SEXP file, SEXP form, SEXP precision, SEXP comments, SEXP typeCode, SEXP opening,
                SEXP overwrite);
SEXP convertFile(SEXP file, SEXP directory, SEXP overwrite);
}  // namespace tramo::r

using namespace tramo::r;

// Each entry turns a C++ exception, the jumps of R's own errors and
// interrupts included (withRJumps makes them exceptions), back into R's.
extern "C" {

SEXP vtb_read(SEXP file, SEXP shown, SEXP selector, SEXP skip, SEXP maxRows, SEXP encoding, SEXP form) {
  BEGIN_RCPP
  return readFrame(file, shown, selector, skip, maxRows, encoding, form);
  END_RCPP
}

SEXP vtb_metadata(SEXP file, SEXP shown, SEXP encoding, SEXP form) {
  BEGIN_RCPP
  return readMetadata(file, shown, encoding, form);
  END_RCPP
}

SEXP vtb_write(SEXP data, SEXP file, SEXP form, SEXP precision, SEXP comments, SEXP typeCode, SEXP opening,
               SEXP overwrite) {
  BEGIN_RCPP
  return writeFrame(data, file, form, precision, comments, typeCode, opening, overwrite);
  END_RCPP
}

SEXP vtb_convert(SEXP file, SEXP directory, SEXP overwrite) {
  BEGIN_RCPP
  return convertFile(file, directory, overwrite);
  END_RCPP
}

// Through void (*)(), which every function type may be cast to and from.
#define ENTRY(name, arguments) \
  { #name, reinterpret_cast < DL_FUNC>(reinterpret_cast <void (*)()>(&name)), arguments }

static const R_CallMethodDef entries[] = {
    ENTRY(vtb_read, 7), ENTRY(vtb_metadata, 4), ENTRY(vtb_write, 8), ENTRY(vtb_convert, 3), {nullptr, nullptr, 0}};

void R_init_vortab(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, entries, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}

}  // extern "C"
