// Files named from Python: paths as the os module encodes them, streams closed
// when they go out of scope, and failures raised as Python's OSError.
#ifndef VORN_PYTHON_FILES_H
#define VORN_PYTHON_FILES_H

#include <pybind11/pybind11.h>

#include <cstdio>
#include <memory>
#include <string>

namespace vorn_python {

namespace py = pybind11;

// A path (str, bytes or os.PathLike) as the bytes the file system sees.
inline std::string fs_path(py::handle path)
{
    return py::module_::import("os").attr("fsencode")(path).cast<std::string>();
}

struct file_closer {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Raises OSError for errno, naming path.
[[noreturn]] inline void raise_os_error(const std::string &path)
{
    PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
    throw py::error_already_set();
}

} // namespace vorn_python

#endif
