#include "launcher/startup.h"

#include <Python.h>
#include <marshal.h>
#include <signal.h>

#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>

#include "bootscript/boot_script.h"
#include "bootscript/cipher.h"
#include "bridge/archive_importer.h"
#include "bridge/error_hooks.h"
#include "bridge/stub_module.h"
#include "bridge/terminating_signals.h"
#include "bridge/wide_unicode.h"
#include "launcher/exit_handler.h"
#include "launcher/fatal_signal.h"
#include "launcher/run_state.h"
#include "launcher/startup_codecs.h"
#include "platform/message_box.h"
#include "platform/path.h"
#include "platform/process.h"
#include "platform/stderr_echo.h"
#include "protocol/log_protocol.h"
#include "runlog/log_writer.h"
#include "runlog/run_header.h"
#include "shipping/delivery_state.h"

// The start-up runs in two phases, so that the frozen codec registry can be
// pointed at the archive between them (find_codecs_in). The second phase is
// the interpreter's private _Py_InitializeMain, which CPython 3.14 removes:
// a newer interpreter needs another way to set the codecs' path first.
static_assert(PY_VERSION_HEX < 0x030E0000, "_Py_InitializeMain is gone from this interpreter");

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
  log_message(protocol::initialize_failure);
  if (status.err_msg != nullptr) log_message(status.err_msg);
  return false;
}

// lib.dll beside the executable, absolute.
std::u16string archive_path(const process_values& process) {
  return std::u16string(process.exe_folder) + platform::path_separator + archive_name;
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
    log_message(protocol::initialize_failure);
    log_message("The codec registry did not import");
  }
  return found;
}

// The interpreter ignores its environment, imports no site module and keeps
// a SystemExit from ending the process when it prints it. Its home is the
// product's folder and its search path while it starts is lib.dll, then that
// folder, both absolute: nothing of the system's Python is read. Its start-up
// codecs are frozen into the launcher.
bool start_interpreter(const process_values& process) {
  PyImport_FrozenModules = startup_codecs;
  std::u16string archive = archive_path(process);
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
  bool ready = set_config_string(&config, &config.program_name, process.exe_path) &&
               set_config_string(&config, &config.executable, process.exe_path) &&
               set_config_string(&config, &config.home, process.exe_folder) &&
               append_search_path(&config, archive.c_str()) &&
               append_search_path(&config, process.exe_folder);
  if (ready) {
    log_message("Calling Py_Initialize");
    ready = started(Py_InitializeFromConfig(&config)) && find_codecs_in(archive) &&
            started(_Py_InitializeMain());
  } else {
    log_message(protocol::configure_failure);
  }
  PyConfig_Clear(&config);
  return ready;
}

// The stub module is a built-in one, made when first imported: here, so
// that it is in sys.modules before the boot script runs, as it always was.
void import_stub_module() {
  if (PyObject* module = PyImport_ImportModule("stub")) {
    Py_DECREF(module);
  } else {
    PyErr_Clear();
    log_message("Failed to import stub module");
  }
}

