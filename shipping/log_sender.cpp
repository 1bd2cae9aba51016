/*
 * Repeats sweep_logs in rounds under the caller's lock until end_round returns false.
 */
#include "shipping/log_sender.h"

void send_pending_logs(const sweep_settings& settings, sender_lock& lock,
                       shipping::http_transport& transport) {
  do {
    lock.begin_round();
    sweep_logs(settings, transport);
  } while (lock.end_round());
}
