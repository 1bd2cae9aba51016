// The folder's sender as a process of its own: the product's executable
// started again in a role where nothing of the interpreter starts, no boot
// script runs and no run log is made. The exit starts it detached, hands it
// the folder's lock, and ends at once; the sender sends the folder's logs
// after the product has ended.
//
// The role is reached only through a sealed block that the product made at
// start-up and handed down at a descriptor number that the arguments name;
// the block holds a magic and the sender's settings. The folder's lock and
// the open folder itself come with it. A command line or an
// environment, whoever gives it, is no way in: without the block the
// executable runs as the product.
#pragma once
#include <string>

#include "platform/detached.h"
#include "platform/file.h"
#include "process/process_values.h"
#include "runlog/sender_lock.h"
#include "shipping/log_sweep.h"

// The sender, made ready at start-up: its settings sealed into the block,
// the command of each keep flag built, so that starting it takes a fork and
// an exec alone.
class sender_start {
 public:
  // Prepares the sender of `settings` (its folder, host and url; the flags
  // are the exit's). A sender that cannot be prepared (no block) never
  // starts: the exit then sends in its own process.
  void prepare(const process_values& process, const sweep_settings& settings);

  // Starts the sender of the folder whose lock `lock` holds, handing the
  // lock down to it: true once it runs, the lock then its own alone.
  bool start(sender_lock& lock, bool keep) const;

  // In a fatal signal's handler, for a run whose log is closed: marks the
  // folder for its sender, takes the lock, and starts the sender with it;
  // a sender at work (the lock taken) finds the mark instead. Calls only
  // what a handler may.
  void start_from_handler(bool keep) const;

 private:
  bool start_with(platform::file_handle lock, bool keep) const;

  std::string lock_path_, wake_path_;
  platform::unique_file block_;
  // Handed down open: the sender works in the folder that this run opened,
  // whatever its path names by then.
  log_folder folder_;
  platform::detached_command sending_, keeping_;
};

// In a process that an exit started as the folder's sender: sends the
// folder's logs, with `*exit_code` for the process, and returns true. In
// any other process: false, with nothing done.
bool run_as_sender(int argc, char** argv, int* exit_code);
