// read_dask, written in Python (dask_reader.py, built in as text) and run
// in the module's namespace, so that its partition function is the module
// attribute vortab._read_partition and pickles by reference.
#include <pybind11/eval.h>

#include "python/dask_reader_source.h"
#include "python/vortab_internal.h"

namespace tramo::python {

void addDaskReader(py::module_& module) {
  py::dict names = module.attr("__dict__");
  py::exec(daskReaderSource, names);
}

}  // namespace tramo::python
