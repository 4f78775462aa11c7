// What the files of the vortab module share: the errors it raises about a
// path, the conversion of its arguments, a file's metadata and the table
// source that reads cases. Internal to the module; Python sees none of it
// but through module.cpp.
#pragma once

#include <pybind11/pybind11.h>
// In every file of the module: casters of standard types must not differ
// from one file to another.
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/case_reader.h"
#include "format/system_file.h"
#include "format/text.h"
#include "platform/publication/path_publication.h"

namespace py = pybind11;

namespace tramo::python {

// errors.cpp: errors and warnings about a path.

// vortab.InvalidFile, made when the module is (module.cpp).
extern PyObject* invalidFileType;

// A host path as Python shows it.
py::object shownPath(const std::string& path);
// Raises `type` with a message that begins with the path.
[[noreturn]] void raiseAbout(PyObject* type, const std::string& path, const std::string& message);
// Warns with a message that begins with the path.
void warnAbout(PyObject* category, const std::string& path, const std::string& message);
// OSError (or the subclass Python picks for the errno) with the path.
[[noreturn]] void raiseHostError(int code, const std::string& path);
// The error a failed publication gives (nothing when it succeeded).
void raiseIfFailed(const PublishResult& result);
// InvalidFile, with its path and reason.
[[noreturn]] void raiseInvalid(const std::string& path, const std::string& reason);
// After the last read: InvalidFile when another program changed the file
// while it was read, OSError when it cannot be measured.
void raiseIfChanged(const SystemFileReader& reader, const std::string& path);

// arguments.cpp: the arguments of the module's functions.

// The UTF-8 of a str; one that holds a lone surrogate has none.
std::string utf8Of(py::handle text, const std::string& what);
// The bytes of a path given as str, bytes or os.PathLike.
std::string pathText(const py::object& path);
// A count from an int, not negative.
std::int64_t countOf(const py::object& value, const char* what);
// "pc" or "mac".
FileVariant formArgument(const py::object& form, const char* what);

// metadata.cpp: what the header of a file says.

struct Variable {
  std::string name;
  std::string storedName;
  std::string kind;
  int index = 0;
  int slot = 0;  // position among the values of its kind in a case
};

struct Metadata {
  std::string path;
  py::object shownPath;  // as Python shows it
  std::string form;
  int precision = 0;
  std::vector<int> opening;
  int typeCode = 0;
  std::vector<std::string> comments;
  std::vector<Variable> variables;
  std::int64_t caseCount = 0;
  std::int64_t trailingBytes = 0;
  std::string encoding;
  std::int64_t replacedBytes = 0;
};

void openDecoderOrRaise(TextDecoder& decoder, const std::optional<std::string>& encoding, FileVariant form);
// Opens a file for reading, raising the module's errors.
// With `headerOnly`, the header alone is read (openSystemFileHeader).
std::unique_ptr<SystemFileReader> openOrRaise(const std::string& path, std::optional<FileVariant> form,
                                              bool headerOnly = false);
Metadata metadataOf(const std::string& path, SystemFileReader& reader, TextDecoder& decoder);
// Warns of the bytes that did not decode, if any.
void warnReplaced(const Metadata& meta);
std::string metadataRepr(const Metadata& meta);
// Plain state for pickle and copy: tuples of str, bytes, ints and lists.
py::tuple variableState(const Variable& variable);
Variable variableOfState(const py::tuple& state);
py::tuple metadataState(const Metadata& meta);
Metadata metadataOfState(const py::tuple& state);
bool sameVariable(const Variable& a, const Variable& b);
bool sameMetadata(const Metadata& a, const Metadata& b);
// read_metadata. With `opened`, from the header alone, the reader kept there
// (for the identity of the file it judged).
Metadata readMetadata(const py::object& path, const py::object& encoding, const py::object& form,
                      std::unique_ptr<SystemFileReader>* opened = nullptr);

// arguments.cpp: what a read asks for.

enum class Missing { nan, mask };

struct ReadOptions {
  std::optional<std::vector<std::string>> columns;
  std::int64_t rowOffset = 0;
  std::optional<std::int64_t> rowLimit;
  std::optional<std::string> encoding;
  Missing missing = Missing::nan;
  std::optional<FileVariant> form;  // judged from the file when not given
  int threads = 0;                  // that read the cases; 0: one per core
};

ReadOptions readOptions(const py::object& columns, const py::object& rowOffset, const py::object& rowLimit,
                        const py::object& encoding, const py::object& missing, const py::object& form);
// None (one per core) or a count from 1 to 1024: the threads= of a read.
int threadsArgument(const py::object& threads);
// None, or "pc" or "mac": the form a reader is told a file has.
std::optional<FileVariant> readFormArgument(const py::object& form);

// read.cpp: reads whole and in chunks.

// An open file with what a read of it asks for: the source of whole reads
// and of chunks alike.
struct TableSource {
  std::string path;
  std::unique_ptr<SystemFileReader> reader;
  TextDecoder decoder;
  Metadata meta;
  ReadOptions options;
  std::vector<int> selected;  // variable indexes, in file order
  std::int64_t nextRow = 0;
  std::int64_t endRow = 0;
  bool busy = false;     // a chunk is being read, the interpreter's lock released
  int lostPosition = 0;  // the DOS code of a failed move back to a chunk's start: no chunk can follow
};

std::unique_ptr<TableSource> openTable(const py::object& path, ReadOptions options);
// read_rows.cpp: the next `rows` cases of the selection, as a dict of arrays.
py::dict readRows(TableSource& source, std::int64_t rows, py::object* numericBlockOut = nullptr);

struct ChunkIterator {
  std::unique_ptr<TableSource> source;
  std::int64_t chunkSize = 0;
  bool frames = false;  // DataFrames, as read_pandas gives them
  bool warned = false;
};

// read_dask's partitions (dask.cpp): cases [first, first + count) of a file
// as a DataFrame, refused when the file is not the one whose `identity`
// (device, inode, size, modification and change times, as _read_header
// gives them) read_dask planned on.
py::object readPiece(const py::object& path, const py::tuple& identity, const py::object& columns,
                     const py::object& first, const py::object& count, const py::object& encoding,
                     const py::object& missing, const py::object& form);
py::object pandasFrame(const TableSource& source, const py::dict& data, const py::object& block, bool masked);

// read, read_pandas and iter_chunks, and the iterator's __next__.
py::tuple readWhole(const py::object& threads, const py::object& path, const py::object& columns,
                    const py::object& rowOffset, const py::object& rowLimit, const py::object& encoding,
                    const py::object& missing, const py::object& form);
py::tuple readPandas(const py::object& threads, const py::object& path, const py::object& columns,
                     const py::object& rowOffset, const py::object& rowLimit, const py::object& encoding,
                     const py::object& missing, const py::object& form);
ChunkIterator iterChunks(const py::object& path, const py::object& chunkSize, const py::object& columns,
                         const py::object& rowOffset, const py::object& rowLimit, const py::object& encoding,
                         const py::object& missing, const py::object& form, bool frames);
py::tuple nextChunk(ChunkIterator& chunks);

// write.cpp and convert.cpp: write and convert.
void writeTable(const py::object& path, const py::object& data, const py::object& form, const py::object& precision,
                const py::object& comments, const py::object& encoding, bool overwrite, bool truncate,
                const py::object& typeCode, bool lossy);
std::int64_t convertFile(const py::object& sourcePath, const py::object& destinationPath, const py::object& to,
                         bool overwrite);

// salvage.cpp: salvage, its report as JSON.
std::string salvageFile(const py::object& sourcePath, const py::object& directoryPath, const py::object& to,
                        bool overwrite);

// dask.cpp: read_dask and its partition function, defined in the module.
// _read_header: the metadata from the header alone, and the identity of the
// file it was read from.
py::tuple readHeaderAlone(const py::object& path, const py::object& encoding, const py::object& form);
void addDaskReader(py::module_& module);
// export.cpp: a Stata, SPSS or SAS transport file.
std::int64_t exportFile(const py::object& sourcePath, const py::object& outPath, const py::object& format,
                        const py::object& columns, const py::object& rowOffset, const py::object& rowLimit,
                        const py::object& encoding, bool overwrite, bool stream);

}  // namespace tramo::python
