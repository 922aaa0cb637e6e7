#include "python/module.hpp"

namespace corv::python {

// The configuration object lands with the configuration file.
int add_config_members(PyObject*) { return 0; }

}  // namespace corv::python
