#include "launcher/startup.h"

#include <Python.h>
#include <marshal.h>

#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string>

#include "bootscript/boot_script.h"
#include "bootscript/cipher.h"
#include "bridge/stderr_capture.h"
#include "bridge/stub_module.h"
#include "bridge/wide_unicode.h"
#include "config/app_strings.h"
#include "launcher/exit_handler.h"
#include "launcher/startup_codecs.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/process.h"
#include "process/process_values.h"
#include "runlog/log_directory.h"
#include "runlog/log_writer.h"
#include "runlog/run_header.h"

namespace {

// The boot script's header: skipped, never read.
constexpr uint32_t boot_script_header = 8;

bool clear_sys_path() {
  PyObject* empty = PyList_New(0);
  if (empty == nullptr) return false;
  PySys_SetObject("path", empty);
  Py_DECREF(empty);
  return true;
}

bool append_and_release(PyObject* list, PyObject* item) {
  int result = PyList_Append(list, item);
  Py_DECREF(item);
  return result >= 0;
}

// Sets one wide string field of the configuration.
bool set_config_string(PyConfig* config, wchar_t** field, const char16_t* value) {
  std::wstring text = wide_to_wchar(value);
  return !PyStatus_Exception(PyConfig_SetString(config, field, text.c_str()));
}

bool append_search_path(PyConfig* config, const char16_t* entry) {
  std::wstring text = wide_to_wchar(entry);
  return !PyStatus_Exception(PyWideStringList_Append(&config->module_search_paths, text.c_str()));
}

bool started(PyStatus status) {
  if (!PyStatus_Exception(status)) return true;
  log_message("Failed to initialize python interpreter");
  if (status.err_msg != nullptr) log_message(status.err_msg);
  return false;
}

// Points the frozen codec registry at the archive, where every other codec
// is: its package path becomes ARCHIVE/encodings, absolute, so that a codec
// is found whatever the working directory becomes. Done between the two
// phases of the start: the main phase looks up the codecs of the file system
// and of the standard streams, which for a locale other than UTF-8 is one in
// the archive.
bool find_codecs_in(const std::u16string& archive) {
  std::u16string folder = archive + platform::path_separator + u"encodings";
  PyObject* encodings = PyImport_ImportModule("encodings");
  PyObject* path = Py_BuildValue("[N]", unicode_from_wide(folder.c_str()));
  bool found = encodings != nullptr && path != nullptr &&
               PyObject_SetAttrString(encodings, "__path__", path) == 0;
  Py_XDECREF(path);
  Py_XDECREF(encodings);
  if (!found) {
    PyErr_Clear();
    log_message("Failed to initialize python interpreter");
    log_message("The codec registry did not import");
  }
  return found;
}

// The interpreter ignores its environment, imports no site module and keeps
// a SystemExit from ending the process when it prints it. Its home is the
// product's folder and its search path while it starts is lib.dll, then that
// folder, both absolute: nothing of the system's Python is read. Its start-up
// codecs are frozen into the launcher.
bool start_interpreter() {
  PyImport_FrozenModules = startup_codecs;
  std::u16string archive = std::u16string(exe_folder) + platform::path_separator + archive_name;
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.use_environment = 0;
  config.site_import = 0;
  config.inspect = 1;
  config.verbose = 0;
  config.parse_argv = 0;
  config.user_site_directory = 0;
  config.pathconfig_warnings = 0;
  config.module_search_paths_set = 1;
  config._init_main = 0;
  bool ready = set_config_string(&config, &config.program_name, exe_path) &&
               set_config_string(&config, &config.executable, exe_path) &&
               set_config_string(&config, &config.home, exe_folder) &&
               append_search_path(&config, archive.c_str()) &&
               append_search_path(&config, exe_folder);
  if (ready) {
    log_message("Calling Py_Initialize");
    ready = started(Py_InitializeFromConfig(&config)) && find_codecs_in(archive) &&
            started(_Py_InitializeMain());
  } else {
    log_message("Failed to configure python interpreter");
  }
  PyConfig_Clear(&config);
  return ready;
}

void prepare_sys_module() {
  log_message("Modifying attributes of sys module");
  if (PyObject* frozen = PyBool_FromLong(1)) {
    PySys_SetObject("frozen", frozen);
    Py_DECREF(frozen);
  }
  if (PyObject* executable = unicode_from_wide(exe_path)) {
    PySys_SetObject("executable", executable);
    Py_DECREF(executable);
  }
  // The command line reaches the hosted application only through stub.
  PySys_SetObject("argv", nullptr);
  PyErr_Clear();
  clear_sys_path();
  for (const char16_t* entry : {archive_name, u"."}) {
    PyObject* path = PySys_GetObject("path");
    PyObject* item = unicode_from_wide(entry);
    if (path != nullptr && item != nullptr)
      append_and_release(path, item);
    else
      Py_XDECREF(item);
  }
  PyErr_Clear();
}

// Unmarshals the deciphered boot script and releases its buffer. Refuses,
// with a line of its own, a script too short for its header, bytes that do
// not unmarshal and an object that is not code.
PyObject* unmarshal_boot_script(char* script, uint32_t size) {
  log_message("Unmarshalling boot script to code object");
  PyObject* code = nullptr;
  if (size < boot_script_header) {
    log_message("Boot script is shorter than its header");
  } else {
    code = PyMarshal_ReadObjectFromString(script + boot_script_header,
                                          static_cast<Py_ssize_t>(size - boot_script_header));
    if (code == nullptr) {
      PyErr_Clear();
      log_message("Failed to unmarshal boot script");
    } else if (!PyCode_Check(code)) {
      Py_CLEAR(code);
      log_message("Boot script is not a code object");
    }
  }
  std::free(script);
  return code;
}

}  // namespace

