// The folder's sender: one process at a time sends the folder's pending
// logs, the one that holds the folder's lock file. The lock lives here,
// beside the pending logs whose sending it orders, below the sweep that
// does the sending and the launcher that starts it.
//
// The look-again: an exit whose log waits marks the folder (wake_sender)
// before it tries the lock. The holder clears the mark as each round
// begins, and once a round is over lets the lock go and only then looks
// for a mark: one left during the round (by an exit that found the lock
// taken and left its log to the holder) sends the holder round again, if it
// can take the lock back; if another process took it meanwhile, that one's
// round sees the log. An exit that marks the folder after the holder's last
// look finds the lock free. No wake-up is lost either way.
#pragma once
#include "platform/error_codes.h"
#include "platform/file.h"
#include "runlog/log_folder.h"

// The names of the lock and of the mark in the log folder: neither is a
// pending log (*.log).
inline constexpr char16_t sender_lock_name[] = u"sender.lock";
inline constexpr char16_t sender_wake_name[] = u"sender.wake";

// Marks `folder` as holding a log for its sender.
void wake_sender(const log_folder& folder);

class sender_lock {
 public:
  sender_lock() = default;
  sender_lock(const sender_lock&) = delete;
  sender_lock& operator=(const sender_lock&) = delete;

  // Takes the lock of `folder` without waiting: 0; 32 while another process
  // holds it, or the open's code.
  platform::error_code take(const log_folder& folder);

  // Holds the lock of `folder` that the process that started this one took
  // and handed down as `handle`.
  void adopt(const log_folder& folder, platform::file_handle handle);

  bool held() const { return file_.get() != platform::INVALID_FILE; }
  platform::file_handle handle() const { return file_.get(); }

  // Begins a round of sending: a mark left from now on asks for another.
  void begin_round() const;

  // Ends a round: lets the lock go, then looks for a mark left during the
  // round. True when there is one and the lock is taken back, for another
  // round; false when there is none, or another process took the lock.
  bool end_round();

  // Lets the lock go without a look: it lives on in the process it was
  // handed down to.
  void release() { file_.reset(); }

 private:
  log_folder folder_;
  platform::unique_file file_;
};
