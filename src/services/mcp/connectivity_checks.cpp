#include "services/mcp/connectivity_checks.h"

#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <set>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/error.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::services::mcp {

namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// The probe permits of all batches of one application (one per process). A waiter sleeps on a timer of its own strand; a release hands the
// permit straight to the oldest waiter and wakes it there.
class ProbePermits {
 public:
  struct Waiter {
    explicit Waiter(const Strand& strand) : timer(strand) {}
    asio::steady_timer timer;
    bool granted = false;  // under the permits' mutex
  };

  // True with a permit; false when the wait was cancelled (the waiter's timer cancelled without a grant).
  asio::awaitable<bool> acquire(std::shared_ptr<Waiter> waiter) {
    {
      std::lock_guard lock(mutex_);
      if (available_ > 0) {
        --available_;
        co_return true;
      }
      waiter->timer.expires_at(asio::steady_timer::time_point::max());
      queue_.push_back(waiter);
    }
    // Leaves the queue when the wait ends without a permit, also when the waiting task is dropped.
    struct Leave {
      ProbePermits* self;
      std::shared_ptr<Waiter> waiter;
      ~Leave() {
        std::lock_guard lock(self->mutex_);
        std::erase(self->queue_, waiter);
      }
    } leave{this, waiter};
    boost::system::error_code ec;
    co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    std::lock_guard lock(mutex_);
    co_return waiter->granted;
  }

  void release() {
    std::lock_guard lock(mutex_);
    if (!queue_.empty()) {
      auto next = queue_.front();
      queue_.pop_front();
      next->granted = true;
      asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
      return;
    }
    ++available_;
  }

 private:
  std::mutex mutex_;
  std::size_t available_ = PROBE_PERMIT_COUNT;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

struct Batch;

// What the batches of one application share: the registry of running batches, the count of batches not
// yet unwound (the shutdown waits for it to reach zero) and the probe permits.
struct Registry {
  explicit Registry(asio::io_context& io) : io(io) {}

  asio::io_context& io;
  ProbePermits permits;
  mutable std::mutex mutex;
  std::condition_variable drained;
  std::map<std::string, std::shared_ptr<Batch>> batches;
  std::size_t live = 0;
  bool closed = false;

  void unregister(const Batch& batch);
};

struct Batch {
  Batch(std::shared_ptr<Registry> owner, std::string id, Strand strand, std::vector<model::McpServer> servers,
        ResultSender send, ConnectivityOptions options)
      : owner(std::move(owner)),
        id(std::move(id)),
        strand(std::move(strand)),
        servers(std::move(servers)),
        send(std::move(send)),
        options(std::move(options)) {
    std::lock_guard lock(this->owner->mutex);
    ++this->owner->live;
  }
  ~Batch() {
    std::lock_guard lock(owner->mutex);
    if (--owner->live == 0) owner->drained.notify_all();
  }

  std::shared_ptr<Registry> owner;
  std::string id;
  Strand strand;
  std::vector<model::McpServer> servers;
  ResultSender send;
  ConnectivityOptions options;
  std::atomic<bool> aborted{false};

  // On the strand only:
  std::size_t next = 0;
  std::size_t workers = 0;
  bool stopped = false;
  std::set<std::shared_ptr<net::IoScope>> probes;
  std::set<std::shared_ptr<ProbePermits::Waiter>> waiters;

  bool ended() const { return stopped || aborted.load(); }
  // Ends every probe in flight and every wait for a permit.
  void stop_all() {
    stopped = true;
    for (const auto& probe : probes) probe->close_all();
    for (const auto& waiter : waiters) waiter->timer.cancel();
  }
};

void Registry::unregister(const Batch& batch) {
  std::lock_guard lock(mutex);
  auto it = batches.find(batch.id);
  if (it != batches.end() && it->second.get() == &batch) batches.erase(it);
}

// Ends a batch taken out of the registry: no further result, its probes and waits end on its strand.
void abort_batch(const std::shared_ptr<Batch>& batch) {
  batch->aborted = true;
  asio::post(batch->strand, [batch] { batch->stop_all(); });
}

asio::awaitable<std::optional<McpConnectivityResult>> check_server_connectivity(std::shared_ptr<Batch> batch,
                                                                                const model::McpServer& server) {
  auto waiter = std::make_shared<ProbePermits::Waiter>(batch->strand);
  batch->waiters.insert(waiter);
  ProbePermits& permits = batch->owner->permits;
  bool permitted = co_await permits.acquire(waiter);
  batch->waiters.erase(waiter);
  if (!permitted) co_return std::nullopt;
  struct Permit {
    ProbePermits& permits;
    ~Permit() { permits.release(); }
  } permit{permits};
  if (batch->ended()) co_return std::nullopt;

  auto unauthorized = std::make_shared<std::atomic<bool>>(false);
  auto scope = std::make_shared<net::IoScope>();
  batch->probes.insert(scope);
  // The time limit counts from the permit and covers everything; when it passes, the probe's resources
  // are closed and the probe unwinds with an error.
  asio::steady_timer limit(batch->strand);
  limit.expires_after(batch->options.probe_timeout);
  limit.async_wait([scope](boost::system::error_code ec) {
    if (!ec) scope->close_all();
  });
  bool connected = false;
  try {
    co_await probe_mcp_server(batch->strand, server.server_, unauthorized, scope, batch->options.probe);
    connected = true;
  } catch (...) {
    // The probe's error text is neither logged nor sent: the status alone is the result.
  }
  limit.cancel();
  scope->close_all();
  batch->probes.erase(scope);
  if (batch->ended()) co_return std::nullopt;
  McpConnectivityResult result{server.id_, connected        ? McpConnectivityStatus::Connected
                                           : unauthorized->load() ? McpConnectivityStatus::AuthRequired
                                                                  : McpConnectivityStatus::Failed};
  co_return result;
}

asio::awaitable<void> run_worker(std::shared_ptr<Batch> batch) {
  while (!batch->ended() && batch->next < batch->servers.size()) {
    const auto& server = batch->servers[batch->next++];
    auto result = co_await check_server_connectivity(batch, server);
    if (!result || batch->ended()) break;
    try {
      batch->send(result->to_json());
    } catch (...) {
      // The channel is gone: stop at once; the checks in flight end without a result.
      batch->stop_all();
      break;
    }
  }
  if (--batch->workers == 0) batch->owner->unregister(*batch);
}

}  // namespace

