// Where a read's bytes come from, how a file that is no system file is
// refused, and the metadata of a file: its header and its size in cases, as
// read_vtb_metadata and every read give them.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "format/names.h"
#include "vortab_r.h"

namespace tramo::r {

namespace {

// The compression a file's first bytes show, if any.
const char* compressionOf(int fd) {
  unsigned char start[6] = {};
  // pread leaves the descriptor's own position alone. A short file or a failed read (-1) just
  // fails the length tests below, so it counts as not compressed.
  const ssize_t got = ::pread(fd, start, sizeof start, 0);
  if (got >= 2 && start[0] == 0x1F && start[1] == 0x8B) return "gzip";
  if (got >= 3 && std::memcmp(start, "BZh", 3) == 0) return "bzip2";
  constexpr unsigned char xz[6] = {0xFD, '7', 'z', 'X', 'Z', 0};
  if (got >= 6 && std::memcmp(start, xz, sizeof xz) == 0) return "xz";
  return nullptr;
}

}  // namespace

// memoryFd stays -1 for a source named by a path, so only the descriptor of a raw vector is closed
// here.
Source::~Source() {
  if (memoryFd >= 0) ::close(memoryFd);
}

// A raw vector is copied whole into an anonymous memory file, so both kinds of source end as a
// path that openOrStop can open. Because source owns the descriptor from the moment it is made, a
// stop on the way out still closes it.
std::unique_ptr<Source> sourceArgument(SEXP file, SEXP shown) {
  auto source = std::make_unique<Source>();
  if (TYPEOF(file) != RAWSXP) {
    source->path = pathArgument(file, "file");
    source->shown = source->path;
    return source;
  }
  source->shown = TYPEOF(shown) == STRSXP && Rf_xlength(shown) == 1 ? utf8Of(STRING_ELT(shown, 0)) : "raw vector";
  source->memoryFd = static_cast<int>(::memfd_create("vortab", MFD_CLOEXEC));
  if (source->memoryFd < 0) stopHost(errno, source->shown);
  const auto* bytes = RAW(file);
  const auto size = static_cast<std::size_t>(Rf_xlength(file));
  for (std::size_t done = 0; done < size;) {
    const ssize_t put = ::write(source->memoryFd, bytes + done, size - done);
    // A signal that arrives before anything was written is no failure: the same piece is written
    // again.
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing sets no errno and would keep the loop going for ever, so it is
    // reported as a full device.
    if (put <= 0) stopHost(put < 0 ? errno : ENOSPC, source->shown);
    done += static_cast<std::size_t>(put);
  }
  // Opening this path on Linux gives a new open file whose position is 0, although the writes left
  // memoryFd at the end. The path holds only while memoryFd is open, so the Source must outlive
  // the opening.
  source->path = "/proc/self/fd/" + std::to_string(source->memoryFd);
  return source;
}

// Returns only a reader that opened without a problem; every other outcome leaves through a stop.
// Host errors are dealt with before invalid content.
std::unique_ptr<SystemFileReader> openOrStop(const Source& source, std::optional<FileVariant> form) {
  auto reader = std::make_unique<SystemFileReader>();
  ReaderProblem problem = openSystemFile(*reader, source.path, form);
  // EINVAL can have several causes, so the file's type is looked up: only a descriptor known not
  // to be a regular file gets the special words, the rest fall through to the plain host error.
  if (problem.hostError == EINVAL) {
    struct stat status {};
    if (reader->hostFd >= 0 && ::fstat(reader->hostFd, &status) == 0 && !S_ISREG(status.st_mode))
      stopHost(EINVAL, source.shown,
               "is not a regular file (a pipe, device or socket cannot be read twice from its start); read it "
               "through a binary connection instead: read_vtb(file(path, \"rb\"))");
  }
  if (problem.hostError) stopHost(problem.hostError, source.shown);
  if (!problem.invalid.empty()) {
    // Compression is looked for only after the file was refused, so it adds to the reason and
    // never refuses a file by itself.
    if (const char* compression = compressionOf(reader->hostFd))
      stopInvalid(source.shown, problem.invalid,
                  std::string("is compressed with ") + compression +
                      ", not a system file itself; read_vtb decompresses a file whose name ends in .gz, .bz2 or "
                      ".xz, or one given as gzfile(path)");
    stopInvalid(source.shown, problem.invalid);
  }
  return reader;
}

// The temporary Source has no memory descriptor, so its end closes nothing the reader might use.
std::unique_ptr<SystemFileReader> openOrStop(const std::string& path, std::optional<FileVariant> form) {
  Source source;
  source.path = source.shown = path;
  return openOrStop(source, form);
}

void stopIfNoVariablesButBytes(const SystemFileReader& reader, const std::string& shown) {
  // Both conditions are needed: a header without variables and nothing after it passes, and so
  // does a file with variables and leftover bytes, whose count is reported instead.
  if (reader.header.variableCount != 0 || reader.trailingBytes == 0) return;
  stopInvalid(shown, "its header names no variables but " + std::to_string(reader.trailingBytes) +
                         " bytes follow it; no case can be read from it");
}

// The default encoding depends on the form, so the file must be open before its decoder is chosen.
// A given name is checked here first, then openDecoder may still refuse it with its own message.
void openDecoderOrStop(TextDecoder& decoder, SEXP encoding, FileVariant form) {
  std::string name(defaultEncoding(form));
  if (!Rf_isNull(encoding)) {
    if (TYPEOF(encoding) != STRSXP || Rf_xlength(encoding) != 1 || STRING_ELT(encoding, 0) == NA_STRING)
      stopUsage("encoding must be NULL or one encoding name");
    name = CHAR(STRING_ELT(encoding, 0));
  }
  // The bytes as stored are not offered: text values are character strings.
  std::string known = knownEncodings();
  // The raw encoding is cut from the list only where it stands last, together with the comma
  // before it.
  if (const std::string raw = ", " + std::string(rawEncoding); known.ends_with(raw))
    known.erase(known.size() - raw.size());
  if (name == rawEncoding || !iconvNameOf(name))
    stopUsage("unknown encoding " + name + "; known: " + known +
              (name == rawEncoding ? " (the bytes as stored are not offered: text values are character strings)" : ""));
  if (std::string problem = openDecoder(decoder, name); !problem.empty()) stopUsage(problem);
}

// Needs an opened decoder, since comments and variables are decoded through it. The encoding is
// taken from the decoder rather than from the caller's argument, so it is known when that was
// NULL.
Metadata metadataOf(SystemFileReader& reader, TextDecoder& decoder) {
  const SystemFileHeader& h = reader.header;
  Metadata meta;
  meta.form = reader.form == FileVariant::pc ? "pc" : "mac";
  meta.comments = headerComments(decoder, h);
  meta.variables = headerVariables(decoder, h);
  meta.encoding = decoder.encoding;
  return meta;
}

// Marked as UTF-8 so that R does not read the bytes in the locale's encoding. The result is
// unprotected, and R raises an error for an embedded NUL, hence the need for withRJumps.
SEXP utf8Char(const std::string& text) { return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8); }

