// The module `_corv`: `run(args)` runs one command line; `load_config` and `CorvaneConfig` come
// from python/config_object.cpp. Built against the limited API: one binary for CPython 3.11+.

#include <exception>
#include <new>
#include <string>
#include <variant>
#include <vector>

#include "entry.hpp"
#include "python/module.hpp"
#include "util/logging.hpp"

namespace {

// Sets TypeError "argument 'args': {message}" as the argument extraction failures read.
void argument_error(const char* message) {
  PyErr_Format(PyExc_TypeError, "argument 'args': %s", message);
}

// A TypeError or IndexError (or a subclass) from reading the sequence's length or an item,
// whoever raised it, becomes the argument's TypeError with `message`; any other exception
// (KeyboardInterrupt from Ctrl-C during a lazy read, MemoryError, a ValueError of the caller's)
// goes up unchanged.
void sequence_read_error(const char* message) {
  if (PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_IndexError)) {
    PyErr_Clear();
    argument_error(message);
  }
}

// Reads a sequence of str into UTF-8 texts; false with TypeError set on the first failure.
bool extract_args(PyObject* object, std::vector<std::string>& out) {
  if (PyUnicode_Check(object)) {
    argument_error("Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(object)) {
    PyObject* type_name = PyType_GetName(Py_TYPE(object));
    PyErr_Format(PyExc_TypeError, "argument 'args': '%U' object cannot be converted to 'Sequence'",
                 type_name);
    Py_XDECREF(type_name);
    return false;
  }
  const Py_ssize_t size = PySequence_Size(object);
  if (size < 0) {
    sequence_read_error("object has no length");
    return false;
  }
  // The length is only a claim (range(2**40) makes it cheaply): the vector grows with the items
  // really read, and the first item that is not a text ends the reading.
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PySequence_GetItem(object, i);
    if (item == nullptr) {
      sequence_read_error("sequence item could not be read");
      return false;
    }
    if (!PyUnicode_Check(item)) {
      PyObject* type_name = PyType_GetName(Py_TYPE(item));
      PyErr_Format(PyExc_TypeError,
                   "argument 'args': '%U' object cannot be converted to 'PyString'", type_name);
      Py_XDECREF(type_name);
      Py_DECREF(item);
      return false;
    }
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(item, &length);
    if (utf8 == nullptr) {
      // Lone surrogates cannot be UTF-8: report them as the argument's fault.
      PyObject *type, *value, *traceback;
      PyErr_Fetch(&type, &value, &traceback);
      PyObject* text = value != nullptr ? PyObject_Str(value) : nullptr;
      if (text != nullptr) {
        PyErr_Format(PyExc_TypeError, "argument 'args': %U", text);
      } else {
        argument_error("invalid text");
      }
      Py_XDECREF(text);
      Py_XDECREF(type);
      Py_XDECREF(value);
      Py_XDECREF(traceback);
      Py_DECREF(item);
      return false;
    }
    out.emplace_back(utf8, static_cast<size_t>(length));
    Py_DECREF(item);
  }
  return true;
}

PyObject* run_checked(PyObject* positional, PyObject* keywords) {
  static const char* kKeywords[] = {"args", nullptr};
  PyObject* args_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(positional, keywords, "O:run", const_cast<char**>(kKeywords),
                                   &args_object)) {
    return nullptr;
  }
  std::vector<std::string> args;
  if (!extract_args(args_object, args)) return nullptr;

  corv::init_logging();

  corv::RunOutcome outcome;
  std::exception_ptr failure;
  PyThreadState* python = PyEval_SaveThread();
  try {
    outcome = corv::run_command_line(std::move(args));
  } catch (...) {
    failure = std::current_exception();  // raised again once the interpreter lock is back
  }
  PyEval_RestoreThread(python);
  if (failure) std::rethrow_exception(failure);

  struct ToPython {
    PyObject* operator()(int status) const { return PyLong_FromLong(status); }
    PyObject* operator()(const corv::CommandFailed& f) const {
      return raise(PyExc_RuntimeError, f.message);
    }
    PyObject* operator()(const corv::RuntimeFailed& f) const {
      return raise(PyExc_RuntimeError, f.message);
    }
    PyObject* operator()(const corv::Crashed& f) const {
      return raise(PyExc_SystemError, f.message);
    }
    static PyObject* raise(PyObject* type, const std::string& message) {
      PyObject* text =
          PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
      if (text != nullptr) {
        PyErr_SetObject(type, text);
        Py_DECREF(text);
      }
      return nullptr;
    }
  };
  return std::visit(ToPython{}, outcome);
}

// No C++ exception may leave the module: the host interpreter would abort.
PyObject* run(PyObject*, PyObject* positional, PyObject* keywords) {
  try {
    return run_checked(positional, keywords);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_SystemError, e.what());
    return nullptr;
  }
}

PyMethodDef kMethods[] = {
    {"run", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(run)),
     METH_VARARGS | METH_KEYWORDS, "run($module, args)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "_corv", "", -1, kMethods, nullptr, nullptr, nullptr, nullptr,
};

// The module keeps process-wide state (the logger, signal handling): one interpreter only.
PyObject* g_module = nullptr;
int64_t g_interpreter = -1;

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__corv() {
  const int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (g_module != nullptr) {
    if (interpreter != g_interpreter) {
      PyErr_SetString(PyExc_ImportError,
                      "_corv cannot be loaded in more than one interpreter of a process");
      return nullptr;
    }
    Py_INCREF(g_module);
    return g_module;
  }
  PyObject* module = PyModule_Create(&kModule);
  if (module == nullptr) return nullptr;
  if (corv::python::add_config_members(module) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  g_interpreter = interpreter;
  g_module = module;
  Py_INCREF(g_module);
  return module;
}
