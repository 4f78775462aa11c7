\name{vortab-package}
\alias{vortab-package}
\alias{vortab}
\docType{package}
\title{Read and write VORTAB system files}
\description{
The system files of the VORTAB statistics package, in PC and Macintosh form,
as data frames: \code{\link{read_vtb}} reads the cases,
\code{\link{read_vtb_metadata}} the header, \code{\link{write_vtb}} writes a
data frame, and \code{\link{convert_vtb}} translates a file into the other
form. The package stands on the same C++ library as the TRAMO programs
(\command{tramo}, \command{vtbtool}) and the Python module \code{vortab}.

The example files of TRAMO come with the package:
\code{system.file("extdata", package = "vortab")}.
}
\keyword{package}
