// The case loop of a read: values taken from the case buffer into NumPy
// arrays in C++, so that the interpreter sees one object per array, and one
// per text value.
#include <pybind11/numpy.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "format/case_ranges.h"
#include "format/values.h"
#include "platform/host/cores.h"
#include "python/vortab_internal.h"

using namespace pybind11::literals;

namespace tramo::python {

namespace {

// Where one selected numeric variable's values go.
struct NumericTarget {
  int slot;
  std::uint8_t* values;
  bool* mask;
};

struct TextTarget {
  int slot;
  PyObject** values;
};

// The memory of a read's numeric columns: one block, a row of it per column.
// A large block is mapped and advised for huge pages; the threads that
// fill it fault its pages in, each in its own part.
py::array numericBlock(std::size_t columns, std::int64_t rows, bool doubles) {
  const py::dtype type = doubles ? py::dtype::of<double>() : py::dtype::of<float>();
  const auto width = static_cast<py::ssize_t>(doubles ? 8 : 4);
  const std::vector<py::ssize_t> shape{static_cast<py::ssize_t>(columns), static_cast<py::ssize_t>(rows)};
  // Columns lie a cache line further apart than their length: at a stride
  // of a power of two they would all fall into the same cache sets, and a
  // case, which writes one value into each, would miss on every value.
  const py::ssize_t columnStride = static_cast<py::ssize_t>(rows) * width + 64;
  const std::size_t bytes = columns * static_cast<std::size_t>(columnStride);
  constexpr std::size_t mappedFrom = 1 << 20;
  if (bytes < mappedFrom) return py::array(type, shape);
  void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::bad_alloc();
  adviseHugePages(memory, bytes);
  struct Mapping {
    void* memory;
    std::size_t bytes;
  };
  py::capsule owner(new Mapping{memory, bytes}, [](void* mapping) {
    auto* m = static_cast<Mapping*>(mapping);
    ::munmap(m->memory, m->bytes);
    delete m;
  });
  const std::vector<py::ssize_t> strides{columnStride, width};
  return py::array(type, shape, strides, memory, owner);
}

}  // namespace

// Reads the next `rows` cases of the selection into a dict of arrays.
// `numericBlock`, when given, receives the block the numeric columns are rows of.
py::dict readRows(TableSource& source, std::int64_t rows, py::object* numericBlockOut) {
  SystemFileReader& reader = *source.reader;
  const bool doubles = reader.header.precision == 2;
  const bool masked = source.options.missing == Missing::mask;
  py::module_ numpy = py::module_::import("numpy");
  std::vector<py::object> arrays, masks;
  std::vector<NumericTarget> numeric;
  std::vector<TextTarget> text;
  std::size_t numericSelected = 0;
  for (int index : source.selected)
    if (source.meta.variables[static_cast<std::size_t>(index)].kind == "numeric") ++numericSelected;
  py::array block = numericBlock(numericSelected, rows, doubles);
  if (numericBlockOut) *numericBlockOut = block;
  for (int index : source.selected) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(index)];
    if (v.kind == "numeric") {
      py::array values = block[py::int_(numeric.size())];
      py::array_t<bool> mask(masked ? rows : 0);
      numeric.push_back({v.slot, static_cast<std::uint8_t*>(values.mutable_data()),
                         masked ? static_cast<bool*>(mask.mutable_data()) : nullptr});
      arrays.push_back(values);
      masks.push_back(mask);
    } else {
      py::array values = numpy.attr("empty")(rows, "dtype"_a = "object");
      text.push_back({v.slot, static_cast<PyObject**>(values.mutable_data())});
      arrays.push_back(values);
      masks.push_back(py::none());
    }
  }

  CaseRangeTargets targets;
  targets.missingBits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::quiet_NaN());
  for (const NumericTarget& target : numeric) targets.numeric.push_back({target.slot, target.values, target.mask});
  for (const TextTarget& target : text) targets.textSlots.push_back(target.slot);
  std::int64_t row = 0;
  std::string scratch;
  bool failedText = false;
  std::vector<std::uint8_t> pendingText;
  // The text values of the cases read since the last call, as str objects.
  auto takePendingText = [&](std::int64_t from, std::int64_t to) {
    const std::uint8_t* stored = pendingText.data();
    for (std::int64_t at = from; at < to; ++at)
      for (const TextTarget& target : text) {
        scratch.clear();
        decodeText(source.decoder, stored, characterValueBytes, scratch);
        stored += characterValueBytes;
        if (failedText) continue;
        PyObject* value = PyUnicode_DecodeUTF8(scratch.data(), static_cast<Py_ssize_t>(scratch.size()), "strict");
        if (!value) {
          failedText = true;
          continue;
        }
        Py_XDECREF(target.values[at]);
        target.values[at] = value;
      }
  };
  // Cases are read in slices on the threads, without the interpreter's
  // lock, with a look for Ctrl-C between two once every thread has ended:
  // a long read stops with KeyboardInterrupt, as Python code would. A
  // slice holds at most 16 MiB of text waiting to become str objects.
  const std::int64_t length = std::max(1, recordShapeOf(reader.header).length(reader.form));
  std::int64_t slice = std::max<std::int64_t>(std::int64_t{1} << 16, (std::int64_t{64} << 20) / length);
  if (!text.empty())
    slice = std::clamp<std::int64_t>(
        (std::int64_t{1} << 24) / static_cast<std::int64_t>(characterValueBytes * text.size()), 1, slice);
  pendingText.resize(static_cast<std::size_t>(std::min(slice, rows)) * text.size() * characterValueBytes);
  targets.text = pendingText.data();
  const int threads = source.options.threads > 0 ? source.options.threads : usableCores();
  CaseRangeRead result;
  for (std::int64_t done = 0; done < rows && !failedText;) {
    const std::int64_t want = std::min(slice, rows - done);
    {
      py::gil_scoped_release unlocked;
      result = readCaseRange(reader, source.nextRow + done, want, done, targets, threads);
    }
    if (result.error || result.cutShort) break;
    takePendingText(done, done + want);
    done += want;
    row = done;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }
  if (failedText) throw py::error_already_set();
  if (result.error) raiseHostError(result.error, source.path);
  // The cases were counted when the file was opened; fewer now means
  // another program cut the file meanwhile.
  if (row != rows) raiseInvalid(source.path, "changed while it was read");
  source.nextRow += rows;
  // The reader stands after the cases read, for a chunk after this one.
  if (int code = seekToCase(reader, source.nextRow)) raiseHostError(errnoForDosCode(code), source.path);
  source.meta.replacedBytes = source.decoder.replacedBytes;

  py::dict data;
  py::object maskedArray = numpy.attr("ma").attr("MaskedArray");
  for (std::size_t k = 0; k < source.selected.size(); ++k) {
    const Variable& v = source.meta.variables[static_cast<std::size_t>(source.selected[k])];
    if (masked && v.kind == "numeric")
      data[py::str(v.name)] = maskedArray(arrays[k], "mask"_a = masks[k]);
    else
      data[py::str(v.name)] = arrays[k];
  }
  return data;
}

}  // namespace tramo::python
