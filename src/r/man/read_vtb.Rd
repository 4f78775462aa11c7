\name{read_vtb}
\alias{read_vtb}
\title{Read a VORTAB system file into a data frame}
\description{
Reads the cases of a system file of the VORTAB statistics package, in PC or
Macintosh form, into a data frame: a tibble when the \pkg{tibble} package is
installed, as \pkg{haven}'s readers give.
}
\usage{
read_vtb(file, col_select = NULL, skip = 0, n_max = Inf, encoding = NULL, form = NULL)
}
\arguments{
\item{file}{Path of the system file.}
\item{col_select}{\code{NULL} for every variable in the file's order, or the
  variables to read, in the order wanted: clean names (see
  \code{\link{read_vtb_metadata}}) or positions from 1. A name the file lacks
  is an error that lists the file's names; a variable asked for twice is an
  error.}
\item{skip}{Cases to skip before the first one read.}
\item{n_max}{The most cases to read; \code{Inf} for all.}
\item{encoding}{The encoding of the file's text; \code{NULL} for the form's
  code page: \code{"cp437"} for the PC form, \code{"macroman"} for the
  Macintosh form. Also known: \code{"cp850"}, \code{"latin1"},
  \code{"cp1252"}, \code{"utf-8"}.}
\item{form}{\code{NULL} to judge the form by the start of the file, or
  \code{"pc"} or \code{"mac"} to judge the file in that form only.}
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
U+FFFD (a warning counts the bytes that do not decode).

The frame carries the attributes \code{form} (\code{"pc"} or \code{"mac"}),
\code{precision} (1 or 2), \code{comments} (the comment records, decoded; the
last begins with \code{$}) and \code{encoding}; each column carries
\code{stored_name}, its name record as stored.

Errors are conditions of class \code{vortab_error} and one of
\code{vortab_invalid_file} (fields \code{path} and \code{reason}, the first
reason in the words \command{vtbtool info} uses), \code{vortab_host_error}
(fields \code{path} and \code{errno}) and \code{vortab_usage_error}. A long
read stops at an interrupt (Ctrl-C, or Esc in RStudio).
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
