#include "services/mcp/probe_transports.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/json.h"
#include "core/text.h"
#include "net/io_scope.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::services::mcp {

namespace {

constexpr std::size_t kMaxJsonBody = 16 * 1024 * 1024;

bool visible_ascii_or_tab(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 32 || c > 126)) return false;
  }
  return true;
}

TransportError client_error_status(unsigned status) {
  return TransportError(TransportError::Kind::Client, fmt::format("HTTP status client error ({})", status), status);
}

// Runs a request and sets the flag for the outcomes that show the server wants authorization.
template <class T, class F>
asio::awaitable<T> flagging(const UnauthorizedFlag& flag, F body) {
  try {
    co_return co_await body();
  } catch (const TransportError& e) {
    if (e.kind == TransportError::Kind::AuthRequired ||
        (e.kind == TransportError::Kind::Client && e.status == 401u))
      flag->store(true);
    throw;
  }
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

}  // namespace

bj::value initialize_request(const ClientIdentity& identity) {
  bj::object params;
  params["protocolVersion"] = identity.protocol_version;
  params["capabilities"] = bj::object();
  bj::object info;
  info["name"] = identity.name;
  info["version"] = identity.version;
  params["clientInfo"] = std::move(info);
  bj::object msg;
  msg["jsonrpc"] = "2.0";
  msg["id"] = 0;
  msg["method"] = "initialize";
  msg["params"] = std::move(params);
  return msg;
}

bj::value initialized_notification() {
  bj::object msg;
  msg["jsonrpc"] = "2.0";
  msg["method"] = "notifications/initialized";
  return msg;
}

std::optional<bj::value> parse_server_message(std::string_view data) {
  json::ParseError error;
  auto parsed = json::try_parse(data, &error);
  if (!parsed) {
    spdlog::debug("failed to deserialize server message: {}", error.message);
    return std::nullopt;
  }
  const auto* obj = parsed->if_object();
  const auto* version = obj ? obj->if_contains("jsonrpc") : nullptr;
  if (!version || !version->is_string() || version->get_string() != "2.0") {
    spdlog::debug("failed to deserialize server message: not a JSON-RPC 2.0 message");
    return std::nullopt;
  }
  return parsed;
}

bool check_initialize_answer(const bj::value& message) {
  const auto* obj = message.if_object();
  if (!obj) return false;
  const auto* id = obj->if_contains("id");
  if (!id || !((id->is_int64() && id->get_int64() == 0) || (id->is_uint64() && id->get_uint64() == 0))) return false;
  if (obj->contains("method")) return false;  // a request of the server's that reuses the id
  if (const auto* result = obj->if_contains("result"); result && result->is_object()) return true;
  if (obj->contains("error")) throw ProbeError("the server answered initialize with an error");
  throw ProbeError("the server's answer to initialize has no result");
}

// ---- streamable HTTP ----

asio::awaitable<PostOutcome> UnauthorizedAwareClient::post_client_message(std::string url, const bj::value& message,
                                                                          std::optional<std::string> session_id,
                                                                          std::optional<std::string> auth_token) {
  auto http = http_client_;
  co_return co_await flagging<PostOutcome>(unauthorized_, [&]() -> asio::awaitable<PostOutcome> {
    net::HeaderList headers{{"accept", "text/event-stream, application/json"}};
    if (auth_token) headers.emplace_back("authorization", bearer(*auth_token));
    if (session_id) headers.emplace_back("mcp-session-id", *session_id);
    headers.emplace_back("content-type", "application/json");
    net::HttpResponse response;
    try {
      std::string method = "POST";
      std::string body = json::to_compact(message);
      response = co_await http->send(std::move(method), url, std::move(headers), std::move(body));
    } catch (const net::HttpSendError& e) {
      throw TransportError(TransportError::Kind::Client, e.what());
    }
    if (response.status == 401) {
      if (auto challenge = response.header("www-authenticate")) {
        if (visible_ascii_or_tab(*challenge))
          throw TransportError(TransportError::Kind::AuthRequired, "authentication required", 401u, *challenge);
        throw TransportError(TransportError::Kind::UnexpectedResponse, "invalid www-authenticate header value");
      }
    }
    if (response.status >= 400) throw client_error_status(response.status);
    PostOutcome out;
    if (response.status == 202 || response.status == 204) co_return out;
    if (auto sid = response.header("mcp-session-id"); sid && visible_ascii_or_tab(*sid)) out.session_id = *sid;
    auto content_type = response.header("content-type");
    if (content_type && text::starts_with(*content_type, "text/event-stream")) {
      out.kind = PostOutcome::Kind::Stream;
      out.stream = std::make_shared<net::EventStream>(response.body);
      co_return out;
    }
    if (content_type && text::starts_with(*content_type, "application/json")) {
      std::string body;
      try {
        body = co_await response.body->read_all(kMaxJsonBody);
      } catch (const net::HttpSendError& e) {
        throw TransportError(TransportError::Kind::Client, e.what());
      }
      json::ParseError error;
      auto parsed = json::try_parse(body, &error);
      if (!parsed || !parsed->is_object())
        throw TransportError(TransportError::Kind::Client, "error decoding the response body");
      out.kind = PostOutcome::Kind::Message;
      out.message = std::move(*parsed);
      co_return out;
    }
    std::optional<std::string> shown;
    if (content_type) shown = text::to_valid_utf8(*content_type);
    spdlog::error("unexpected content type: {}", shown ? *shown : std::string("(missing)"));
    throw TransportError(TransportError::Kind::UnexpectedContentType, "unexpected content type", std::nullopt, shown);
  });
}