int exe_directory() {
  const char16_t* start = exe_path;
  size_t n = platform::wide_length(exe_path);
  if (n > 4 && exe_path[0] == u'\\' && exe_path[1] == u'\\' && exe_path[2] == u'?' &&
      exe_path[3] == u'\\')
    start += 4;
  const char16_t* last = nullptr;
  for (const char16_t* p = start; *p != 0; ++p)
    if (*p == platform::path_separator) last = p;
  size_t count = last != nullptr ? static_cast<size_t>(last - start) : 0;
  // An executable in the root folder: the folder is the root itself, as a
  // drive root keeps its drive designator.
  if (count == 0 && last == start) count = 1;
  if (count >= platform::MAX_PATH_UNITS) return 1;
  for (size_t i = 0; i < count; ++i) exe_folder[i] = start[i];
  exe_folder[count] = 0;
  return 0;
}

int WinMain() {
  if (std::atexit(exit_handler) != 0) platform::message_box(u"Failed to register _onexit handler");

  int argc = 0;
  char16_t** argv = nullptr;
  if (!platform::command_line(&argc, &argv)) argc = 0;
  // Kept before the working directory becomes the executable's folder.
  if (platform::current_directory(start_directory, platform::WORKING_DIRECTORY_UNITS) !=
      platform::ERROR_SUCCESS)
    start_directory[0] = 0;

  if (platform::module_path(exe_path, platform::EXE_PATH_UNITS) != platform::ERROR_SUCCESS ||
      exe_directory() != 0) {
    platform::message_box(u"Failed to determine absolute path to executable");
    return 1;
  }

  app_strings = new (std::nothrow) AppStrings();
  if (app_strings == nullptr || !load_version_block(app_strings)) {
    platform::message_box(u"Failed to initialize AppStrings");
    destroy_app_strings();
    return 1;
  }
  if (!read_app_strings(app_strings)) {
    platform::message_box(u"Failed to load one or more embedded strings");
    destroy_app_strings();
    return 1;
  }

  if (platform::app_data_folder(log_directory) < 0 ||
      make_log_directory(company, product) != platform::ERROR_SUCCESS) {
    platform::message_box(u"Failed to initialize logging path");
    destroy_app_strings();
    return 1;
  }
  if (open_run_log() != platform::ERROR_SUCCESS) platform::message_box(u"Failed to open log");
  write_run_header();

  log_raw("STUB:stub:");
  log_raw("Setting working directory to: ");
  log_wide_line(false, exe_folder, u"");
  if (platform::set_current_directory(exe_folder) != platform::ERROR_SUCCESS) {
    log_message("Failed to set current working directory");
    destroy_app_strings();
    return 1;
  }

  uint32_t size = 0;
  if (!boot_script_size(&size)) {
    log_message("Failed to get length of boot script resource");
    destroy_app_strings();
    return 1;
  }
  log_message("Loading boot script resource");
  auto* script = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (script == nullptr || !load_boot_script(script)) {
    log_message("Failed to load boot script resource");
    std::free(script);
    destroy_app_strings();
    return 1;
  }
  log_message("Decrypting boot script");
  xor_crypt(script, size);

  log_message("Initializing python interpreter variables");
  if (!start_interpreter()) {
    std::free(script);
    return 1;
  }

  log_message("Initializing extensions");
  cmd_argc = argc;
  cmd_argv = argv;
  create_stub_module();

  prepare_sys_module();

  log_message("Creating main module");
  PyObject* globals = nullptr;
  if (PyObject* main_module = PyImport_AddModule("__main__")) globals = PyModule_GetDict(main_module);
  PyObject* code = unmarshal_boot_script(script, size);
  if (code == nullptr) return 1;
  if (globals == nullptr) {
    PyErr_Clear();
    Py_DECREF(code);
    log_message("Failed to get __main__ dictionary");
    return 1;
  }

  log_message("Redirecting stderr to pipe");
  redirect_status = redirect_stderr_to_pipe();
  if (redirect_status != platform::ERROR_SUCCESS) log_message("Redirection failed");

  log_message("Calling EvalCode");
  PyObject* result = PyEval_EvalCode(code, globals, globals);
  Py_DECREF(code);
  if (result == nullptr) {
    log_message("EvalCode exited abnormally");
    return 1;
  }
  log_message("EvalCode exited normally");
  Py_DECREF(result);
  return 0;
}
