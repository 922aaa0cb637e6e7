#pragma once
// Pieces of the module that live beside lib.cpp. Every file here may include Python.h.

#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corv::python {

// Adds `load_config` and the class `CorvaneConfig` to the module, after `run`.
// Returns -1 with a Python exception set on failure.
int add_config_members(PyObject* module);

}  // namespace corv::python
