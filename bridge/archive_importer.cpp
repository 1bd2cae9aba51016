#include "bridge/archive_importer.h"

#include <Python.h>
#include <marshal.h>
#include <structmember.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "archive/zip_index.h"
#include "bridge/py_ref.h"
#include "bridge/wide_unicode.h"
#include "platform/mapped_file.h"
#include "platform/path.h"
#include "platform/process.h"

namespace {

// Bytecode's header: the magic number, the flags and the source's stamp.
constexpr size_t bytecode_header = 16;

// What the archive's finders share: the launcher's view of the archive
// (its mapping, its index, its path), the archive's path as the launcher
// names it, the finders' type and the importlib functions that make specs.
struct archive_object {
  PyObject_HEAD
  const archive_view* view;
  PyObject* path_text;
  PyObject* importer_type;
  PyObject* spec_from_loader;
  PyObject* module_spec;
};

// A finder and loader of one path entry: the archive, or a folder in it.
// As zipimport's, its `archive` is the entry's path of the archive as the
// entry gives it (relative when the entry is), and so are its modules'.
struct importer_object {
  PyObject_HEAD
  PyObject* owner;       // the archive_object
  PyObject* archive;     // str: the archive's path
  PyObject* prefix;      // str: the folder within it, with a trailing '/', or ""
  PyObject* file_start;  // str: the archive's path and a separator
};

const archive_object& data_of(const importer_object* self) {
  return *reinterpret_cast<archive_object*>(self->owner);
}

std::string_view utf8_of(PyObject* text) {
  Py_ssize_t size;
  const char* bytes = PyUnicode_AsUTF8AndSize(text, &size);
  return bytes == nullptr ? std::string_view() : std::string_view(bytes, size);
}

// Where a module may be, in zipimport's order: package before module,
// bytecode before source.
struct search_step {
  const char* suffix;
  bool bytecode;
  bool package;
};
constexpr search_step search_order[] = {
    {"/__init__.pyc", true, true},
    {"/__init__.py", false, true},
    {".pyc", true, false},
    {".py", false, false},
};

// The module's path in the archive without a suffix: the prefix and the
// last part of its name; false with the exception set.
bool module_path(const importer_object* self, PyObject* fullname, std::string* out) {
  if (!PyUnicode_Check(fullname)) {
    PyErr_SetString(PyExc_TypeError, "a module's name must be a str");
    return false;
  }
  std::string_view prefix = utf8_of(self->prefix), name = utf8_of(fullname);
  if (PyErr_Occurred()) return false;
  size_t dot = name.rfind('.');
  out->assign(prefix);
  out->append(dot == std::string_view::npos ? name : name.substr(dot + 1));
  return true;
}

struct module_entry {
  const archive::zip_entry* entry = nullptr;
  const search_step* step = nullptr;
};

// The first place of the module's search that the archive holds, from
// `from` on; no entry when none.
module_entry find_module(const importer_object* self, const std::string& path,
                         const search_step* from = search_order) {
  for (const search_step* step = from; step != std::end(search_order); ++step) {
    if (const archive::zip_entry* entry = data_of(self).view->index.find(path + step->suffix))
      return {entry, step};
  }
  return {};
}

PyObject* not_found(PyObject* fullname) {
  py_ref message(PyUnicode_FromFormat("can't find module %R", fullname));
  if (message) PyErr_SetImportError(message.get(), fullname, nullptr);
  return nullptr;
}

// The entry's contents, in the mapping or inflated into `buffer`.
bool entry_bytes(const importer_object* self, const archive::zip_entry& entry, std::string* buffer,
                 std::span<const uint8_t>* out) {
  if (archive::read_entry(data_of(self).view->index, entry, buffer, out)) return true;
  PyErr_Format(PyExc_OSError, "the archive's entry %.200s cannot be read",
               std::string(entry.name).c_str());
  return false;
}

PyObject* file_path(const importer_object* self, std::string_view name) {
  py_ref inner(PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), nullptr));
  return inner ? PyUnicode_Concat(self->file_start, inner.get()) : nullptr;
}

