// read, read_pandas and iter_chunks: a file opened with what the read asks
// for (the table source), its cases read whole, into a DataFrame, or in
// chunks.
#include <pybind11/numpy.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "python/vortab_internal.h"

using namespace pybind11::literals;

namespace tramo::python {

// Opens the file and turns the request into what readRows needs: the selected variable indexes,
// the range [nextRow, endRow) and a reader standing at its first case. The reader comes first
// because the decoder depends on the form it found, and the metadata needs both. `options` is
// moved from halfway, so later code must use source->options.
std::unique_ptr<TableSource> openTable(const py::object& path, ReadOptions options) {
  auto source = std::make_unique<TableSource>();
  source->path = pathText(path);
  source->reader = openOrRaise(source->path, options.form);
  openDecoderOrRaise(source->decoder, options.encoding, source->reader->form);
  source->meta = metadataOf(source->path, *source->reader, source->decoder);
  source->options = std::move(options);
  const auto& variables = source->meta.variables;
  if (source->options.columns) {
    std::map<std::string, int> byName;
    for (const auto& v : variables) byName[v.name] = v.index;
    // In the order asked (a name asked twice was refused with the arguments).
    for (const auto& name : *source->options.columns) {
      auto found = byName.find(name);
      if (found == byName.end()) {
        std::string known;
        for (const auto& v : variables) known += (known.empty() ? "" : ", ") + v.name;
        throw py::value_error("unknown column " + name + "; the file's columns are: " + known);
      }
      source->selected.push_back(found->second);
    }
  } else {
    for (std::size_t i = 0; i < variables.size(); ++i) source->selected.push_back(static_cast<int>(i));
  }
  const std::int64_t cases = source->reader->caseCount;
  source->nextRow = std::min(source->options.rowOffset, cases);
  // Both ends are clamped to the cases present. With 100 cases, offset 90 and limit 25 give 90 to
  // 100; offset 150 gives 100 to 100, an empty read and no error. Taking the limit against the
  // cases left avoids adding offset and limit, which could overflow.
  source->endRow = source->nextRow + std::min(cases - source->nextRow, source->options.rowLimit.value_or(cases));
  int code = 0;
  {
    py::gil_scoped_release unlocked;
    code = seekToCase(*source->reader, source->nextRow);
  }
  // Raised outside the block above, because building a Python exception needs the interpreter's
  // lock again.
  if (code) raiseHostError(errnoForDosCode(code), source->path);
  return source;
}

// The arguments are converted before the file is opened, so a bad one fails first. The metadata
// goes into the tuple after readRows, which updates its count of replaced bytes.
py::tuple readWhole(const py::object& threads, const py::object& path, const py::object& columns,
                    const py::object& rowOffset, const py::object& rowLimit, const py::object& encoding,
                    const py::object& missing, const py::object& form) {
  ReadOptions options = readOptions(columns, rowOffset, rowLimit, encoding, missing, form);
  options.threads = threadsArgument(threads);
  auto source = openTable(path, std::move(options));
  py::dict data = readRows(*source, source->endRow - source->nextRow);
  raiseIfChanged(*source->reader, source->path);
  warnReplaced(source->meta);
  return py::make_tuple(data, source->meta);
}

// A DataFrame over the arrays of a read, in file order. Plain numeric columns
// are the block they were read into, taken as it is (pandas keeps a 2-D
// block of one dtype without copying it); masked ones become pandas'
// nullable arrays over the same values.
py::object pandasFrame(const TableSource& source, const py::dict& data, const py::object& block, bool masked) {
  py::module_ pandas = py::module_::import("pandas");
  py::module_ numpy = py::module_::import("numpy");
  py::list numericNames;
  for (int index : source.selected) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(index)];
    // The same walk over `selected` hands out the block's rows in readRows, so name k belongs to
    // row k.
    if (v.kind == "numeric") numericNames.append(py::str(v.name));
  }
  py::dict columns;
  if (masked) {
    for (auto [name, values] : data) {
      // In a masked read only the numeric columns are MaskedArrays; text columns are plain object
      // arrays and pass through. getmaskarray gives a mask of full length even where nothing is
      // masked, which FloatingArray requires.
      if (py::isinstance(values, numpy.attr("ma").attr("MaskedArray")))
        columns[name] = pandas.attr("arrays").attr("FloatingArray")(values.attr("data"),
                                                                    numpy.attr("ma").attr("getmaskarray")(values));
      else
        columns[name] = values;
    }
    // Each column keeps its values and mask: no copy.
    return pandas.attr("DataFrame")(columns, "copy"_a = false);
  }
  // The block holds one row per column, so 3 columns of 1000 cases are (3, 1000), and its
  // transpose, a view, has the (1000, 3) a frame expects.
  py::object result = pandas.attr("DataFrame")(block.attr("T"), "columns"_a = numericNames, "copy"_a = false);
  int position = 0;
  for (int index : source.selected) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(index)];
    // Going left to right, all columns before `position` are already in place. For numeric a, text
    // b, numeric c the frame starts as a, c; b is inserted at 1, and c moves to 2.
    if (v.kind != "numeric") result.attr("insert")(position, py::str(v.name), data[py::str(v.name)]);
    ++position;
  }
  return result;
}