namespace {

asio::awaitable<std::shared_ptr<net::EventStream>> event_stream_from(net::HttpResponse response, bool no_stream_on_405) {
  if (no_stream_on_405 && response.status == 405)
    throw TransportError(TransportError::Kind::NoEventStream, "server does not offer an event stream");
  if (response.status >= 400) throw client_error_status(response.status);
  auto content_type = response.header("content-type");
  if (!content_type)
    throw TransportError(TransportError::Kind::UnexpectedContentType, "unexpected content type");
  if (!text::starts_with(*content_type, "text/event-stream"))
    throw TransportError(TransportError::Kind::UnexpectedContentType, "unexpected content type", std::nullopt,
                         text::to_valid_utf8(*content_type));
  co_return std::make_shared<net::EventStream>(response.body);
}

}  // namespace

asio::awaitable<std::shared_ptr<net::EventStream>> UnauthorizedAwareClient::open_event_stream(
    std::string url, std::string session_id, std::optional<std::string> last_event_id,
    std::optional<std::string> auth_token) {
  auto http = http_client_;
  co_return co_await flagging<std::shared_ptr<net::EventStream>>(
      unauthorized_, [&]() -> asio::awaitable<std::shared_ptr<net::EventStream>> {
        net::HeaderList headers{{"accept", "text/event-stream"}, {"mcp-session-id", session_id}};
        if (last_event_id) headers.emplace_back("last-event-id", *last_event_id);
        if (auth_token) headers.emplace_back("authorization", bearer(*auth_token));
        net::HttpResponse response;
        try {
          std::string method = "GET";
          std::string empty;
          response = co_await http->send(std::move(method), url, std::move(headers), std::move(empty));
        } catch (const net::HttpSendError& e) {
          throw TransportError(TransportError::Kind::Client, e.what());
        }
        co_return co_await event_stream_from(std::move(response), true);
      });
}

asio::awaitable<void> UnauthorizedAwareClient::delete_mcp_session(std::string url, std::string session_id,
                                                                  std::optional<std::string> auth_token) {
  // A 401 here does not make the server one that wants authorization: the flag is left alone.
  net::HeaderList headers;
  if (auth_token) headers.emplace_back("authorization", bearer(*auth_token));
  headers.emplace_back("mcp-session-id", session_id);
  net::HttpResponse response;
  try {
    std::string method = "DELETE";
    std::string empty;
    response = co_await http_client_->send(std::move(method), url, std::move(headers), std::move(empty));
  } catch (const net::HttpSendError& e) {
    throw TransportError(TransportError::Kind::Client, e.what());
  }
  if (response.status == 405) {
    spdlog::debug("this server doesn't support deleting session");
    co_return;
  }
  if (response.status >= 400) throw client_error_status(response.status);
}

