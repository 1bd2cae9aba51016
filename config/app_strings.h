// The launcher's configuration: six strings in the string table 040904B0 of
// the executable's own version-information block.
#pragma once
#include <cstdint>

// Owns a copy of the version block; the configuration strings point into it
// and are valid only while the instance lives.
class AppStrings {
 public:
  virtual ~AppStrings();
  uint8_t* block = nullptr;
};

// The one instance, or null whenever none exists.
extern AppStrings* app_strings;

// The six strings, null until read and for a key that was not found.
extern const char16_t* main_script;   // __main_script
extern const char16_t* logging_host;  // __logging_host
extern const char16_t* logging_url;   // __logging_url
extern const char16_t* company;       // __company
extern const char16_t* product;       // __product
extern const char16_t* file_version;  // FileVersion

// Loads the block of the file at exe_path; false after a message box.
bool load_version_block(AppStrings* strings);

// The value of `key` (a pointer into the block), or null after a message box.
const char16_t* query_app_string(AppStrings* strings, const char16_t* key);

// Queries all six keys, each failure with its own box; true when all were found.
bool read_app_strings(AppStrings* strings);

// Destroys the instance named by app_strings, if any, and clears the pointer.
void destroy_app_strings();
