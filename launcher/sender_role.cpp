/*
 * Hands the delivery of a folder's logs to a second process of the same executable, and holds both
 * ends of that handover. At start-up, prepare() seals the settings into a block and builds one
 * command for each keep flag. An exit or a fatal signal then starts the command with the block,
 * the lock and the open folder at fixed descriptor numbers. There run_as_sender() checks the
 * arguments, parses the block, adopts the lock and sends. The writing and reading of the block
 * must change together.
 */
#include "launcher/sender_role.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/signal_safe.h"
#include "platform/utf.h"
#include "launcher/upload_transport.h"
#include "shipping/log_sender.h"

namespace {

// The role's arguments: its flag, the number of the block's descriptor, and
// what becomes of a delivered log. The lock and the open log folder come
// at the numbers after.
constexpr char role_argument[] = "--log-sender";
// Must agree with block_number_text: the sender compares the argument as text but reads the
// descriptor by this number.
constexpr int block_number = 3;
constexpr char block_number_text[] = "3";
constexpr int lock_number = 4;
constexpr int folder_number = 5;
constexpr char send_argument[] = "send";
constexpr char keep_argument[] = "keep";

// The block: the magic, then the folder, the host, the url, the pin and the
// upload key (empty when not set), each as its length in units (32 bits,
// little-endian) and its UTF-16 units.
constexpr char magic[16] = {'\x89', 'l', 'o', 'g', ' ', 's', 'e', 'n',
                            'd', 'e', 'r', '\r', '\n', '\x1a', '\n', '\x02'};
constexpr uint32_t setting_count = 5;
// A setting longer than this is refused, when the block is made or read.
constexpr uint32_t max_setting_units = 16384;
// In bytes: 16 + 5 * (4 + 2 * 16384) = 163876, so whatever prepare() accepts fits the reader's
// buffer.
constexpr uint32_t max_block_size = sizeof magic + setting_count * (4 + 2 * max_setting_units);

void append_setting(std::string* block, const char16_t* text) {
  const auto units = static_cast<uint32_t>(platform::wide_length(text));
  // Lowest byte first: 300 units are written as 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) block->push_back(static_cast<char>(units >> shift));
  for (uint32_t i = 0; i < units; ++i) {
    block->push_back(static_cast<char>(text[i] & 0xFF));
    block->push_back(static_cast<char>(text[i] >> 8));
  }
}

// Reads the setting at `*at` of `block` into `out`; false when it runs past
// the block's end or the bound.
bool read_setting(const std::vector<unsigned char>& block, size_t* at, std::u16string* out) {
  // `*at` never passes the block's end, so the subtraction cannot wrap.
  if (block.size() - *at < 4) return false;
  uint32_t units = 0;
  for (int i = 0; i < 4; ++i) units |= uint32_t{block[*at + i]} << (8 * i);
  *at += 4;
  // Halving what is left counts whole units: seven bytes hold three, so a length of 4 is refused.
  if (units > max_setting_units || (block.size() - *at) / 2 < units) return false;
  out->clear();
  for (uint32_t i = 0; i < units; ++i, *at += 2)
    out->push_back(static_cast<char16_t>(block[*at] | block[*at + 1] << 8));
  return true;
}

// The settings that a sealed block gives the sender.
struct sender_settings {
  std::u16string folder, host, url, pin, upload_key;
};

bool read_block(std::vector<unsigned char> block, sender_settings* settings) {
  if (block.size() < sizeof magic || std::memcmp(block.data(), magic, sizeof magic) != 0)
    return false;
  size_t at = sizeof magic;
  // The && chain reads in the order prepare() wrote, stops at the first failure, and refuses bytes
  // left over after the last setting.
  return read_setting(block, &at, &settings->folder) &&
         settings->folder.size() < platform::MAX_PATH_UNITS &&
         read_setting(block, &at, &settings->host) && read_setting(block, &at, &settings->url) &&
         read_setting(block, &at, &settings->pin) &&
         read_setting(block, &at, &settings->upload_key) && at == block.size();
}

}  // namespace

