// The wrappers of the interpreter's API that the fault launcher is linked
// with. With a static libpython, --wrap also reaches libpython's calls
// between its own object files (its path configuration sets strings of the
// configuration, its main phase adds __main__ and imports encodings), so
// each fault matches only the moment of the start-up when the launcher
// makes that call, and fires once: every later call goes through.
#include <Python.h>

#include "support/interpreter_faults.h"

#include <atomic>
#include <cstring>

extern "C" {
PyStatus __real_PyConfig_SetString(PyConfig* config, wchar_t** field, const wchar_t* value);
PyStatus __real_PyWideStringList_Append(PyWideStringList* list, const wchar_t* item);
PyObject* __real_PyImport_AddModule(const char* name);
PyObject* __real_PyImport_ImportModule(const char* name);
int __real_PyImport_AppendInittab(const char* name, PyObject* (*initfunc)());
}

namespace {

struct fault {
  const char* name;
  std::atomic<bool> armed;
};

// configure: the first string of any configuration; nothing configures an
// interpreter before the launcher does.
fault configure{"configure", false};
// main_module: __main__ once the interpreter has started; its main phase
// adds __main__ before it counts as initialised.
fault main_module{"main_module", false};
// codec_registry: the codec registry's package between the two phases of
// the start, where the launcher imports it before the main phase does.
fault codec_registry{"codec_registry", false};
// stub_registration: the launcher's one built-in module.
fault stub_registration{"stub_registration", false};

bool fires(fault& f, bool matches) { return matches && f.armed.exchange(false); }

}  // namespace

bool arm_interpreter_fault(const std::string& name) {
  for (fault* f : {&configure, &main_module, &codec_registry, &stub_registration}) {
    if (name == f->name) {
      f->armed = true;
      return true;
    }
  }
  return false;
}

extern "C" {

PyStatus __wrap_PyConfig_SetString(PyConfig* config, wchar_t** field, const wchar_t* value) {
  if (fires(configure, true)) return PyStatus_NoMemory();
  return __real_PyConfig_SetString(config, field, value);
}

PyStatus __wrap_PyWideStringList_Append(PyWideStringList* list, const wchar_t* item) {
  if (fires(configure, true)) return PyStatus_NoMemory();
  return __real_PyWideStringList_Append(list, item);
}

PyObject* __wrap_PyImport_AddModule(const char* name) {
  if (fires(main_module, Py_IsInitialized() && std::strcmp(name, "__main__") == 0))
    return PyErr_NoMemory();
  return __real_PyImport_AddModule(name);
}

PyObject* __wrap_PyImport_ImportModule(const char* name) {
  bool between_phases = _Py_IsCoreInitialized() && !Py_IsInitialized();
  if (fires(codec_registry, between_phases && std::strcmp(name, "encodings") == 0))
    return PyErr_NoMemory();
  return __real_PyImport_ImportModule(name);
}

int __wrap_PyImport_AppendInittab(const char* name, PyObject* (*initfunc)()) {
  if (fires(stub_registration, std::strcmp(name, "stub") == 0)) return -1;
  return __real_PyImport_AppendInittab(name, initfunc);
}

}  // extern "C"