SEXP utf8Vector(const std::vector<std::string>& texts) {
  // Protected because each utf8Char below allocates and could set off a collection. It is handed
  // back unprotected, so the caller protects it before the next allocation.
  SEXP out = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(texts.size())));
  for (std::size_t k = 0; k < texts.size(); ++k) SET_STRING_ELT(out, static_cast<R_xlen_t>(k), utf8Char(texts[k]));
  UNPROTECT(1);
  return out;
}

}  // namespace tramo::r

namespace tramo::r {

namespace {

// No protection is needed inside, as nothing allocates after the vector is made; the caller must
// protect the result.
SEXP integerVector(const int* values, std::size_t count) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(count));
  std::copy(values, values + count, INTEGER(out));
  return out;
}

// A named list of `values` (each protected by the caller), as a data frame
// of `rows` when `rows` is not negative.
template <std::size_t count>
SEXP namedList(const std::array<const char*, count>& names, const std::array<SEXP, count>& values, R_xlen_t rows) {
  SEXP list = PROTECT(Rf_allocVector(VECSXP, static_cast<R_xlen_t>(count)));
  SEXP listNames = PROTECT(Rf_allocVector(STRSXP, static_cast<R_xlen_t>(count)));
  for (std::size_t k = 0; k < count; ++k) {
    SET_VECTOR_ELT(list, static_cast<R_xlen_t>(k), values[k]);
    SET_STRING_ELT(listNames, static_cast<R_xlen_t>(k), Rf_mkChar(names[k]));
  }
  Rf_setAttrib(list, R_NamesSymbol, listNames);
  if (rows >= 0) {
    // R's compact row names: NA followed by the negated row count, so 3 rows are stored as {NA,
    // -3}. Zero rows still make a data frame. The cast requires that rows fits in an int.
    SEXP rowNames = PROTECT(Rf_allocVector(INTSXP, 2));
    INTEGER(rowNames)[0] = NA_INTEGER;
    INTEGER(rowNames)[1] = -static_cast<int>(rows);
    Rf_setAttrib(list, R_RowNamesSymbol, rowNames);
    Rf_setAttrib(list, R_ClassSymbol, Rf_mkString("data.frame"));
    UNPROTECT(1);
  }
  UNPROTECT(2);
  return list;
}

}  // namespace

