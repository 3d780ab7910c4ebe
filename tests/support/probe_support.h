// Runs one coroutine of the probe to its end on a private io_context (background tasks included).
#pragma once

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "services/mcp/probe.h"

namespace vellmar::testing {

namespace asio = boost::asio;

template <class Make>
auto run_co(Make make) {
  asio::io_context io;
  auto strand = asio::make_strand(io);
  auto future = asio::co_spawn(strand, make(asio::any_io_executor(strand)), asio::use_future);
  io.run();
  return future.get();
}

// The probe's outcome: "" on success, else the error text; `unauthorized` tells the flag afterwards.
inline std::string probe_outcome(const boost::json::value& server, bool* unauthorized = nullptr,
                                 services::mcp::ProbeOptions options = {}) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::string outcome;
  try {
    run_co([&](asio::any_io_executor ex) {
      return services::mcp::probe_mcp_server(ex, server, flag, std::make_shared<net::IoScope>(), options);
    });
  } catch (const std::exception& e) {
    outcome = e.what();
    if (outcome.empty()) outcome = "(error)";
  }
  if (unauthorized) *unauthorized = flag->load();
  return outcome;
}

}  // namespace vellmar::testing
