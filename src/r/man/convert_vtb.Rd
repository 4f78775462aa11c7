\name{convert_vtb}
\alias{convert_vtb}
\title{Translate a VORTAB system file into the other form}
\description{
Translates a system file into the other form (PC to Macintosh, Macintosh to
PC), as \command{vtbtool convert} does, into a file of the same name in
another directory.
}
\usage{
convert_vtb(file, dir, overwrite = FALSE)
}
\arguments{
\item{file}{Path of the system file.}
\item{dir}{An existing directory for the translation.}
\item{overwrite}{Whether a file of that name in \code{dir} may be replaced.}
}
\details{
Every value keeps every bit, its byte order reversed; the missing-value
marker of the one form becomes that of the other, and a data value equal to
the other form's marker becomes a missing value there, which a warning
counts. A source that ends inside a case gives its whole cases and a
warning. The output appears whole or not
at all, as with \code{\link{write_vtb}}; an interrupt stops a long
translation with nothing published.
}
\value{The path of the file written, invisibly.}
\seealso{\code{\link{read_vtb}}, \code{\link{write_vtb}}.}
\examples{
out <- tempfile()
dir.create(out)
pc <- convert_vtb(system.file("extdata", "MACDOUBL.VTB", package = "vortab"), out)
read_vtb_metadata(pc)$form
unlink(out, recursive = TRUE)
}
