// The collector's HTTP interface: the upload path, the web view and its
// JSON twin under /api/.
#pragma once
#include <httplib.h>

#include "collector/log_store.h"
#include "collector/options.h"

// Routes every request of `server` to the store. Both must outlive it.
void install_handlers(httplib::Server* server, const collector_options& options,
                      log_store* store);
