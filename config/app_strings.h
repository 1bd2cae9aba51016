// The launcher's configuration: six strings in the string table 040904B0 of
// the executable's own version-information block, and three optional ones.
#pragma once
#include <cstdint>
#include <memory>

// Owns a copy of the version block; the strings it hands out point into that
// copy and are valid while the instance lives. Each is null until read, and
// stays null for a key that was not found.
class AppStrings {
 public:
  AppStrings() = default;
  AppStrings(const AppStrings&) = delete;
  AppStrings& operator=(const AppStrings&) = delete;

  // Loads the block of the file at `exe_path`; false after a message box.
  bool load_version_block(const char16_t* exe_path);

  // The value of `key` (a pointer into the block), or null after a message box.
  const char16_t* query(const char16_t* key) const;

  // Queries all six keys, each failure with its own box; true when all were
  // found. The optional keys are read too, without a box when missing.
  bool read();

  const char16_t* main_script() const { return main_script_; }    // __main_script
  const char16_t* logging_host() const { return logging_host_; }  // __logging_host
  const char16_t* logging_url() const { return logging_url_; }    // __logging_url
  const char16_t* company() const { return company_; }            // __company
  const char16_t* product() const { return product_; }            // __product
  const char16_t* file_version() const { return file_version_; }  // FileVersion
  // Null when the product has none.
  const char16_t* logging_pin() const { return logging_pin_; }  // __logging_pin
  const char16_t* upload_key() const { return upload_key_; }    // __upload_key
  // Whether the run header tells of the machine: unless __log_context, which
  // a product may leave out, is "0".
  bool log_context() const { return log_context_; }

  // The loaded block, null before a successful load.
  const uint8_t* block() const { return block_.get(); }
  uint32_t block_size() const { return block_size_; }

 private:
  std::unique_ptr<uint8_t[]> block_;
  uint32_t block_size_ = 0;
  const char16_t* main_script_ = nullptr;
  const char16_t* logging_host_ = nullptr;
  const char16_t* logging_url_ = nullptr;
  const char16_t* company_ = nullptr;
  const char16_t* product_ = nullptr;
  const char16_t* file_version_ = nullptr;
  const char16_t* logging_pin_ = nullptr;
  const char16_t* upload_key_ = nullptr;
  bool log_context_ = true;

  // The value of `key`, or null, with no box: for the optional keys.
  const char16_t* query_optional(const char16_t* key) const;
};
