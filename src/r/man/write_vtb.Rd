\name{write_vtb}
\alias{write_vtb}
\title{Write a data frame as a VORTAB system file}
\description{
Writes a data frame as a system file in PC or Macintosh form, whole or not
at all.
}
\usage{
write_vtb(data, file, form = attr(data, "form"), precision = attr(data, "precision") \%||\% 2,
          comments = attr(data, "comments") \%||\% character(), overwrite = FALSE)
}
\arguments{
\item{data}{A data frame: double and integer columns become numeric
  variables, character columns character variables (a case holds the
  numeric values first, whatever the order of the columns).}
\item{file}{Path of the file to write.}
\item{form}{\code{"pc"} or \code{"mac"}; by default the frame's
  \code{form} attribute (\code{\link{read_vtb}} sets it), and required when
  the frame has none.}
\item{precision}{2 for 8-byte values, 1 for 4-byte values; by default the
  frame's \code{precision} attribute, else 2.}
\item{comments}{Comment records, at most 72 bytes each. A last comment that
  begins with \code{$} ends them; otherwise a record holding \code{$} is
  added. At most 20 records. By default the frame's \code{comments}
  attribute, else none.}
\item{overwrite}{Whether an existing file may be replaced (never a
  directory, pipe or device).}
}
\details{
A value that would not read back as given is refused with an error that
names its column and row (rows from 1), and nothing is written: in double
precision a number whose bits are the form's missing-value marker; in
single precision \code{NA} (single precision has no missing-value marker)
and every number single precision cannot hold exactly; in a character column
\code{NA}, a text longer than 12 bytes in the form's code page, a character
the code page lacks, and a text that the readers' decoding would give back
otherwise (control characters other than TAB, LF and CR, trailing blanks). \code{NA} in a numeric
column is written as the missing-value marker in double precision; \code{NaN}
is written as it is. Names must be non-empty, without blanks at either end,
at most 12 bytes (8 for a character variable), and unique. A frame with rows
but no columns is refused (a file of no variables holds no cases), and so is
a path the locale's encoding cannot name.

Text is converted to the form's code page from each string's own encoding:
a latin1 string byte by byte, a UTF-8 string as it stands. A string that is
not valid in its encoding (invalid UTF-8), or one marked as bytes, is an
error that names its column and row.

A frame that \code{read_vtb} gave is written back byte for byte: the
frame's \code{form}, \code{precision}, \code{comments}, \code{type_code}
and \code{opening} attributes are taken, and each column's
\code{stored_name} is written as its name record as long as the column
still has the name \code{read_vtb} gave it (a renamed column gets a record
of its new name). The exceptions: text that was replaced by U+FFFD on
reading (and so is written as what it was read as, or refused), a NaN whose
payload R changed on the way, trailing blanks of a comment record that were
NULs, and the opening code, which the writer chooses by the number of
variables (20 for up to 200, 40 above).

The file is written under a temporary name beside \code{file}, synced, and
then named, so that it appears whole or not at all; an interrupt stops a
long write with nothing published.
}
\value{\code{data}, invisibly.}
\seealso{\code{\link{read_vtb}}, \code{\link{convert_vtb}}.}
\examples{
path <- tempfile(fileext = ".VTB")
visits <- data.frame(VISIT = 1:3, WEIGHT = c(71.4, NA, 64.9), WARD = c("NORTH", "EAST", "SOUTH"))
write_vtb(visits, path, form = "pc", comments = "THREE VISITS")
read_vtb(path)

# A frame read_vtb gave is written back as it was read.
source <- system.file("extdata", "PCDOUBLE.VTB", package = "vortab")
write_vtb(read_vtb(source), path, overwrite = TRUE)
identical(readBin(path, "raw", file.size(path)), readBin(source, "raw", file.size(source)))
unlink(path)
}
