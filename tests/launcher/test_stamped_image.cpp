// Runs as a product stamped by launcher-pack from the demo's resource
// script: reads back, through the platform layer, the boot script and every
// version string of its own image.
#include <gtest/gtest.h>

#include <Python.h>
#include <marshal.h>

#include <cstring>
#include <string>
#include <vector>

#include "bootscript/boot_script.h"
#include "bootscript/cipher.h"
#include "config/app_strings.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "platform/version_info.h"

namespace {

// A null pointer comes back as "(null)", so a string that was not found fails its comparison with
// a readable value instead of being read through.
std::string utf8(const char16_t* text) { return text ? platform::path_to_system(text) : "(null)"; }

TEST(StampedImage, BootScriptDeciphersToHeaderAndCode) {
  uint32_t size = 0;
  ASSERT_TRUE(boot_script_size(&size));
  // The header takes 8 bytes, so a larger size leaves at least one byte of code and keeps the
  // unsigned size - 8 below from wrapping.
  ASSERT_GT(size, 8u);
  std::vector<char> script(size);
  ASSERT_TRUE(load_boot_script(script.data()));
  // Deciphers the whole buffer in place, header included, so it must run once and before anything
  // below reads the bytes.
  xor_crypt(script.data(), size);

  PyConfig config;
  PyConfig_InitIsolatedConfig(&config);
  ASSERT_FALSE(PyStatus_Exception(Py_InitializeFromConfig(&config)));
  PyConfig_Clear(&config);
  // The header: the embedded interpreter's bytecode magic and four zero bytes.
  long magic = PyImport_GetMagicNumber();
  // The magic is stored low byte first: a value of 0x0A0D1234 would give the bytes 34 12 0D 0A.
  unsigned char expected_header[8] = {static_cast<unsigned char>(magic),
                                      static_cast<unsigned char>(magic >> 8),
                                      static_cast<unsigned char>(magic >> 16),
                                      static_cast<unsigned char>(magic >> 24), 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(script.data(), expected_header, 8), 0);

  PyObject* code = PyMarshal_ReadObjectFromString(script.data() + 8, size - 8);
  ASSERT_NE(code, nullptr);
  ASSERT_TRUE(PyCode_Check(code));
  PyObject* globals = PyDict_New();
  // The code runs in a fresh dictionary rather than in a module, so the builtins are put there by
  // hand.
  PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
  PyObject* result = PyEval_EvalCode(code, globals, globals);
  ASSERT_NE(result, nullptr);
  // This reference is borrowed from globals: it is not released, and it must be read before
  // globals is.
  PyObject* answer = PyDict_GetItemString(globals, "answer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(PyLong_AsLong(answer), 42);
  Py_DECREF(result);
  Py_DECREF(globals);
  Py_DECREF(code);
  Py_FinalizeEx();
}

TEST(StampedImage, VersionBlockGivesEveryString) {
  char16_t exe_path[platform::EXE_PATH_UNITS];
  ASSERT_EQ(platform::module_path(exe_path, platform::EXE_PATH_UNITS), 0u);
  AppStrings strings;
  ASSERT_TRUE(strings.load_version_block(exe_path));
  ASSERT_TRUE(strings.read());
  EXPECT_EQ(utf8(strings.main_script()), "kestrune.outer_application");
  EXPECT_EQ(utf8(strings.logging_host()), "127.0.0.1");
  EXPECT_EQ(utf8(strings.logging_url()), "/log/v5/");
  EXPECT_EQ(utf8(strings.company()), "Morvell");
  EXPECT_EQ(utf8(strings.product()), "Kestrune");
  EXPECT_EQ(utf8(strings.file_version()), "1.2.0.5");
  // The keys that only the shell reads are there too.
  for (const char16_t* key : {u"ProductVersion", u"FileDescription", u"OriginalFilename",
                              u"LegalCopyright", u"ProductName"}) {
    // AppStrings has no accessor used for these keys, so the full lookup path is built here and
    // queried directly in the loaded block. Only their presence is checked, not their values.
    std::u16string path = std::u16string(u"\\StringFileInfo\\040904B0\\") + key;
    const void* value = nullptr;
    uint32_t length = 0;
    EXPECT_TRUE(platform::version_query_value(strings.block(), path.c_str(), &value, &length))
        << utf8(key);
  }
}

}  // namespace