namespace {

// Reads a stream until the answer to initialize; none when the stream ended first.
asio::awaitable<bool> await_initialize_answer(net::EventStream& stream, std::optional<std::string>& last_event_id) {
  while (auto event = co_await stream.next()) {
    if (event->id) last_event_id = event->id;
    if (!event->event.empty() && event->event != "message") continue;
    if (!event->data) continue;
    auto message = parse_server_message(*event->data);
    if (message && check_initialize_answer(*message)) co_return true;
  }
  co_return false;
}

// Deletes the server-side session in the background, with a time limit of its own; only logs.
void spawn_session_delete(const std::shared_ptr<net::HttpClient>& http, std::string url, std::string session_id) {
  auto scope = std::make_shared<net::IoScope>();
  UnauthorizedAwareClient own(http->with_scope(scope), std::make_shared<std::atomic<bool>>(false));
  auto ex = http->executor();
  asio::co_spawn(
      ex,
      [own, url = std::move(url), session_id = std::move(session_id), scope, ex]() mutable -> asio::awaitable<void> {
        asio::steady_timer limit(ex);
        limit.expires_after(std::chrono::seconds(10));
        limit.async_wait([scope](boost::system::error_code ec) {
          if (!ec) scope->close_all();
        });
        try {
          std::optional<std::string> no_token;
          co_await own.delete_mcp_session(url, session_id, no_token);
          spdlog::info("delete session success");
        } catch (const std::exception& e) {
          spdlog::error("fail to delete session: {}", e.what());
        }
        limit.cancel();
      },
      asio::detached);
}

}  // namespace

