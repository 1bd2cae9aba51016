// The folder's sender at work: the sweep, repeated under the folder's lock
// while exits leave logs to it (runlog/sender_lock.h).
#pragma once
#include "runlog/sender_lock.h"
#include "shipping/http_transport.h"
#include "shipping/log_sweep.h"

// Sweeps the folder of `settings` through `transport` with `lock` held, one
// round after another while a round ends with a log left to the holder,
// and lets the lock go.
void send_pending_logs(const sweep_settings& settings, sender_lock& lock,
                       shipping::http_transport& transport);
