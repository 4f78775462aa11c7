\name{read_vtb_metadata}
\alias{read_vtb_metadata}
\alias{print.vtb_metadata}
\title{The header of a VORTAB system file}
\description{
Reads what the header of a system file says, and counts its cases, without
reading them.
}
\usage{
read_vtb_metadata(file, encoding = NULL, form = NULL)
\method{print}{vtb_metadata}(x, ...)
}
\arguments{
\item{file}{Path of the system file, or a raw vector or connection, as for
  \code{\link{read_vtb}}.}
\item{encoding, form}{As for \code{\link{read_vtb}}.}
\item{x}{What \code{read_vtb_metadata} returned.}
\item{...}{Not used.}
}
\details{
A variable's clean name is its stored name without the \code{$} that marks a
character variable, decoded, without leading and trailing blanks; an empty
name becomes \code{V} and the variable's position (\code{V7}), and a name
met again gets the first free suffix \code{_2}, \code{_3}, \ldots. These are
the column names \code{\link{read_vtb}} gives.
}
\value{
A list of class \code{vtb_metadata}: \code{file}, \code{form} (\code{"pc"}
or \code{"mac"}), \code{precision} (1 or 2), \code{comments},
\code{encoding}, \code{case_count} (whole cases), \code{trailing_bytes}
(bytes after the last whole case), \code{opening} (the three numbers of the
opening record), \code{type_code} and \code{variables}, a data frame with the
columns \code{name} (the clean name), \code{stored_name}, \code{kind}
(\code{"numeric"} or \code{"character"}) and \code{index} (from 1).
}
\seealso{\code{\link{read_vtb}}.}
\examples{
meta <- read_vtb_metadata(system.file("extdata", "MACDOUBL.VTB", package = "vortab"))
meta
meta$case_count
meta$variables$stored_name
}
