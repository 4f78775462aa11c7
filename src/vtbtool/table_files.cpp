/*
 * Output goes through a stdio stream into a temporary file, and the codebook takes that path to
 * its end. openTableIn prepares the temporary file and its stream; writeCodebook fills, flushes
 * and closes it, and publishes it under its real name only if no write failed. Failures come back
 * as text or go to fail().
 */
#include "vtbtool/table_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "vtbtool/outputs.h"

namespace tramo {

std::string openTableIn(OutputDirectory& directory, const std::string& name, const SourceFile& source, bool force,
                        TableFile& table) {
  table.directory = &directory;
  table.name = name;
  if (std::string why = createOutputFor(directory, name, source, force, table.temporary); !why.empty()) return why;
  int fd = ::dup(table.temporary.fd);
  // The stream gets a duplicate of the descriptor, so closing the stream leaves temporary.fd open.
  if (fd < 0 || (table.output.file = ::fdopen(fd, "wb")) == nullptr) {
    // Taken before close(), which may overwrite errno.
    int error = errno;
    if (fd >= 0) ::close(fd);
    return hostWords(error);
  }
  return {};
}

// Only the last dot after the last slash counts: data/A.B.VTB gives A.B.csv for CSV, while
// .hidden, whose dot is at position 0, keeps its name and gives .hidden.csv.
std::string tableNameFor(const std::string& argument, TableFormat format) {
  const std::size_t slash = argument.find_last_of('/');
  std::string base = slash == std::string::npos ? argument : argument.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot != std::string::npos && dot > 0) base.erase(dot);
  return base + (format == TableFormat::csv ? ".csv" : format == TableFormat::tsv ? ".tsv" : ".jsonl");
}

void writeCodebook(Tool& tool, const Options& options, const std::vector<std::string>& entries) {
  const std::string& path = *options.codebook;
  std::string text = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i ? ",\n  " : "\n  ") + entries[i];
  text += entries.empty() ? "]\n" : "\n]\n";
  if (path == "-") {
    put(tool.out, text);
    return;
  }
  TableFile book;
  const std::size_t slash = path.find_last_of('/');
  // A path such as /book.json needs its own case, since substr(0, 0) would give an empty directory
  // name instead of the root.
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (std::string why = openOutputs(directory, false, book.ownDirectory); !why.empty()) {
    fail(tool, book.ownDirectory.refusal.kind != WalkRefusal::none ? book.ownDirectory.refusal.component : path, why);
    return;
  }
  // It holds the sources' names and comments: readable by no one who may
  // not read every one of them.
  SourceFile none;
  for (const std::string& file : options.files) {
    if (file == "-") continue;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    const SourceAccess one = sourceAccessOf(fd);
    ::close(fd);
    none.access = none.access ? commonAccess(*none.access, one) : one;
  }
  if (std::string why = openTableIn(book.ownDirectory, slash == std::string::npos ? path : path.substr(slash + 1), none,
                                    options.force, book);
      !why.empty()) {
    fail(tool, path, why);
    return;
  }
  put(book.output, text);
  bool whole = flushOutput(book.output);
  // fclose() can fail even after a good flush; its errno is taken only then, so that an earlier
  // write error is not replaced.
  if (std::fclose(book.output.file) != 0 && whole) {
    book.output.error = errno;
    whole = false;
  }
  // The stream is gone even when fclose() failed; the null keeps the destructor from closing it a
  // second time.
  book.output.file = nullptr;
  if (!whole) {
    fail(tool, path, hostWords(book.output.error));
    return;
  }
  if (int error = publishTemporary(book.temporary, *book.directory, book.name, options.force))
    fail(tool, path, publicationFailure(error, book.temporary, *book.directory, book.name, "", "export"));
}

}  // namespace tramo