void prepare_sys_module(const process_values& process) {
  log_message("Modifying attributes of sys module");
  if (PyObject* frozen = PyBool_FromLong(1)) {
    PySys_SetObject("frozen", frozen);
    Py_DECREF(frozen);
  }
  if (PyObject* executable = unicode_from_wide(process.exe_path)) {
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

// A buffer of the deciphered boot script, released on every path.
struct boot_script_bytes {
  std::unique_ptr<char[]> bytes;
  uint32_t size = 0;
};

// Unmarshals the deciphered boot script. Refuses, with a line of its own, a
// script too short for its header, bytes that do not unmarshal and an
// object that is not code.
PyObject* unmarshal_boot_script(const boot_script_bytes& script) {
  log_message("Unmarshalling boot script to code object");
  if (script.size < boot_script_header) {
    log_message(protocol::boot_script_short);
    return nullptr;
  }
  PyObject* code = PyMarshal_ReadObjectFromString(
      script.bytes.get() + boot_script_header,
      static_cast<Py_ssize_t>(script.size - boot_script_header));
  if (code == nullptr) {
    PyErr_Clear();
    log_message(protocol::boot_script_unmarshal_failure);
  } else if (!PyCode_Check(code)) {
    Py_CLEAR(code);
    log_message(protocol::boot_script_not_code);
  }
  return code;
}

// A failure before the run log exists: a box, then exit code 1.
int fail_with_box(const char16_t* text) {
  platform::message_box(text);
  return 1;
}

// The one line on standard error of a run whose log folder is a link.
void refuse_linked_folder(const log_folder& folder) {
  char* path = to_utf8(folder.path());
  std::string line = std::string("The log folder ") + (path != nullptr ? path : "") +
                     " is a symbolic link: this run writes no log there and sends none\n";
  std::free(path);
  platform::write_original_stderr(line.data(), static_cast<uint32_t>(line.size()));
}

// A failure once the run log exists: its line, then exit code 1.
int fail(const char* line) {
  log_message(line);
  return 1;
}

// The whole start-up up to the boot script, with `run` to fill: 0 with the
// boot script's code and the globals to run it in, or the exit code of a
// start-up that failed.
int start(run_state& run, PyObject** boot_code, PyObject** main_globals) {
  process_values& process = run.process;
  if (!platform::command_line(&process.argc, &process.argv)) process.argc = 0;
  // Kept before the working directory becomes the executable's folder.
  if (platform::current_directory(process.start_directory, platform::WORKING_DIRECTORY_UNITS) !=
      platform::ERROR_SUCCESS)
    process.start_directory[0] = 0;

  if (platform::module_path(process.exe_path, platform::EXE_PATH_UNITS) !=
          platform::ERROR_SUCCESS ||
      !find_exe_folder(&process))
    return fail_with_box(u"Failed to determine absolute path to executable");

  if (!run.strings.load_version_block(process.exe_path))
    return fail_with_box(u"Failed to initialize AppStrings");
  if (!run.strings.read()) return fail_with_box(u"Failed to load one or more embedded strings");

  char16_t app_data[platform::MAX_PATH_UNITS];
  if (platform::app_data_folder(app_data) < 0)
    return fail_with_box(u"Failed to initialize logging path");
  const platform::error_code folder_error =
      run.folder.make(app_data, run.strings.company(), run.strings.product());
  // A link there leads to a folder that is not the product's own: the run
  // goes on without a log, and no sweep reads or deletes anything there. A
  // file there takes no log either, and says so as the log's open does.
  const bool logging = folder_error != platform::ERROR_CANT_RESOLVE_FILENAME;
  if (!logging)
    refuse_linked_folder(run.folder);
  else if (folder_error != platform::ERROR_SUCCESS && folder_error != platform::ERROR_DIRECTORY)
    return fail_with_box(u"Failed to initialize logging path");
  if (logging) {
    // Before the hosted application can change the environment that the
    // sender inherits.
    run.sender.prepare(process, {.folder = run.folder,
                                 .host = run.strings.logging_host(),
                                 .url = run.strings.logging_url(),
                                 .pin = run.strings.logging_pin(),
                                 .upload_key = run.strings.upload_key(),
                                 .retention = {}});
    if (run.log.create(run.folder) != platform::ERROR_SUCCESS)
      platform::message_box(u"Failed to open log");
  }
  write_run_header(run.strings.file_version(), run.strings.product(), run.strings.log_context());
  install_fatal_signal_handler(run);
  // Once: the reason goes as it is told.
  const std::string undelivered = shipping::take_delivery_reason(run.folder);
  if (!undelivered.empty()) {
    log_message((std::string(protocol::undelivered_line) + undelivered).c_str());
  }

  log_raw(protocol::line_prefix);
  log_raw(protocol::working_directory_line);
  log_wide_line(false, process.exe_folder, u"");
  if (platform::set_current_directory(process.exe_folder) != platform::ERROR_SUCCESS)
    return fail(protocol::working_directory_failure);

  boot_script_bytes script;
  if (!boot_script_size(&script.size)) return fail(protocol::boot_script_size_failure);
  log_message("Loading boot script resource");
  script.bytes.reset(new (std::nothrow) char[script.size > 0 ? script.size : 1]);
  if (script.bytes == nullptr || !load_boot_script(script.bytes.get()))
    return fail(protocol::boot_script_load_failure);
  log_message("Decrypting boot script");
  xor_crypt(script.bytes.get(), script.size);

  log_message("Initializing python interpreter variables");
  run.sweep_at_exit = logging;
  if (!register_stub_module({.process = &process, .strings = &run.strings, .log = &run.log}))
    log_message("Failed to register stub module");
  if (!start_interpreter(process)) return 1;

  log_message("Initializing extensions");
  import_stub_module();
  if (!install_terminating_handlers()) log_message("Failed to install the SIGTERM handlers");

  prepare_sys_module(process);
  if (install_archive_importer(archive_path(process).c_str(), &run.archive) ==
      archive_importer::not_installed)
    log_message("The archive's index was not read: zipimport reads the archive");
  if (!install_error_hooks()) log_message("Failed to install the error hooks");

  log_message("Creating main module");
  PyObject* globals = nullptr;
  if (PyObject* main_module = PyImport_AddModule("__main__")) globals = PyModule_GetDict(main_module);
  // Cleared at once: the unmarshalling refuses to run with an error set.
  if (globals == nullptr) PyErr_Clear();
  PyObject* code = unmarshal_boot_script(script);
  if (code == nullptr) return 1;
  if (globals == nullptr) {
    Py_DECREF(code);
    return fail(protocol::main_dictionary_failure);
  }

  log_message("Redirecting stderr to pipe");
  if (run.capture.redirect() != platform::ERROR_SUCCESS)
    log_message("Redirection failed");
  *boot_code = code;
  *main_globals = globals;
  return 0;
}

// Runs the boot script: the exit code. This frame and those below it hold
// nothing to destroy. While the application's code runs, a thread that
// finalises the interpreter ends this one inside it (pthread_exit, a forced
// unwind); a frame with cleanups on the way would make the unwinder that
// the system loads for it meet the C++ run-time linked into the launcher,
// and abort the process.
int run_boot_script(PyObject* code, PyObject* globals) {
  log_message(protocol::evaluation_line);
  PyObject* result = PyEval_EvalCode(code, globals, globals);
  Py_DECREF(code);
  if (result == nullptr) {
    // As python3 ends: an interrupt that nothing caught ends the run by
    // SIGINT, its traceback reported as any other.
    const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
    const int code = fail("EvalCode exited abnormally");
    if (interrupted) end_run_by_signal(SIGINT);
    return code;
  }
  log_message("EvalCode exited normally");
  Py_DECREF(result);
  return 0;
}

}  // namespace

int WinMain() {
  // Made before the exit handler is registered, so that the handler runs
  // while it still lives.
  static run_state run;
  run.pid = platform::process_id();
  if (!register_exit_handler(run)) platform::message_box(u"Failed to register _onexit handler");
  PyObject* code = nullptr;
  PyObject* globals = nullptr;
  if (int failed = start(run, &code, &globals)) return failed;
  return run_boot_script(code, globals);
}
