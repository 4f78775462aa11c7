// read_dask: its planning reads each file's header alone, and its
// partitions read cases of a file only while it is the file planned on. The
// function itself is written in Python (dask_reader.py, compiled in as a
// string) and run in the module's namespace, so that its partition function
// is the module attribute vortab._read_partition and pickles by reference.
#include <pybind11/eval.h>

#include "python/vortab_internal.h"

namespace tramo::python {

namespace {

const char* const daskReader =
#include "python/dask_reader.inc"
    ;

py::tuple identityOf(const SourceFingerprint& print) {
  return py::make_tuple(static_cast<unsigned long long>(print.device), static_cast<unsigned long long>(print.inode),
                        static_cast<long long>(print.size), static_cast<long long>(print.modified.tv_sec),
                        static_cast<long long>(print.modified.tv_nsec), static_cast<long long>(print.changed.tv_sec),
                        static_cast<long long>(print.changed.tv_nsec));
}

constexpr const char* changedSincePlanned = "changed since read_dask read its header";

}  // namespace

py::tuple readHeaderAlone(const py::object& path, const py::object& encoding, const py::object& form) {
  std::unique_ptr<SystemFileReader> reader;
  Metadata meta = readMetadata(path, encoding, form, &reader);
  return py::make_tuple(meta, identityOf(reader->fingerprint));
}

py::object readPiece(const py::object& path, const py::tuple& identity, const py::object& columns,
                     const py::object& first, const py::object& count, const py::object& encoding,
                     const py::object& missing, const py::object& form) {
  ReadOptions options = readOptions(columns, first, count, encoding, missing, form);
  // The cluster gives the parallelism: a partition reads on one thread.
  options.threads = 1;
  auto source = openTable(path, std::move(options));
  if (!identity.equal(identityOf(source->reader->fingerprint))) raiseInvalid(source->path, changedSincePlanned);
  const std::int64_t wanted = count.cast<std::int64_t>();
  if (source->endRow - source->nextRow != wanted)
    raiseInvalid(source->path, "holds " + std::to_string(source->endRow - source->nextRow) + " cases from case " +
                                   std::to_string(source->nextRow) + " where " + std::to_string(wanted) +
                                   " were planned");
  py::object block;
  py::dict data = readRows(*source, wanted, &block);
  if (int result = sourceStillSame(*source->reader)) {
    if (result == sourceChanged) raiseInvalid(source->path, changedSincePlanned);
    raiseHostError(result, source->path);
  }
  warnReplaced(source->meta);
  return pandasFrame(*source, data, block, source->options.missing == Missing::mask);
}

void addDaskReader(py::module_& module) { py::exec(daskReader, module.attr("__dict__")); }

}  // namespace tramo::python