// The code of bytecode whose magic number is this interpreter's, or null
// with no exception set for bytecode of another one. Hash-based bytecode,
// which launcher-pack writes, is taken as it is, as zipimport does when
// its source is not shipped beside it.
PyObject* unmarshal_code(std::span<const uint8_t> bytes, PyObject* path) {
  long magic = PyImport_GetMagicNumber();
  const uint8_t expected[4] = {static_cast<uint8_t>(magic), static_cast<uint8_t>(magic >> 8),
                               static_cast<uint8_t>(magic >> 16),
                               static_cast<uint8_t>(magic >> 24)};
  if (bytes.size() < bytecode_header || std::memcmp(bytes.data(), expected, 4) != 0) return nullptr;
  PyObject* code =
      PyMarshal_ReadObjectFromString(reinterpret_cast<const char*>(bytes.data() + bytecode_header),
                                     static_cast<Py_ssize_t>(bytes.size() - bytecode_header));
  if (code != nullptr && !PyCode_Check(code)) {
    Py_DECREF(code);
    PyErr_Format(PyExc_TypeError, "compiled module %R is not a code object", path);
    return nullptr;
  }
  return code;
}

PyObject* compile_source(std::span<const uint8_t> bytes, PyObject* path) {
  // The compiler takes the text up to its NUL.
  std::string source(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return Py_CompileStringObject(source.c_str(), path, Py_file_input, nullptr, -1);
}

// The module's code: its bytecode, or its source compiled when it has no
// bytecode of this interpreter.
PyObject* module_code(const importer_object* self, PyObject* fullname) {
  std::string path;
  if (!module_path(self, fullname, &path)) return nullptr;
  for (module_entry found = find_module(self, path); found.entry != nullptr;
       found = find_module(self, path, found.step + 1)) {
    std::string buffer;
    std::span<const uint8_t> bytes;
    py_ref file(file_path(self, found.entry->name));
    if (!file || !entry_bytes(self, *found.entry, &buffer, &bytes)) return nullptr;
    if (!found.step->bytecode) return compile_source(bytes, file.get());
    if (PyObject* code = unmarshal_code(bytes, file.get())) return code;
    if (PyErr_Occurred()) return nullptr;
  }
  return not_found(fullname);
}

PyObject* find_spec(PyObject* object, PyObject* args, PyObject* keywords) {
  auto* self = reinterpret_cast<importer_object*>(object);
  static const char* names[] = {"fullname", "target", nullptr};
  PyObject *fullname, *target = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "U|O:find_spec", const_cast<char**>(names),
                                   &fullname, &target))
    return nullptr;
  std::string path;
  if (!module_path(self, fullname, &path)) return nullptr;
  const archive_object& data = data_of(self);
  if (module_entry found = find_module(self, path); found.entry != nullptr) {
    py_ref call_args(Py_BuildValue("(OO)", fullname, object));
    py_ref call_keywords(
        Py_BuildValue("{sO}", "is_package", found.step->package ? Py_True : Py_False));
    if (!call_args || !call_keywords) return nullptr;
    return PyObject_Call(data.spec_from_loader, call_args.get(), call_keywords.get());
  }
  // A folder without __init__, which the archive lists as a folder of its
  // own, as zipimport requires: a portion of a namespace package. (A
  // package whose __init__ is missing stays missing.)
  if (data.view->index.find(path + "/") == nullptr) Py_RETURN_NONE;
  py_ref location(file_path(self, path));
  py_ref call_args(Py_BuildValue("(OO)", fullname, Py_None));
  py_ref call_keywords(Py_BuildValue("{sO}", "is_package", Py_True));
  if (!location || !call_args || !call_keywords) return nullptr;
  py_ref spec(PyObject_Call(data.module_spec, call_args.get(), call_keywords.get()));
  if (!spec) return nullptr;
  py_ref locations(PyObject_GetAttrString(spec.get(), "submodule_search_locations"));
  if (!locations || PyList_Append(locations.get(), location.get()) < 0) return nullptr;
  return spec.release();
}

