// The MCP client side of the connectivity probe over HTTP: the request objects of the streamable-HTTP and
// SSE transports (which also record an HTTP 401 in the probe's shared flag), the endpoint rules of the
// SSE transport, and the initialization handshake over each transport.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/url/url.hpp>

#include "net/sse.h"
#include "services/mcp/probe_http.h"

namespace vellmar::services::mcp {

namespace bj = boost::json;

using UnauthorizedFlag = std::shared_ptr<std::atomic<bool>>;

// A request outcome that the MCP client sees as a failure.
class TransportError : public ProbeError {
 public:
  enum class Kind {
    Client,                 // sending failed, or an error status (`status` set), or an unreadable JSON body
    AuthRequired,           // 401 with a well-formed WWW-Authenticate value (`value`)
    UnexpectedResponse,     // a text
    UnexpectedContentType,  // `value`: the Content-Type, none when absent
    NoEventStream,          // the server answered 405 to the event-stream GET
    CrossOrigin,            // permission denied: the message endpoint is on another origin
  };
  TransportError(Kind kind, std::string text, std::optional<unsigned> status = std::nullopt,
                 std::optional<std::string> value = std::nullopt)
      : ProbeError(std::move(text)), kind(kind), status(status), value(std::move(value)) {}
  Kind kind;
  std::optional<unsigned> status;
  std::optional<std::string> value;
};

// The client identity the probe announces in its initialize request.
struct ClientIdentity {
  std::string name = "zq-varnel-connectivity";
  std::string version;
  std::string protocol_version = "2025-03-26";
};

bj::value initialize_request(const ClientIdentity& identity);
bj::value initialized_notification();

// The result of posting one client message over streamable HTTP.
struct PostOutcome {
  enum class Kind { Accepted, Message, Stream } kind = Kind::Accepted;
  bj::value message;  // Kind::Message
  std::shared_ptr<net::EventStream> stream;  // Kind::Stream
  std::optional<std::string> session_id;
};

// The streamable-HTTP request object. Copies share the HTTP client and the flag.
class UnauthorizedAwareClient {
 public:
  UnauthorizedAwareClient(std::shared_ptr<net::HttpClient> http_client, UnauthorizedFlag unauthorized)
      : http_client_(std::move(http_client)), unauthorized_(std::move(unauthorized)) {}
  asio::awaitable<PostOutcome> post_client_message(std::string url, const bj::value& message,
                                                   std::optional<std::string> session_id,
                                                   std::optional<std::string> auth_token);
  asio::awaitable<std::shared_ptr<net::EventStream>> open_event_stream(std::string url, std::string session_id,
                                                                  std::optional<std::string> last_event_id,
                                                                  std::optional<std::string> auth_token);
  asio::awaitable<void> delete_mcp_session(std::string url, std::string session_id,
                                           std::optional<std::string> auth_token);
  const std::shared_ptr<net::HttpClient>& http_client() const { return http_client_; }

 private:
  std::shared_ptr<net::HttpClient> http_client_;
  UnauthorizedFlag unauthorized_;
};

// Scheme and authority equal (ASCII case ignored, no default-port normalisation).
bool same_origin(const boost::urls::url_view& a, const boost::urls::url_view& b);
// The message endpoint that the data of an "endpoint" event names, resolved against the SSE URL.
// Throws ProbeError for a result that is not a valid URI.
boost::urls::url resolve_sse_endpoint(const boost::urls::url_view& sse_url, std::string_view data);

// The SSE request object. Copies copy the URI and share the HTTP client and the flag.
class SameOriginSseClient {
 public:
  SameOriginSseClient(boost::urls::url sse_url, std::shared_ptr<net::HttpClient> http_client,
                      UnauthorizedFlag unauthorized)
      : sse_url_(std::move(sse_url)), http_client_(std::move(http_client)), unauthorized_(std::move(unauthorized)) {}
  asio::awaitable<void> post_client_message(boost::urls::url target, const bj::value& message,
                                            std::optional<std::string> auth_token);
  asio::awaitable<std::shared_ptr<net::EventStream>> open_event_stream(boost::urls::url url,
                                                                  std::optional<std::string> last_event_id,
                                                                  std::optional<std::string> auth_token);

 private:
  boost::urls::url sse_url_;
  std::shared_ptr<net::HttpClient> http_client_;
  UnauthorizedFlag unauthorized_;
};

// The initialization handshake over streamable HTTP at `url`. On the way out (success or failure) a
// stored session is deleted in the background. Throws ProbeError.
asio::awaitable<void> streamable_http_handshake(UnauthorizedAwareClient client, std::string url,
                                                ClientIdentity identity);
// Opens the event stream, waits for the "endpoint" event and runs the handshake. Throws ProbeError.
asio::awaitable<void> sse_handshake(SameOriginSseClient client, boost::urls::url sse_url, ClientIdentity identity);

// The answer to the initialize request (id 0) when `message` is one: true for a result, ProbeError for an
// error answer; false for any other message.
bool check_initialize_answer(const bj::value& message);
// Parses one transport message; none (logged at debug level) when it is not a JSON-RPC message.
std::optional<bj::value> parse_server_message(std::string_view data);

}  // namespace vellmar::services::mcp