asio::awaitable<void> streamable_http_handshake(UnauthorizedAwareClient client, std::string url,
                                                ClientIdentity identity) {
  std::optional<std::string> session_id;
  std::exception_ptr failure;
  try {
    const bj::value initialize = initialize_request(identity);
    const bj::value initialized = initialized_notification();
    const std::optional<std::string> none;
    auto outcome = co_await client.post_client_message(url, initialize, none, none);
    session_id = outcome.session_id;
    switch (outcome.kind) {
      case PostOutcome::Kind::Accepted:
        throw TransportError(TransportError::Kind::UnexpectedResponse, "the initialize request was only accepted");
      case PostOutcome::Kind::Message:
        if (!check_initialize_answer(outcome.message))
          throw TransportError(TransportError::Kind::UnexpectedResponse, "unexpected answer to initialize");
        break;
      case PostOutcome::Kind::Stream: {
        std::optional<std::string> last_event_id;
        bool answered = co_await await_initialize_answer(*outcome.stream, last_event_id);
        // The reconnection policy never retries: one immediate reconnection, and only with a session.
        if (!answered && session_id) {
          auto again = co_await client.open_event_stream(url, *session_id, last_event_id, none);
          answered = co_await await_initialize_answer(*again, last_event_id);
        }
        if (!answered) throw ProbeError("the event stream ended before the answer to initialize");
        break;
      }
    }
    auto notified = co_await client.post_client_message(url, initialized, session_id, none);
    if (notified.kind != PostOutcome::Kind::Accepted)
      throw TransportError(TransportError::Kind::UnexpectedResponse, "the initialized notification was not accepted");
    if (session_id) {
      // The general event stream: a server without one is fine, and the probe needs no message from it.
      try {
        auto common = co_await client.open_event_stream(url, *session_id, none, none);
        (void)common;
      } catch (const TransportError& e) {
        if (e.kind == TransportError::Kind::NoEventStream)
          spdlog::info("server doesn't support sse, skip common stream");
        else
          spdlog::debug("general event stream not opened: {}", e.what());
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (session_id) spawn_session_delete(client.http_client(), url, *session_id);
  if (failure) std::rethrow_exception(failure);
}

// ---- SSE ----

bool same_origin(const boost::urls::url_view& a, const boost::urls::url_view& b) {
  if (a.has_scheme() != b.has_scheme()) return false;
  if (a.has_scheme() && !text::iequals_ascii(a.scheme(), b.scheme())) return false;
  if (a.has_authority() != b.has_authority()) return false;
  if (a.has_authority() && !text::iequals_ascii(a.encoded_authority(), b.encoded_authority())) return false;
  return true;
}

boost::urls::url resolve_sse_endpoint(const boost::urls::url_view& sse_url, std::string_view data) {
  std::string text;
  if (text::starts_with(data, "http://") || text::starts_with(data, "https://")) {
    text = std::string(data);
  } else {
    std::string origin = std::string(sse_url.scheme()) + "://" + std::string(sse_url.encoded_authority());
    if (text::starts_with(data, "?")) {
      std::string path(sse_url.encoded_path());
      text = origin + (path.empty() ? "/" : path) + std::string(data);
    } else if (text::starts_with(data, "/")) {
      text = origin + std::string(data);
    } else {
      text = origin + "/" + std::string(data);
    }
  }
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) throw ProbeError(fmt::format("invalid message endpoint URI: {}", parsed.error().message()));
  return boost::urls::url(*parsed);
}

asio::awaitable<void> SameOriginSseClient::post_client_message(boost::urls::url target, const bj::value& message,
                                                               std::optional<std::string> auth_token) {
  if (!same_origin(target, sse_url_))
    throw TransportError(TransportError::Kind::CrossOrigin, "Cross-origin MCP message endpoint");
  auto http = http_client_;
  co_await flagging<void>(unauthorized_, [&]() -> asio::awaitable<void> {
    net::HeaderList headers{{"content-type", "application/json"}};
    if (auth_token) headers.emplace_back("authorization", bearer(*auth_token));
    net::HttpResponse response;
    try {
      std::string method = "POST";
      std::string url_text(target.buffer());
      std::string body = json::to_compact(message);
      response = co_await http->send(std::move(method), std::move(url_text), std::move(headers), std::move(body));
    } catch (const net::HttpSendError& e) {
      throw TransportError(TransportError::Kind::Client, e.what());
    }
    if (response.status >= 400) throw client_error_status(response.status);
  });
}

asio::awaitable<std::shared_ptr<net::EventStream>> SameOriginSseClient::open_event_stream(
    boost::urls::url url, std::optional<std::string> last_event_id, std::optional<std::string> auth_token) {
  auto http = http_client_;
  co_return co_await flagging<std::shared_ptr<net::EventStream>>(
      unauthorized_, [&]() -> asio::awaitable<std::shared_ptr<net::EventStream>> {
        net::HeaderList headers{{"accept", "text/event-stream"}};
        if (auth_token) headers.emplace_back("authorization", bearer(*auth_token));
        if (last_event_id) headers.emplace_back("last-event-id", *last_event_id);
        net::HttpResponse response;
        try {
          std::string method = "GET";
          std::string url_text(url.buffer());
          std::string empty;
          response = co_await http->send(std::move(method), std::move(url_text), std::move(headers), std::move(empty));
        } catch (const net::HttpSendError& e) {
          throw TransportError(TransportError::Kind::Client, e.what());
        }
        co_return co_await event_stream_from(std::move(response), false);
      });
}

asio::awaitable<void> sse_handshake(SameOriginSseClient client, boost::urls::url sse_url, ClientIdentity identity) {
  const std::optional<std::string> none;
  const bj::value initialize = initialize_request(identity);
  const bj::value initialized = initialized_notification();
  auto stream = co_await client.open_event_stream(sse_url, none, none);
  std::optional<std::string> last_event_id;
  std::optional<net::SseEvent> endpoint_event;
  while (!endpoint_event) {
    auto event = co_await stream->next();
    if (!event) throw ProbeError("unexpected end of stream");
    if (event->id) last_event_id = event->id;
    if (event->event == "endpoint") endpoint_event = std::move(event);
  }
  auto endpoint = resolve_sse_endpoint(sse_url, endpoint_event->data.value_or(""));

  co_await client.post_client_message(endpoint, initialize, none);
  bool reconnected = false;
  for (;;) {
    std::optional<net::SseEvent> event;
    try {
      event = co_await stream->next();
    } catch (const net::HttpSendError&) {
      event.reset();
    }
    if (!event) {
      // The stream broke or ended: one immediate reconnection with the last event id, then give up.
      if (reconnected) throw ProbeError("the event stream ended before the answer to initialize");
      reconnected = true;
      stream = co_await client.open_event_stream(sse_url, last_event_id, none);
      continue;
    }
    if (event->id) last_event_id = event->id;
    if (!event->event.empty() && event->event != "message") continue;
    if (!event->data) continue;
    auto message = parse_server_message(*event->data);
    if (message && check_initialize_answer(*message)) break;
  }
  co_await client.post_client_message(endpoint, initialized, none);
}

}  // namespace vellmar::services::mcp