PyObject* create_module(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyObject* exec_module(PyObject* object, PyObject* module) {
  auto* self = reinterpret_cast<importer_object*>(object);
  py_ref name(PyObject_GetAttrString(module, "__name__"));
  if (!name) return nullptr;
  py_ref code(module_code(self, name.get()));
  py_ref globals(code ? PyObject_GetAttrString(module, "__dict__") : nullptr);
  if (!globals) return nullptr;
  // As exec() gives them: PyImport_Import, among others, looks for them in
  // the globals of the code that calls it.
  int has_builtins = PyMapping_HasKeyString(globals.get(), "__builtins__");
  if (!has_builtins &&
      PyMapping_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins()) < 0)
    return nullptr;
  py_ref result(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
  if (!result) return nullptr;
  Py_RETURN_NONE;
}

PyObject* get_code(PyObject* object, PyObject* fullname) {
  return module_code(reinterpret_cast<importer_object*>(object), fullname);
}

// The module's path and its first place in the archive; false with the
// exception set for a name that is not a str or a module that is missing.
bool locate(PyObject* object, PyObject* fullname, std::string* path, module_entry* found) {
  auto* self = reinterpret_cast<importer_object*>(object);
  if (!module_path(self, fullname, path)) return false;
  *found = find_module(self, *path);
  if (found->entry != nullptr) return true;
  not_found(fullname);
  return false;
}

PyObject* get_filename(PyObject* object, PyObject* fullname) {
  std::string path;
  module_entry found;
  if (!locate(object, fullname, &path, &found)) return nullptr;
  return file_path(reinterpret_cast<importer_object*>(object), found.entry->name);
}

PyObject* is_package(PyObject* object, PyObject* fullname) {
  std::string path;
  module_entry found;
  if (!locate(object, fullname, &path, &found)) return nullptr;
  return PyBool_FromLong(found.step->package);
}

// The module's source where the archive ships it, else None.
PyObject* get_source(PyObject* object, PyObject* fullname) {
  auto* self = reinterpret_cast<importer_object*>(object);
  std::string path;
  module_entry found;
  if (!locate(object, fullname, &path, &found)) return nullptr;
  const archive::zip_entry* source =
      data_of(self).view->index.find(path + (found.step->package ? "/__init__.py" : ".py"));
  if (source == nullptr) Py_RETURN_NONE;
  std::string buffer;
  std::span<const uint8_t> bytes;
  if (!entry_bytes(self, *source, &buffer, &bytes)) return nullptr;
  return PyUnicode_DecodeUTF8(reinterpret_cast<const char*>(bytes.data()),
                              static_cast<Py_ssize_t>(bytes.size()), nullptr);
}

// A file of the archive, named by its path (the archive's and its own) or
// by its own alone.
PyObject* get_data(PyObject* object, PyObject* pathname) {
  auto* self = reinterpret_cast<importer_object*>(object);
  if (!PyUnicode_Check(pathname)) {
    PyErr_SetString(PyExc_TypeError, "a path must be a str");
    return nullptr;
  }
  PyObject* start = self->file_start;
  py_ref key;
  Py_ssize_t matches = PyUnicode_Tailmatch(pathname, start, 0, PY_SSIZE_T_MAX, -1);
  if (matches < 0) return nullptr;
  key = matches ? py_ref(PyUnicode_Substring(pathname, PyUnicode_GetLength(start),
                                             PyUnicode_GetLength(pathname)))
                : py_ref(Py_NewRef(pathname));
  if (!key) return nullptr;
  std::string_view name = utf8_of(key.get());
  PyErr_Clear();  // a name that is not UTF-8 is in no archive
  const archive::zip_entry* entry = data_of(self).view->index.find(name);
  if (entry == nullptr) {
    PyErr_SetObject(PyExc_OSError, py_ref(Py_BuildValue("(isO)", 0, "", key.get())).get());
    return nullptr;
  }
  std::string buffer;
  std::span<const uint8_t> bytes;
  if (!entry_bytes(self, *entry, &buffer, &bytes)) return nullptr;
  return PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<Py_ssize_t>(bytes.size()));
}