void sender_start::prepare(const process_values& process, const sweep_settings& settings) {
  std::string block(magic, sizeof magic);
  // A null pin or key becomes an empty string, so the block still carries five settings.
  for (const char16_t* text : {settings.folder.path(), settings.host, settings.url,
                               settings.pin == nullptr ? u"" : settings.pin,
                               settings.upload_key == nullptr ? u"" : settings.upload_key}) {
    if (platform::wide_length(text) > max_setting_units) return;
    append_setting(&block, text);
  }
  if (platform::make_sealed_block(block.data(), static_cast<uint32_t>(block.size()),
                                  block_.out()) != platform::ERROR_SUCCESS)
    return;
  folder_ = settings.folder;
  char16_t lock[platform::MAX_PATH_UNITS], wake[platform::MAX_PATH_UNITS];
  if (!settings.folder.join(sender_lock_name, lock) ||
      !settings.folder.join(sender_wake_name, wake))
    return;
  // Converted now because start_from_handler() may not allocate and needs the paths ready.
  lock_path_ = platform::path_to_system(lock);
  wake_path_ = platform::path_to_system(wake);
  const std::string path = platform::path_to_system(process.exe_path);
  // The path and three arguments make the argc of 4 that run_as_sender() requires.
  sending_.make(process.exe_path, {path, role_argument, block_number_text, send_argument});
  keeping_.make(process.exe_path, {path, role_argument, block_number_text, keep_argument});
}

bool sender_start::start_with(platform::file_handle lock, bool keep) const {
  if (block_.get() == platform::INVALID_FILE) return false;
  platform::detached_start start;
  (keep ? keeping_ : sending_).fill(&start);
  start.handles[0] = {.handle = block_.get(), .number = block_number};
  start.handles[1] = {.handle = lock, .number = lock_number};
  start.handles[2] = {.handle = folder_.handle(), .number = folder_number};
  start.handle_count = 3;
  return platform::start_detached(start) == platform::ERROR_SUCCESS;
}

bool sender_start::start(sender_lock& lock, bool keep) const {
  // On failure the caller keeps the lock, and the exit sends under it in its own process.
  if (!start_with(lock.handle(), keep)) return false;
  lock.release();
  return true;
}

void sender_start::start_from_handler(bool keep) const {
  if (block_.get() == platform::INVALID_FILE) return;
  // Marked before the lock is tried: after a failed try, the sender at work could end before the
  // mark was made.
  platform::mark_file_now(wake_path_.c_str());
  const platform::file_handle lock = platform::take_lock_now(lock_path_.c_str());
  if (lock == platform::INVALID_FILE) return;
  start_with(lock, keep);
  // Closes this process's descriptor only; a started sender has its own.
  platform::close_file(lock);
}

bool run_as_sender(int argc, char** argv, int* exit_code) {
  // The count is checked first, so argv[1] to argv[3] exist when compared.
  if (argc != 4 || std::strcmp(argv[1], role_argument) != 0 ||
      std::strcmp(argv[2], block_number_text) != 0)
    return false;
  const bool keep = std::strcmp(argv[3], keep_argument) == 0;
  if (!keep && std::strcmp(argv[3], send_argument) != 0) return false;
  std::vector<unsigned char> block(max_block_size);
  uint32_t size = 0;
  sender_settings settings;
  if (platform::read_sealed_block(block_number, block.data(), max_block_size, &size) !=
      platform::ERROR_SUCCESS)
    return false;
  block.resize(size);
  if (!read_block(std::move(block), &settings)) return false;
  platform::close_file(block_number);
  log_folder folder(settings.folder.c_str(), folder_number);
  sender_lock lock;
  lock.adopt(folder, lock_number);
  // These pointers borrow from `settings`, which must outlive the send. Upload is fixed to true
  // because both callers start a sender only when uploads are on.
  const sweep_settings sweep = {.folder = folder,
                                .host = settings.host.c_str(),
                                .url = settings.url.c_str(),
                                .pin = settings.pin.c_str(),
                                .upload_key = settings.upload_key.c_str(),
                                .retention = {.upload = true, .keep = keep}};
  // The temporary transport lives until this statement ends, so through the whole send.
  send_pending_logs(sweep, lock, *transport_for(sweep));
  *exit_code = 0;
  return true;
}