// The header of a file and its size in cases, without reading the cases.
SEXP readMetadata(SEXP file, SEXP shown, SEXP encoding, SEXP form) {
  std::unique_ptr<Source> source = sourceArgument(file, shown);
  auto reader = openOrStop(*source, formArgument(form, "form"));
  stopIfNoVariablesButBytes(*reader, source->shown);
  TextDecoder decoder;
  openDecoderOrStop(decoder, encoding, reader->form);
  const Metadata meta = metadataOf(*reader, decoder);
  const SystemFileHeader h = reader->header;
  // Both go to R as doubles, because R's integers end at 2147483647 while a double is exact up to
  // 2^53.
  const std::int64_t caseCount = reader->caseCount, trailingBytes = reader->trailingBytes;
  // The reader is let go before any R object is made, so what is needed later, the header
  // included, was copied out above.
  reader.reset();
  std::vector<std::string> names, storedNames, kinds;
  std::vector<int> indexes;
  for (const Variable& v : meta.variables) {
    names.push_back(v.name);
    storedNames.push_back(v.storedName);
    kinds.push_back(v.character ? "character" : "numeric");
    // R counts from 1, so index 0 is given as 1.
    indexes.push_back(v.index + 1);
  }
  const std::array<int, 3> opening{h.openingCode, h.openingValue2, h.openingValue3};
  // For bytes given in memory the name shown is reported, as the descriptor path means nothing
  // once the source is gone.
  const std::string path = source->memoryFd >= 0 ? source->shown : source->path;
  SEXP out = R_NilValue;
  withRJumps([&] {
    // Each column is protected as soon as it is made, since making the next one may collect it.
    // The C++ strings they come from live outside the body, where a jump still frees them.
    const std::array<SEXP, 4> columns{PROTECT(utf8Vector(names)), PROTECT(utf8Vector(storedNames)),
                                      PROTECT(utf8Vector(kinds)),
                                      PROTECT(integerVector(indexes.data(), indexes.size()))};
    SEXP variables = PROTECT(
        namedList(std::array{"name", "stored_name", "kind", "index"}, columns, static_cast<R_xlen_t>(names.size())));
    const std::array<SEXP, 12> fields{
        PROTECT(Rf_ScalarString(Rf_mkCharCE(path.c_str(), source->memoryFd >= 0 ? CE_UTF8 : CE_NATIVE))),
        PROTECT(Rf_mkString(meta.form.c_str())),
        PROTECT(Rf_ScalarInteger(h.precision)),
        PROTECT(utf8Vector(meta.comments)),
        PROTECT(Rf_mkString(meta.encoding.c_str())),
        PROTECT(Rf_ScalarReal(static_cast<double>(caseCount))),
        PROTECT(Rf_ScalarReal(static_cast<double>(trailingBytes))),
        PROTECT(integerVector(opening.data(), opening.size())),
        PROTECT(Rf_ScalarInteger(h.typeCode)),
        variables,
        PROTECT(Rf_ScalarReal(static_cast<double>(decoder.replacedBytes))),
        PROTECT(Rf_ScalarReal(static_cast<double>(decoder.replacedControls)))};
    out = namedList(std::array{"file", "form", "precision", "comments", "encoding", "case_count", "trailing_bytes",
                               "opening", "type_code", "variables", "replaced_bytes", "replaced_controls"},
                    fields, -1);
    // Four columns, the variables frame and the eleven other fields make 16; a field added above
    // changes this number too.
    UNPROTECT(16);
  });
  return out;
}

}  // namespace tramo::r
