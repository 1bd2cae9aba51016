// The log sweep at exit: the log folder is the queue of pending uploads.
#pragma once
#include "platform/error_codes.h"
#include "process/exit_state.h"
#include "protocol/log_protocol.h"
#include "runlog/log_folder.h"
#include "runlog/queue_bounds.h"
#include "shipping/http_transport.h"

// The most of one log that an upload carries: a larger log is sent as its
// head and its tail within this bound, with a line between that says how
// much was left out.
inline constexpr uint32_t LOG_SEND_BOUND = protocol::send_bound;

// What a sweep works on: the folder, where its logs go (views of the
// configuration, which outlives the sweep), and what the exit does with them.
struct sweep_settings {
  log_folder folder;
  const char16_t* host = nullptr;  // __logging_host (shipping/destination.h)
  const char16_t* url = nullptr;
  // __logging_pin and __upload_key: null or empty when not set.
  const char16_t* pin = nullptr;
  const char16_t* upload_key = nullptr;
  log_retention retention;
};

// Deletes the logs that runs killed while making them left unnamed
// (run_log.h), prunes the folder's queue to `bounds`, then uploads through `transport`
// and deletes the pending logs as the retention says. While the folder waits
// out a back-off (shipping/delivery_backoff.h) no log is uploaded but
// `own_crash_log`, when not null: this run's own log, named by the exit of a
// run that crashed. An answer that asks to wait, or a server that cannot be
// reached, ends the uploads and moves the next attempt later; so do settings
// that cannot be used (shipping/upload_settings.h), which keep every log.
// `transport` is the one for the destination's scheme. 0 when the search
// ran to its end; 161, or the search's code.
platform::error_code sweep_logs(const sweep_settings& settings, shipping::http_transport& transport,
                                const queue_bounds& bounds = {},
                                const char16_t* own_crash_log = nullptr);
