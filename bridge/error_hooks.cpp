// The wrappers are Python (error_hooks.py), frozen into the launcher, so
// that the start compiles nothing; they reach the log through one C
// function that writes a whole report in one write, so that reports of
// threads at once never mix.
#include "bridge/error_hooks.h"

// Sizes of '#' formats in Py_ssize_t.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

#include "protocol/log_protocol.h"
#include "runlog/log_writer.h"

// The interpreter's own, exported but declared only among its internal
// headers: an exception printed as the interpreter prints it, to a file.
extern "C" void _PyErr_Display(PyObject* file, PyObject* exception, PyObject* value,
                               PyObject* traceback);

namespace {

// The frozen module of the wrappers (bridge/error_hooks.py).
constexpr char hooks_module[] = "_launcher_error_hooks";

// Where a worker of its own process reports, once told: its parent's log.
platform::file_handle parent_log = platform::INVALID_FILE;
uint32_t parent = 0;

// report(title, text): the marker line with `title`, the text's lines ended
// as the log's, the end line; one write.
PyObject* report(PyObject*, PyObject* args) {
  const char* title;
  const char* text;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "ss#", &title, &text, &size)) return nullptr;
  const bool shared = parent_log != platform::INVALID_FILE;
  const std::string prefix =
      std::string(shared ? line_tag_in_log_of(parent) : log_line_tag()) + protocol::line_prefix;
  std::string block = prefix + protocol::error_line + title + "\r\n";
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (text[i] == '\n') block += '\r';
    block += text[i];
  }
  if (size > 0 && text[size - 1] != '\n') block += "\r\n";
  block += prefix + protocol::error_end_line + "\r\n";
  if (shared)
    platform::write_file(parent_log, block.data(), static_cast<uint32_t>(block.size()), nullptr);
  else
    log_bytes(block.data(), static_cast<uint32_t>(block.size()));
  Py_RETURN_NONE;
}

// format(type, value, traceback): the exception as the interpreter prints
// it, chained ones included; no module of the archive is needed for it.
PyObject* format(PyObject*, PyObject* args) {
  PyObject *type, *value, *traceback;
  if (!PyArg_ParseTuple(args, "OOO", &type, &value, &traceback)) return nullptr;
  PyObject* io = PyImport_ImportModule("_io");
  PyObject* text = io != nullptr ? PyObject_CallMethod(io, "StringIO", nullptr) : nullptr;
  Py_XDECREF(io);
  if (text == nullptr) return nullptr;
  _PyErr_Display(text, type, value, traceback);
  PyObject* result = PyObject_CallMethod(text, "getvalue", nullptr);
  Py_DECREF(text);
  return result;
}

PyMethodDef report_def = {"_report", report, METH_VARARGS, nullptr};
PyMethodDef format_def = {"_format", format, METH_VARARGS, nullptr};

}  // namespace

void report_errors_into(platform::file_handle file, uint32_t owner) {
  parent_log = file;
  parent = owner;
}

bool install_error_hooks() {
  // Straight from the frozen table, without the import system's finders.
  PyObject* name = PyUnicode_FromString(hooks_module);
  PyObject* module = name != nullptr && PyImport_ImportFrozenModuleObject(name) > 0
                         ? PyImport_GetModule(name)
                         : nullptr;
  Py_XDECREF(name);
  PyObject* reporting = PyCFunction_New(&report_def, nullptr);
  PyObject* formatting = PyCFunction_New(&format_def, nullptr);
  bool installed = module != nullptr && reporting != nullptr && formatting != nullptr &&
                   PyObject_SetAttrString(module, "_report", reporting) == 0 &&
                   PyObject_SetAttrString(module, "_format", formatting) == 0;
  if (installed) {
    PyObject* result = PyObject_CallMethod(module, "install", nullptr);
    installed = result != nullptr;
    Py_XDECREF(result);
  }
  // Its functions keep what they need; the application never sees the module.
  if (PyObject* modules = PyImport_GetModuleDict()) PyDict_DelItemString(modules, hooks_module);
  Py_XDECREF(reporting);
  Py_XDECREF(formatting);
  Py_XDECREF(module);
  PyErr_Clear();
  return installed;
}
