// `load_config()` and the class `CorvaneConfig`: the resolved configuration for Python code.
// A heap type from PyType_FromSpec (the limited API has no static types); its objects hold
// the C++ record behind a pointer and never change after creation.

#include <new>
#include <string>

#include "config/config.hpp"
#include "python/module.hpp"

namespace corv::python {

namespace {

struct ConfigObject {
  PyObject_HEAD const corv::CorvaneConfig* config;
};

// Created once at module initialisation; the module holds a reference too.
PyObject* g_config_type = nullptr;

ConfigObject* as_config(PyObject* self) { return reinterpret_cast<ConfigObject*>(self); }

PyObject* to_str(const std::string& text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* get_api_key(PyObject* self, void*) { return to_str(as_config(self)->config->api_key); }
PyObject* get_project_id(PyObject* self, void*) {
  return to_str(as_config(self)->config->project_id);
}
PyObject* get_api_url(PyObject* self, void*) { return to_str(as_config(self)->config->api_url); }

void dealloc(PyObject* self) {
  delete as_config(self)->config;
  PyTypeObject* type = Py_TYPE(self);
  auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  // Objects of a heap type hold a reference to it.
  Py_DECREF(type);
}

PyGetSetDef kGetters[] = {
    {"api_key", get_api_key, nullptr, nullptr, nullptr},
    {"project_id", get_project_id, nullptr, nullptr, nullptr},
    {"api_url", get_api_url, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

char kClassDoc[] =
    "Resolved configuration for Corvane operations (exposed to Python through the CPython "
    "extension API)";

PyType_Slot kSlots[] = {
    {Py_tp_doc, kClassDoc},
    {Py_tp_getset, kGetters},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
    {0, nullptr},
};

// No tp_new and no BASETYPE: Python can neither call nor subclass the class. The dotted name
// makes Python report the module as "builtins".
PyType_Spec kSpec = {
    "builtins.CorvaneConfig",
    sizeof(ConfigObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    kSlots,
};

PyObject* raise_runtime_error(const std::string& message) {
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text != nullptr) {
    PyErr_SetObject(PyExc_RuntimeError, text);
    Py_DECREF(text);
  }
  return nullptr;
}

PyObject* load_config(PyObject*, PyObject*) {
  try {
    auto resolved = corv::resolve_config();
    if (!resolved) return raise_runtime_error(resolved.error().message());
    auto* config = new corv::CorvaneConfig(std::move(*resolved));
    PyObject* object = PyType_GenericAlloc(reinterpret_cast<PyTypeObject*>(g_config_type), 0);
    if (object == nullptr) {
      delete config;
      return nullptr;
    }
    as_config(object)->config = config;
    return object;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
    return nullptr;
  }
}

PyMethodDef kFunctions[] = {
    {"load_config", load_config, METH_NOARGS,
     "load_config()\n--\n\nLoad and validate Corvane configuration.\n\nRaises RuntimeError if "
     "required configuration is missing."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int add_config_members(PyObject* module) {
  if (PyModule_AddFunctions(module, kFunctions) < 0) return -1;
  if (g_config_type == nullptr) {
    g_config_type = PyType_FromSpec(&kSpec);
    if (g_config_type == nullptr) return -1;
  }
  return PyModule_AddObjectRef(module, "CorvaneConfig", g_config_type);
}

}  // namespace corv::python
