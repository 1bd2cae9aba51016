// The transport that carries a product's uploads, picked by its
// destination's scheme.
#pragma once
#include <memory>

#include "shipping/http_transport.h"
#include "shipping/log_sweep.h"

// A secure channel's for an https destination (with the pin, when set), the
// plain socket's for any other: settings that cannot be used are the
// sweep's to tell, and it sends nothing then.
std::unique_ptr<shipping::http_transport> transport_for(const sweep_settings& settings);