// A package's resources, through the reader that zipimport gives, which
// reads the archive with zipfile when they are asked for.
PyObject* get_resource_reader(PyObject* object, PyObject* fullname) {
  py_ref package(is_package(object, fullname));
  if (!package) {
    if (!PyErr_ExceptionMatches(PyExc_ImportError)) return nullptr;
    PyErr_Clear();
  }
  if (package.get() != Py_True) Py_RETURN_NONE;
  py_ref readers(PyImport_ImportModule("importlib.readers"));
  if (!readers) return nullptr;
  return PyObject_CallMethod(readers.get(), "ZipReader", "OO", object, fullname);
}

bool add_module(PyObject* list, std::set<std::string_view>* seen, std::string_view name,
                std::string_view prefix, bool package) {
  if (!seen->insert(name).second) return true;
  std::string full(prefix);
  full.append(name);
  py_ref text(PyUnicode_DecodeUTF8(full.data(), static_cast<Py_ssize_t>(full.size()), nullptr));
  if (!text) {
    PyErr_Clear();  // no module's name
    return true;
  }
  py_ref item(Py_BuildValue("(OO)", text.get(), package ? Py_True : Py_False));
  return item && PyList_Append(list, item.get()) == 0;
}

// (name, is package) of the modules and packages directly in this entry's
// folder, as pkgutil asks a finder for them and as zipimport lists them.
PyObject* iter_modules(PyObject* object, PyObject* args, PyObject* keywords) {
  auto* self = reinterpret_cast<importer_object*>(object);
  static const char* names[] = {"prefix", nullptr};
  const char* prefix = "";
  if (!PyArg_ParseTupleAndKeywords(args, keywords, "|s:iter_modules", const_cast<char**>(names),
                                   &prefix))
    return nullptr;
  std::string_view folder = utf8_of(self->prefix);
  if (PyErr_Occurred()) return nullptr;
  py_ref list(PyList_New(0));
  if (!list) return nullptr;
  std::set<std::string_view> seen;
  for (const archive::zip_entry& entry : data_of(self).view->index.entries()) {
    if (!entry.name.starts_with(folder)) continue;
    std::string_view rest = entry.name.substr(folder.size());
    size_t slash = rest.find('/');
    bool added = true;
    if (slash != std::string_view::npos) {
      std::string_view inner = rest.substr(slash + 1);
      if (inner.find('/') == std::string_view::npos && inner.starts_with("__init__.py"))
        added = add_module(list.get(), &seen, rest.substr(0, slash), prefix, true);
    } else {
      std::string_view name = rest.ends_with(".pyc")  ? rest.substr(0, rest.size() - 4)
                              : rest.ends_with(".py") ? rest.substr(0, rest.size() - 3)
                                                      : std::string_view();
      if (!name.empty() && name != "__init__" && name.find('.') == std::string_view::npos)
        added = add_module(list.get(), &seen, name, prefix, false);
    }
    if (!added) return nullptr;
  }
  return list.release();
}

PyObject* invalidate_caches(PyObject*, PyObject*) { Py_RETURN_NONE; }

PyObject* importer_repr(PyObject* object) {
  auto* self = reinterpret_cast<importer_object*>(object);
  return PyUnicode_FromFormat("<archive importer object \"%U%U\">", self->file_start, self->prefix);
}

// An instance of one of the heap types here released: its references,
// then itself, then its reference to its type.
void release(PyObject* object, std::initializer_list<PyObject*> references) {
  PyTypeObject* type = Py_TYPE(object);
  for (PyObject* reference : references) Py_XDECREF(reference);
  type->tp_free(object);
  Py_DECREF(type);
}

void importer_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<importer_object*>(object);
  release(object, {self->owner, self->archive, self->prefix, self->file_start});
}