py::tuple readPandas(const py::object& threads, const py::object& path, const py::object& columns,
                     const py::object& rowOffset, const py::object& rowLimit, const py::object& encoding,
                     const py::object& missing, const py::object& form) {
  ReadOptions options = readOptions(columns, rowOffset, rowLimit, encoding, missing, form);
  options.threads = threadsArgument(threads);
  auto source = openTable(path, std::move(options));
  py::object block;
  py::dict data = readRows(*source, source->endRow - source->nextRow, &block);
  raiseIfChanged(*source->reader, source->path);
  warnReplaced(source->meta);
  const bool masked = source->options.missing == Missing::mask;
  return py::make_tuple(pandasFrame(*source, data, block, masked), source->meta);
}

ChunkIterator iterChunks(const py::object& path, const py::object& chunkSize, const py::object& columns,
                         const py::object& rowOffset, const py::object& rowLimit, const py::object& encoding,
                         const py::object& missing, const py::object& form, bool frames) {
  // bool is a subclass of int in Python, so True would otherwise pass as a chunk size of 1.
  if (!py::isinstance<py::int_>(chunkSize) || py::isinstance<py::bool_>(chunkSize))
    throw py::type_error("chunk_size must be an int");
  const auto size = countOf(chunkSize, "chunk_size");
  if (size < 1) throw py::value_error("chunk_size must be at least 1");
  ChunkIterator chunks;
  chunks.source = openTable(path, readOptions(columns, rowOffset, rowLimit, encoding, missing, form));
  chunks.chunkSize = size;
  chunks.frames = frames;
  return chunks;
}

// Reads the next chunk through readRows, which moves nextRow on. Once the range is used up, every
// call raises StopIteration, and the warning about replaced bytes is given at the first of them.
py::tuple nextChunk(ChunkIterator& chunks) {
  TableSource& source = *chunks.source;
  if (source.nextRow >= source.endRow) {
    if (!chunks.warned) warnReplaced(source.meta);
    chunks.warned = true;
    throw py::stop_iteration();
  }
  // readRows releases the interpreter's lock while it reads, so a second thread can get here in
  // the middle of a chunk. The flag is tested and set with the lock held and no release between,
  // so two threads cannot both pass.
  if (source.busy) throw std::runtime_error("iter_chunks: another thread is reading a chunk of this file");
  if (source.lostPosition != 0)
    throw std::runtime_error("iter_chunks: the file's position was lost after a failed chunk (DOS error " +
                             std::to_string(source.lostPosition) + ")");
  // The last chunk may be shorter: 1000 cases in chunks of 400 come as 400, 400 and 200.
  const std::int64_t rows = std::min(chunks.chunkSize, source.endRow - source.nextRow);
  source.busy = true;
  struct Done {
    bool& busy;
    // Clears the flag on every way out, exceptions included; otherwise one failed chunk would
    // block the iterator for good.
    ~Done() { busy = false; }
  } done{source.busy};
  py::dict data;
  py::object block;
  try {
    data = readRows(source, rows, &block);
  } catch (...) {
    // A chunk cut short (Ctrl-C, an I/O error) is read again whole by the
    // next call, not from where this one stopped.
    source.lostPosition = seekToCase(*source.reader, source.nextRow);
    // The caller gets the error that stopped the chunk. A failed move back does not replace it;
    // its code stays in lostPosition for a later call to report.
    throw;
  }
  // The check for a changed file waits for the last chunk, so earlier chunks have been handed out
  // by then. If it raises, the last one is not returned.
  if (source.nextRow >= source.endRow) raiseIfChanged(*source.reader, source.path);
  if (chunks.frames)
    return py::make_tuple(pandasFrame(source, data, block, source.options.missing == Missing::mask), source.meta);
  return py::make_tuple(data, source.meta);
}

}  // namespace tramo::python
