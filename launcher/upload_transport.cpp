/*
 * Reads the sweep settings only for the scheme and the pin, and hands back a transport that the
 * caller owns.
 */
#include "launcher/upload_transport.h"

#include <string>

#include "shipping/socket_transport.h"
#include "shipping/tls_transport.h"
#include "shipping/upload_settings.h"

std::unique_ptr<shipping::http_transport> transport_for(const sweep_settings& settings) {
  shipping::upload_settings upload;
  std::string problem;
  // The order matters: `upload.to.tls` is looked at only after a successful read.
  if (shipping::read_upload_settings(settings.host, settings.pin, settings.upload_key, &upload,
                                     &problem) &&
      upload.to.tls)
    return std::make_unique<shipping::tls_transport>(upload.pin);
  return std::make_unique<shipping::socket_transport>();
}