PyMethodDef importer_methods[] = {
    {"find_spec", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(find_spec)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"create_module", create_module, METH_O, nullptr},
    {"exec_module", exec_module, METH_O, nullptr},
    {"get_code", get_code, METH_O, nullptr},
    {"get_filename", get_filename, METH_O, nullptr},
    {"get_source", get_source, METH_O, nullptr},
    {"get_data", get_data, METH_O, nullptr},
    {"is_package", is_package, METH_O, nullptr},
    {"get_resource_reader", get_resource_reader, METH_O, nullptr},
    {"iter_modules", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(iter_modules)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"invalidate_caches", invalidate_caches, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMemberDef importer_members[] = {
    {"archive", T_OBJECT_EX, offsetof(importer_object, archive), READONLY, nullptr},
    {"prefix", T_OBJECT_EX, offsetof(importer_object, prefix), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyType_Slot importer_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(importer_dealloc)},
    {Py_tp_repr, reinterpret_cast<void*>(importer_repr)},
    {Py_tp_methods, importer_methods},
    {Py_tp_members, importer_members},
    {0, nullptr},
};

PyType_Spec importer_spec = {"archive_importer", sizeof(importer_object), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION,
                             importer_slots};

void archive_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<archive_object*>(object);
  release(object,
          {self->path_text, self->importer_type, self->spec_from_loader, self->module_spec});
}

PyType_Slot archive_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(archive_dealloc)},
    {0, nullptr},
};

PyType_Spec archive_spec = {"archive_index", sizeof(archive_object), 0,
                            Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, archive_slots};

