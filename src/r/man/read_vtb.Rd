\name{read_vtb}
\alias{read_vtb}
\title{Read a VORTAB system file into a data frame}
\description{
Reads the cases of a system file of the VORTAB statistics package, in PC or
Macintosh form, into a data frame: a tibble when the \pkg{tibble} package is
installed, as \pkg{haven}'s readers give.
}
\usage{
read_vtb(file, col_select = NULL, skip = 0, n_max = Inf, encoding = NULL, form = NULL,
         .name_repair = "unique", threads = NULL)
}
\arguments{
\item{file}{Path of the system file; a path ending in \file{.gz},
  \file{.bz2} or \file{.xz} is decompressed (through \code{\link{gzfile}}).
  Also a raw vector of a file's bytes, or a connection, which is read in
  binary mode from where it stands to its end (one not open is opened and
  closed again; one open in text mode is refused). A compressed file, a
  raw vector and a connection are read into memory whole first; only a path
  is read in place.}
\item{col_select}{The variables to read, in the order wanted, as
  \pkg{haven} takes them: one or more selection expressions of
  \pkg{tidyselect}, such as bare names (\code{c(AGE, WEIGHT)}), clean
  names as strings (a factor counts as its levels' names), positions from 1,
  helpers (\code{starts_with("C")}, \code{where(is.character)}) and
  negation (\code{-CITY}), over the file's clean names (see
  \code{\link{read_vtb_metadata}}). \code{NULL}: every variable in the
  file's order. A selection that fails is a \code{vortab_usage_error} that
  gives \pkg{tidyselect}'s words.}
\item{skip}{Cases to skip before the first one read.}
\item{n_max}{The most cases to read; \code{Inf}, \code{-1} or \code{NA}
  for all.}
\item{encoding}{The encoding of the file's text; \code{NULL} for the form's
  code page: \code{"cp437"} for the PC form, \code{"macroman"} for the
  Macintosh form. Also known: \code{"cp850"}, \code{"latin1"},
  \code{"cp1252"}, \code{"utf-8"}.}
\item{form}{\code{NULL} to judge the form by the start of the file, or
  \code{"pc"} or \code{"mac"} to judge the file in that form only.}
\item{.name_repair}{What to do with the column names, as
  \code{\link[vctrs]{vec_as_names}} takes it: \code{"unique"} (the
  default; the clean names are unique already and stay as they are),
  \code{"check_unique"}, \code{"universal"}, \code{"minimal"} or a
  function of the names.}
\item{threads}{The threads that read the cases: \code{NULL} (the
  default) for one per core the process may use, or a whole number from 1 to 1024. Each reads
  its own part of the file straight into the columns and calls nothing of
  R; every one has ended before R sees an interrupt or an error. The values
  do not depend on how many.}
}
\details{
Numeric variables become double columns, whatever the file's precision (a
single-precision value is converted exactly). The missing-value marker of the
file's form becomes \code{NA}; a stored NaN stays \code{NaN}, and every other
value, \code{-0} and infinities included, keeps every bit. R's
\code{NA_real_} is itself a NaN whose lower 32 bits hold 1954: a stored NaN
with exactly that payload reads as \code{NA}.

Character variables become character columns in UTF-8, decoded from the
form's code page with trailing blanks and NULs removed; TAB, LF and CR are
kept, and every other control character or byte that does not decode becomes
U+FFFD: one warning counts them, the bytes that do not decode and the
control characters. A file that ends inside a case gives its whole cases
and a warning, when the read reaches its end.

The frame carries the attributes \code{form} (\code{"pc"} or \code{"mac"}),
\code{precision} (1 or 2), \code{comments} (the comment records, decoded; the
last begins with \code{$}), \code{encoding}, \code{type_code} and
\code{opening} (the three numbers of the opening record); each column
carries \code{stored_name}, its name record as stored.
\code{\link{write_vtb}} takes them back.

Errors are conditions of class \code{vortab_error} and one of
\code{vortab_invalid_file} (fields \code{path} and \code{reason}, the first
reason in the words \command{vtbtool info} uses; a header that names no
variables but is followed by bytes is one, as is a compressed file not named
as such, whose message names its compression), \code{vortab_host_error}
(fields \code{path} and \code{errno}; a pipe or a device is refused as not a
regular file: read it through a connection) and \code{vortab_usage_error}. A long
read stops at an interrupt (Ctrl-C, or Esc in RStudio). An interrupt or an
error at any moment of a read, memory refused included, leaves nothing
behind: its file is closed and what it had made is freed.
}
\value{A data frame (a tibble when \pkg{tibble} is installed), one row per case.}
\seealso{\code{\link{read_vtb_metadata}}, \code{\link{write_vtb}}, \code{\link{convert_vtb}}.}
\examples{
visits <- read_vtb(system.file("extdata", "PCDOUBLE.VTB", package = "vortab"))
print(visits)
attr(visits, "comments")
plants <- system.file("extdata", "MACSINGL.VTB", package = "vortab")
read_vtb(plants, col_select = c(VARIETY, HEIGHT), n_max = 3)
read_vtb(plants, col_select = where(is.character))
read_vtb(readBin(plants, "raw", file.size(plants)))
tryCatch(read_vtb(system.file("extdata", "DAMAGED.VTB", package = "vortab")),
         vortab_invalid_file = function(e) e$reason)
}