std::string_view connectivity_status_text(McpConnectivityStatus status) {
  switch (status) {
    case McpConnectivityStatus::Connected:
      return "connected";
    case McpConnectivityStatus::AuthRequired:
      return "authRequired";
    case McpConnectivityStatus::Failed:
      break;
  }
  return "failed";
}

bj::value McpConnectivityResult::to_json() const {
  bj::object o;
  o["serverId"] = server_id;
  o["status"] = connectivity_status_text(status);
  return o;
}

std::string new_batch_id() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    filled += static_cast<std::size_t>(n);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  std::string out;
  for (std::size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out += fmt::format("{:02x}", bytes[i]);
  }
  return out;
}

std::vector<model::McpServer> select_servers_to_check(const std::vector<model::McpServer>& stored,
                                                      const std::vector<std::string>& server_ids) {
  std::set<std::string_view> wanted(server_ids.begin(), server_ids.end());
  std::set<std::string_view> taken;
  std::vector<model::McpServer> out;
  for (const auto& server : stored)
    if (wanted.contains(server.id_) && taken.insert(server.id_).second) out.push_back(server);
  return out;
}

struct ConnectivityChecks::Impl : Registry {
  using Registry::Registry;
};

ConnectivityChecks::ConnectivityChecks(asio::io_context& io) : impl_(std::make_shared<Impl>(io)) {}

ConnectivityChecks::~ConnectivityChecks() { shutdown(); }

std::string ConnectivityChecks::start(std::vector<model::McpServer> servers, ResultSender send,
                                      ConnectivityOptions options,
                                      const std::function<void(const std::string& batch_id)>& answer) {
  std::string id = new_batch_id();
  auto batch = std::make_shared<Batch>(impl_, id, asio::make_strand(impl_->io), std::move(servers), std::move(send),
                                       std::move(options));
  {
    // Registered before the answer, so that a cancel right after the answer finds it.
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) throw AppError::message("the application is shutting down");
    impl_->batches[id] = batch;
  }
  if (answer) {
    try {
      answer(id);
    } catch (...) {
      impl_->unregister(*batch);
      throw;
    }
  }
  if (batch->servers.empty()) {
    impl_->unregister(*batch);
    return id;
  }
  batch->workers = std::min(BATCH_CONCURRENCY, batch->servers.size());
  std::size_t workers = batch->workers;
  for (std::size_t i = 0; i < workers; ++i) asio::co_spawn(batch->strand, run_worker(batch), asio::detached);
  return id;
}

void ConnectivityChecks::cancel(const std::string& batch_id) {
  std::shared_ptr<Batch> batch;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->batches.find(batch_id);
    if (it == impl_->batches.end()) return;
    batch = std::move(it->second);
    impl_->batches.erase(it);
  }
  abort_batch(batch);
}

bool ConnectivityChecks::registered(const std::string& batch_id) const {
  std::lock_guard lock(impl_->mutex);
  return impl_->batches.contains(batch_id);
}

std::size_t ConnectivityChecks::live() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->live;
}

bool ConnectivityChecks::shutdown(std::chrono::milliseconds wait) {
  std::map<std::string, std::shared_ptr<Batch>> running;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    running.swap(impl_->batches);
  }
  for (const auto& [id, batch] : running) abort_batch(batch);
  running.clear();
  std::unique_lock lock(impl_->mutex);
  if (impl_->live == 0) return true;
  // The batches unwind on the io_context; a stopped one runs nothing more to wait for.
  if (impl_->io.stopped()) return false;
  if (impl_->drained.wait_for(lock, wait, [&] { return impl_->live == 0; })) return true;
  spdlog::warn("[mcp] {} 个连通性检测批次在 {} 毫秒内未结束", impl_->live, wait.count());
  return false;
}

}  // namespace vellmar::services::mcp
