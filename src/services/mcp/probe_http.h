// The connectivity probe's failure and its check of the configured HTTP headers. The HTTP client, the
// outbound-proxy choice and the event-stream reader it uses live in net/.
#pragma once

#include <stdexcept>

#include "net/http_client.h"

namespace vellmar::services::mcp {

namespace asio = boost::asio;

// Every failure of a probe; its text never reaches a log line or the user (only a status does). The
// connectivity checks turn it into the server's status where it leaves the probe.
class ProbeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks the configured headers: names must be HTTP tokens (sent in lower case), values must hold no
// control byte but tab. Two names that differ only in case give one header. Throws ProbeError.
net::HeaderList validate_probe_headers(const net::HeaderList& headers);

}  // namespace vellmar::services::mcp
