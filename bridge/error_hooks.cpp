// The wrappers are Python, run once in a namespace of their own; they
// reach the log through one C function that writes a whole report in one
// write, so that reports of threads at once never mix. A module to wrap is
// watched for by a finder at the head of sys.meta_path that finds nothing
// itself: it asks the other finders, and runs the wrapping once the module
// has run, through a loader of its own that the module does not keep.
//
// A worker of multiprocessing forked without an exec writes into the log
// that it shares with its parent, its lines tagged: its error is an error
// of the parent's run, which is where the team looks for it.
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

constexpr char hooks_source[] = R"py(
import sys


def _text(kind, value, traceback):
    return _format(kind, value, traceback)


def _unraisable_text(unraisable):
    head = ""
    if unraisable.object is not None:
        try:
            described = repr(unraisable.object)
        except BaseException:
            described = "<object repr() failed>"
        head = f"{unraisable.err_msg or 'Exception ignored in'}: {described}\n"
    elif unraisable.err_msg:
        head = f"{unraisable.err_msg}:\n"
    return head + _text(unraisable.exc_type, unraisable.exc_value, unraisable.exc_traceback)


def _reported(title, text):
    try:
        _report(title, text())
    except BaseException:
        pass


def _unraisable_hook(previous):
    def unraisablehook(unraisable):
        try:
            previous(unraisable)
        finally:
            # A SystemExit that nothing can raise further (crt_exit's own,
            # from an atexit callback during the exit) ends nothing.
            if unraisable.exc_type is not SystemExit:
                _reported("unraisable hook", lambda: _unraisable_text(unraisable))
    return unraisablehook


def _wrap_threading(threading):
    previous = threading.excepthook

    def excepthook(args):
        try:
            previous(args)
        finally:
            # As the interpreter's own hook: a thread's SystemExit is no error.
            if args.exc_type is not SystemExit:
                name = args.thread.name if args.thread is not None else threading.get_ident()
                _reported(f"thread {name}", lambda: f"Exception in thread {name}:\n"
                          + _text(args.exc_type, args.exc_value, args.exc_traceback))
    threading.excepthook = excepthook


def _wrap_processes(process):
    bootstrap = process.BaseProcess._bootstrap

    def _bootstrap(self, *args, **kwargs):
        run = self.run

        def reported_run():
            try:
                run()
            except SystemExit:
                raise
            except BaseException as error:
                # Reported from the worker's run on: this frame is no part of it.
                import os
                _reported(f"worker process {self.name} (pid {os.getpid()})",
                          lambda: f"Process {self.name}:\n"
                          + _text(type(error), error, error.__traceback__.tb_next))
                raise
        self.run = reported_run
        return bootstrap(self, *args, **kwargs)
    process.BaseProcess._bootstrap = _bootstrap


_wrappers = {"threading": _wrap_threading, "multiprocessing.process": _wrap_processes}


class _Loader:
    def __init__(self, loader, wrap):
        self.loader, self.wrap = loader, wrap

    def create_module(self, spec):
        return self.loader.create_module(spec)

    def exec_module(self, module):
        module.__loader__ = module.__spec__.loader = self.loader
        self.loader.exec_module(module)
        self.wrap(module)


class _Watch:
    @classmethod
    def find_spec(cls, name, path=None, target=None):
        wrap = _wrappers.pop(name, None)
        if wrap is None:
            return None
        if not _wrappers:
            sys.meta_path.remove(cls)
        for finder in sys.meta_path:
            find = getattr(finder, "find_spec", None)
            spec = find(name, path, target) if find is not None and finder is not cls else None
            if spec is not None:
                if spec.loader is not None and hasattr(spec.loader, "exec_module"):
                    spec.loader = _Loader(spec.loader, wrap)
                return spec
        return None


sys.unraisablehook = _unraisable_hook(sys.unraisablehook)
sys.meta_path.insert(0, _Watch)
)py";

// report(title, text): the marker line with `title`, the text's lines ended
// as the log's, the end line; one write.
PyObject* report(PyObject*, PyObject* args) {
  const char* title;
  const char* text;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "ss#", &title, &text, &size)) return nullptr;
  const std::string prefix = std::string(log_line_tag()) + protocol::line_prefix;
  std::string block = prefix + protocol::error_line + title + "\r\n";
  for (Py_ssize_t i = 0; i < size; ++i) {
    if (text[i] == '\n') block += '\r';
    block += text[i];
  }
  if (size > 0 && text[size - 1] != '\n') block += "\r\n";
  block += prefix + protocol::error_end_line + "\r\n";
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

bool install_error_hooks() {
  PyObject* globals = PyDict_New();
  PyObject* reporting = PyCFunction_New(&report_def, nullptr);
  PyObject* formatting = PyCFunction_New(&format_def, nullptr);
  bool installed = globals != nullptr && reporting != nullptr && formatting != nullptr &&
                   PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) == 0 &&
                   PyDict_SetItemString(globals, "_report", reporting) == 0 &&
                   PyDict_SetItemString(globals, "_format", formatting) == 0;
  if (installed) {
    PyObject* result = PyRun_String(hooks_source, Py_file_input, globals, globals);
    installed = result != nullptr;
    Py_XDECREF(result);
  }
  Py_XDECREF(reporting);
  Py_XDECREF(formatting);
  Py_XDECREF(globals);
  PyErr_Clear();
  return installed;
}