// A path lexically normal, without a trailing separator.
std::string normal_path(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

bool fs_bytes(PyObject* text, std::string* out) {
  py_ref bytes(PyUnicode_EncodeFSDefault(text));
  if (!bytes) return false;
  out->assign(PyBytes_AS_STRING(bytes.get()), PyBytes_GET_SIZE(bytes.get()));
  return true;
}

// The folder within the archive (with a trailing '/', or "" for the
// archive itself) that the path entry names, relative to the working
// directory or absolute; false when it names none.
bool folder_of_entry(const archive_view& data, PyObject* entry, std::string* folder) {
  std::string path;
  if (!PyUnicode_Check(entry) || !fs_bytes(entry, &path) || path.empty()) return false;
  if (!std::filesystem::path(path).is_absolute()) {
    auto directory = std::make_unique<char16_t[]>(platform::WORKING_DIRECTORY_UNITS);
    std::string start;
    if (platform::current_directory(directory.get(), platform::WORKING_DIRECTORY_UNITS) !=
        platform::ERROR_SUCCESS)
      return false;
    py_ref text(unicode_from_wide(directory.get()));
    if (!text || !fs_bytes(text.get(), &start)) return false;
    path = start + "/" + path;
  }
  path = normal_path(path);
  if (path == data.path) {
    folder->clear();
    return true;
  }
  if (!path.starts_with(data.path + "/")) return false;
  *folder = path.substr(data.path.size() + 1);
  if (!data.index.has_folder(*folder)) return false;
  folder->push_back('/');
  return true;
}

// The archive's path as the path entry gives it: the entry without the
// folder within the archive that it names (`folder`, with its trailing
// '/'); the launcher's own path of the archive when the entry names the
// folder another way ("a/./b").
PyObject* archive_part(const archive_object& data, PyObject* entry, const std::string& folder) {
  py_ref trimmed(PyObject_CallMethod(entry, "rstrip", "s", "/"));
  if (!trimmed) return nullptr;
  if (folder.empty()) return trimmed.release();
  py_ref inner(
      PyUnicode_DecodeFSDefaultAndSize(folder.data(), static_cast<Py_ssize_t>(folder.size()) - 1));
  if (!inner) return nullptr;
  Py_ssize_t length = PyUnicode_GetLength(trimmed.get());
  Py_ssize_t inner_length = PyUnicode_GetLength(inner.get());
  if (PyUnicode_Tailmatch(trimmed.get(), inner.get(), 0, length, 1) != 1 ||
      length <= inner_length || PyUnicode_ReadChar(trimmed.get(), length - inner_length - 1) != '/')
    return Py_NewRef(data.path_text);
  return PyUnicode_Substring(trimmed.get(), 0, length - inner_length - 1);
}

// The hook: a finder for a path entry of the archive, else ImportError, so
// that the next hook is asked.
PyObject* archive_hook(PyObject* owner, PyObject* entry) {
  const archive_object& data = *reinterpret_cast<archive_object*>(owner);
  std::string folder;
  if (!folder_of_entry(*data.view, entry, &folder)) {
    PyErr_Clear();
    PyErr_SetString(PyExc_ImportError, "not a path of the product's archive");
    return nullptr;
  }
  py_ref prefix(
      PyUnicode_DecodeFSDefaultAndSize(folder.data(), static_cast<Py_ssize_t>(folder.size())));
  py_ref archive(prefix ? archive_part(data, entry, folder) : nullptr);
  py_ref file_start(archive ? PyUnicode_FromFormat("%U%c", archive.get(),
                                                   static_cast<int>(platform::path_separator))
                            : nullptr);
  if (!file_start) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(data.importer_type);
  auto* importer = reinterpret_cast<importer_object*>(type->tp_alloc(type, 0));
  if (importer == nullptr) return nullptr;
  importer->owner = Py_NewRef(owner);
  importer->archive = archive.release();
  importer->prefix = prefix.release();
  importer->file_start = file_start.release();
  return reinterpret_cast<PyObject*>(importer);
}

PyMethodDef hook_def = {"archive_hook", archive_hook, METH_O, nullptr};

// The archive mapped and its index read into `view`, then the object that
// the finders share, or null with the exception set (or none, when the
// archive is missing or no zip to take).
PyObject* make_archive(const char16_t* archive, archive_view* view, bool* missing) {
  platform::error_code mapped = view->file.map(archive);
  *missing = mapped == platform::ERROR_FILE_NOT_FOUND;
  if (mapped != platform::ERROR_SUCCESS) return nullptr;
  const platform::file_view& bytes = view->file.view();
  if (!view->index.read({bytes.data, bytes.size})) return nullptr;
  py_ref path_text(unicode_from_wide(archive));
  if (!path_text || !fs_bytes(path_text.get(), &view->path)) return nullptr;
  view->path = normal_path(view->path);
  py_ref bootstrap(PyImport_ImportModule("_frozen_importlib"));
  py_ref archive_type(bootstrap ? PyType_FromSpec(&archive_spec) : nullptr);
  if (!archive_type) return nullptr;
  auto* type = reinterpret_cast<PyTypeObject*>(archive_type.get());
  py_ref object(type->tp_alloc(type, 0));
  if (!object) return nullptr;
  auto* self = reinterpret_cast<archive_object*>(object.get());
  self->view = view;
  self->path_text = path_text.release();
  self->spec_from_loader = PyObject_GetAttrString(bootstrap.get(), "spec_from_loader");
  self->module_spec = PyObject_GetAttrString(bootstrap.get(), "ModuleSpec");
  self->importer_type = PyType_FromSpec(&importer_spec);
  if (!self->spec_from_loader || !self->module_spec || !self->importer_type) return nullptr;
  return object.release();
}

// Drops the finders cached for the archive and its folders.
bool forget_finders(const archive_view& data) {
  PyObject* cache = PySys_GetObject("path_importer_cache");
  if (cache == nullptr || !PyDict_Check(cache)) return true;
  py_ref keys(PyDict_Keys(cache));
  if (!keys) return false;
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(keys.get()); ++i) {
    PyObject* key = PyList_GET_ITEM(keys.get(), i);
    std::string folder;
    if (folder_of_entry(data, key, &folder)) {
      if (PyDict_DelItem(cache, key) < 0) return false;
    }
    PyErr_Clear();
  }
  return true;
}

}  // namespace

archive_importer install_archive_importer(const char16_t* archive, archive_view* view) {
  bool missing = false;
  py_ref owner(make_archive(archive, view, &missing));
  PyObject* hooks = PySys_GetObject("path_hooks");
  py_ref hook(owner ? PyCFunction_New(&hook_def, owner.get()) : nullptr);
  bool installed = hook && hooks != nullptr && PyList_Check(hooks) && forget_finders(*view) &&
                   PyList_Insert(hooks, 0, hook.get()) == 0;
  PyErr_Clear();
  return installed ? archive_importer::installed
         : missing ? archive_importer::no_archive
                   : archive_importer::not_installed;
}
