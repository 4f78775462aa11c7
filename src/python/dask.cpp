// read_dask, written in Python (dask_reader.py, compiled in as a string)
// and run in the module's namespace, so that its partition function is the
// module attribute vortab._read_partition and pickles by reference.
#include <pybind11/eval.h>

#include "python/vortab_internal.h"

namespace tramo::python {

namespace {

const char* const daskReader =
#include "python/dask_reader.inc"
    ;

}  // namespace

void addDaskReader(py::module_& module) { py::exec(daskReader, module.attr("__dict__")); }

}  // namespace tramo::python
