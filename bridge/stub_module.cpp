#include "bridge/stub_module.h"

#include <Python.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "bootscript/cipher.h"
#include "bridge/error_hooks.h"
#include "bridge/wide_unicode.h"
#include "process/exit_state.h"
#include "runlog/log_writer.h"

namespace {

// Bound once, before the interpreter starts; the module's methods read it.
stub_context context;

// Any non-zero value is on.
PyObject* set_flag(PyObject* args, const char* format, void (*set)(bool)) {
  unsigned char value;
  if (!PyArg_ParseTuple(args, "b", &value)) return nullptr;
  char message[256];
  std::snprintf(message, sizeof message, format, static_cast<int>(value));
  log_message(message);
  set(value != 0);
  Py_RETURN_NONE;
}

PyObject* set_upload_logs(PyObject*, PyObject* args) {
  return set_flag(args, "Setting upload_logs flag to %d", ::set_upload_logs);
}

PyObject* set_keep_logs(PyObject*, PyObject* args) {
  return set_flag(args, "Setting keep_logs flag to %d", ::set_keep_logs);
}

// Any arguments are accepted and ignored. None while no log is open (one
// that could not be made, say): a path then would name no log of this run.
PyObject* get_log_path(PyObject*, PyObject*) {
  char16_t path[platform::MAX_PATH_UNITS];
  if (!context.log->is_open() || !context.log->path(path)) Py_RETURN_NONE;
  return unicode_from_wide(path);
}

// Stands in for threading._shutdown while the process ends through
// crt_exit: the exit must not wait for threads that may never end, nor for
// the very thread that asked for it.
PyObject* skip_thread_shutdown(PyObject*, PyObject*) { Py_RETURN_NONE; }
PyMethodDef skip_thread_shutdown_def = {"_shutdown", skip_thread_shutdown, METH_NOARGS, nullptr};

}  // namespace

void exit_at_once(int code) {
  PyObject* name = PyUnicode_FromString("threading");
  PyObject* threading = name != nullptr ? PyImport_GetModule(name) : nullptr;
  Py_XDECREF(name);
  if (threading != nullptr) {
    PyObject* skip = PyCFunction_New(&skip_thread_shutdown_def, nullptr);
    if (skip == nullptr || PyObject_SetAttrString(threading, "_shutdown", skip) < 0) PyErr_Clear();
    Py_XDECREF(skip);
    Py_DECREF(threading);
  }
  PyErr_Clear();
  std::exit(code);
}

namespace {

PyObject* crt_exit(PyObject*, PyObject* args) {
  int code;
  if (!PyArg_ParseTuple(args, "i", &code)) return nullptr;
  // A second exit() would cut the one under way short: that one ends the
  // process with this code once its work is done, and this thread unwinds.
  if (exit_under_way()) {
    defer_exit_code(code);
    PyErr_SetNone(PyExc_SystemExit);
    return nullptr;
  }
  exit_at_once(code);
}

// Text or any bytes-like object; a NUL byte cannot be written as a line.
PyObject* log(PyObject*, PyObject* args) {
  Py_buffer text;
  if (!PyArg_ParseTuple(args, "s*", &text)) return nullptr;
  if (std::memchr(text.buf, 0, static_cast<size_t>(text.len)) != nullptr) {
    PyBuffer_Release(&text);
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return nullptr;
  }
  log_text_line(text.buf, static_cast<size_t>(text.len));
  PyBuffer_Release(&text);
  Py_RETURN_NONE;
}

PyObject* crypt(PyObject*, PyObject* args) {
  Py_buffer data;
  if (!PyArg_ParseTuple(args, "s*", &data)) return nullptr;
  auto length = static_cast<size_t>(data.len);
  std::unique_ptr<char[]> work(new (std::nothrow) char[length > 0 ? length : 1]);
  if (work == nullptr) {
    PyBuffer_Release(&data);
    return PyErr_NoMemory();
  }
  std::memcpy(work.get(), data.buf, length);
  PyBuffer_Release(&data);
  // Pieces of a multiple of 16 bytes keep the key's position, so data of
  // any length enciphers as one buffer would.
  constexpr size_t piece = size_t{1} << 30;
  for (size_t at = 0; at < length; at += piece)
    xor_crypt(work.get() + at, static_cast<uint32_t>(length - at < piece ? length - at : piece));
  return PyBytes_FromStringAndSize(work.get(), static_cast<Py_ssize_t>(length));
}

// The descriptor of the parent's log, open for appending, and the parent's
// pid: the worker's error reports go there.
PyObject* report_errors_to_parent(PyObject*, PyObject* args) {
  int file;
  unsigned int owner;
  if (!PyArg_ParseTuple(args, "iI", &file, &owner)) return nullptr;
  report_errors_into(file, owner);
  Py_RETURN_NONE;
}

PyObject* get_main_module(PyObject*, PyObject*) {
  return unicode_from_wide(context.strings->main_script());
}

PyObject* get_archive_name(PyObject*, PyObject*) { return unicode_from_wide(archive_name); }

PyObject* get_start_directory(PyObject*, PyObject*) {
  if (context.process->start_directory[0] == 0) Py_RETURN_NONE;
  return unicode_from_wide(context.process->start_directory);
}

PyObject* get_argv(PyObject*, PyObject*) {
  const process_values& process = *context.process;
  PyObject* list = PyList_New(process.argc);
  if (list == nullptr) return nullptr;
  for (int32_t i = 0; i < process.argc; ++i) {
    PyObject* item = unicode_from_wide(process.argv[i]);
    if (item == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, i, item);
  }
  return list;
}

// The methods, in table order, closed by an empty entry.
PyMethodDef stub_methods[] = {
    {"set_upload_logs", set_upload_logs, METH_VARARGS, nullptr},
    {"set_keep_logs", set_keep_logs, METH_VARARGS, nullptr},
    {"get_log_path", get_log_path, METH_VARARGS, nullptr},
    {"crt_exit", crt_exit, METH_VARARGS, nullptr},
    {"log", log, METH_VARARGS, nullptr},
    {"crypt", crypt, METH_VARARGS, nullptr},
    {"get_main_module", get_main_module, METH_NOARGS, nullptr},
    {"get_archive_name", get_archive_name, METH_NOARGS, nullptr},
    {"get_argv", get_argv, METH_NOARGS, nullptr},
    {"get_start_directory", get_start_directory, METH_NOARGS, nullptr},
    {"report_errors_to_parent", report_errors_to_parent, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef stub_module = {PyModuleDef_HEAD_INIT, "stub", nullptr, -1, stub_methods,
                           nullptr,               nullptr, nullptr, nullptr};

PyObject* make_stub_module() { return PyModule_Create(&stub_module); }

}  // namespace

bool register_stub_module(const stub_context& values) {
  context = values;
  return PyImport_AppendInittab("stub", make_stub_module) == 0;
}
