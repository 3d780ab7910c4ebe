#include "services/direct/codex_official_models.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <mutex>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/text.h"
#include "formats/toml_edit.h"
#include "formats/toml_helpers.h"
#include "net/http_client.h"
#include "net/io_scope.h"
#include "net/outbound_proxy.h"
#include "platform/process.h"
#include "platform/credentials.h"
#include "services/direct/codex_switch.h"
#include "tools/codex/codex_dirs.h"
#include "tools/codex/codex_model_catalog.h"
#include "tools/codex/codex_state_db.h"

// g++ 12 reports the frame allocator of asio coroutines as mismatched; it is not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace vellmar::services::direct {

namespace asio = boost::asio;
namespace sfs = std::filesystem;

namespace {

constexpr std::chrono::seconds codex_version_limit{10};
constexpr std::chrono::seconds codex_builtin_limit{30};

// ---- the holder

std::mutex& catalog_mutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const OfficialModelsCatalog>& catalog_cell() {
  static std::shared_ptr<const OfficialModelsCatalog> cell;
  return cell;
}

// ---- process-wide outcome records

std::mutex& status_mutex() {
  static std::mutex m;
  return m;
}
ModelListStatus& status_cell() {
  static ModelListStatus s;
  return s;
}
std::atomic<bool> rewrite_pending{false};

std::mutex& rewriter_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& rewriter_cell() {
  static std::function<void()> f;
  return f;
}

// Serialises every load-insert-write of the cache file.
std::mutex& cache_write_mutex() {
  static std::mutex m;
  return m;
}

bool source_is_fallback(std::uint8_t source) { return source <= 2 || source == 4; }

std::uint64_t unix_now_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

sfs::path official_models_cache_path() { return paths::app_data_dir() / tools::CODEX_OFFICIAL_MODELS_FILE; }

// ---- the installed Codex command line

std::optional<sfs::path> find_codex_on_path() {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      sfs::path candidate = sfs::path(std::string(dir)) / "codex";
      if (::access(candidate.c_str(), X_OK) == 0 && !sfs::is_directory(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string> detect_codex_version_from_cli() {
  auto codex = find_codex_on_path();
  if (!codex) return std::nullopt;
  try {
    auto run = platform::run_captured(codex->string(), {"--version"}, {}, codex_version_limit);
    if (!run || run->exit_code != 0) return std::nullopt;
    std::string_view out = text::trim(run->out);
    auto at = out.find_last_of(" \t\n");
    std::string_view last = at == std::string_view::npos ? out : out.substr(at + 1);
    if (!tools::is_nonzero_version_string(last)) return std::nullopt;
    return std::string(text::trim(last));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// The newest valid version among what the command line says, what Codex recorded for its threads in each
// usable state database, and the "client_version" of its models_cache.json; a later one wins a tie.
std::optional<std::string> detect_installed_codex_version() {
  std::vector<std::string> candidates;
  if (auto cli = detect_codex_version_from_cli()) candidates.push_back(*cli);
  std::string config_text;
  try {
    config_text = fs::read_file_if_exists(tools::get_codex_config_path()).value_or("");
  } catch (const AppError&) {
  }
  const sfs::path codex_dir = tools::get_codex_config_dir();
  for (const auto& db : tools::codex_state_db_paths(codex_dir, config_text))
    if (tools::codex_state_db_usable(db))
      for (auto& v : tools::read_thread_cli_versions(db)) candidates.push_back(std::move(v));
  try {
    if (auto text = fs::read_file_if_exists(codex_dir / "models_cache.json")) {
      auto doc = json::try_parse(*text);
      const json::value* v = doc && doc->is_object() ? doc->as_object().if_contains("client_version") : nullptr;
      if (v && v->is_string()) candidates.emplace_back(v->as_string());
    }
  } catch (const AppError&) {
  }
  std::optional<std::string> best;
  for (const auto& c : candidates) {
    std::string trimmed(text::trim(c));
    if (!tools::is_nonzero_version_string(trimmed)) continue;
    if (!best || tools::compare_version_texts(trimmed, *best) >= 0) best = std::move(trimmed);
  }
  return best;
}

std::variant<json::array, BuiltinUnavailableReason> read_builtin_codex_models() {
  auto codex = find_codex_on_path();
  if (!codex) return BuiltinUnavailableReason::NoCli;
  std::string message;
  try {
    auto run = platform::run_captured(codex->string(), {"debug", "models", "--bundled"}, {}, codex_builtin_limit);
    if (!run) {
      message = "timed out";
    } else if (run->exit_code != 0) {
      message = fmt::format("exit status {}", run->exit_code);
    } else if (auto models = tools::models_from_body(run->out); models && !models->empty()) {
      return std::move(*models);
    } else {
      message = "the output holds no models list";
    }
  } catch (const AppError& e) {
    message = e.display();
  }
  spdlog::warn("读取 Codex 自带的模型列表失败: {}", message);
  return BuiltinUnavailableReason::CliFailed;
}

// ---- the request

std::string url_component(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Scheme of a URL, lower case; empty when it has none.
std::string url_scheme(std::string_view url) {
  auto at = url.find("://");
  return at == std::string_view::npos ? std::string() : text::to_lower_ascii(url.substr(0, at));
}

// The host of an absolute URL (lower case, brackets of an IPv6 literal kept); none without one.
std::optional<std::string> url_host(std::string_view url) {
  auto at = url.find("://");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(at + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto user = rest.rfind('@'); user != std::string_view::npos) rest = rest.substr(user + 1);
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, close + 1);
  } else {
    rest = rest.substr(0, rest.find(':'));
  }
  if (rest.empty()) return std::nullopt;
  return text::to_lower_ascii(rest);
}

struct FetchRun {
  std::string url;
  net::HeaderList headers;
  std::string host;
};

asio::awaitable<FetchOutcome> fetch_once(std::shared_ptr<net::HttpClient> client, FetchRun run,
                                         std::shared_ptr<std::atomic<bool>> timed_out) {
  net::HttpResponse response;
  try {
    response = co_await client->send("GET", run.url, run.headers, {});
  } catch (const net::HttpSendError& e) {
    co_return FetchOutcome::failed(
        fmt::format("网络错误: {}", timed_out->load() ? std::string("请求超时") : std::string(e.what())));
  }
  // Redirects are never followed: the token must not travel anywhere else.
  if (response.status >= 300 && response.status < 400 && response.status != 304) {
    if (auto location = response.header("Location")) {
      std::string target = text::to_valid_utf8(*location);
      auto host = url_host(target);
      if (!url_scheme(target).empty() && (!host || *host != run.host))
        co_return FetchOutcome::failed(fmt::format("被重定向到 {}", target));
    }
  }
  if (response.status == 304) co_return FetchOutcome::not_modified();
  if (response.status < 200 || response.status > 299) co_return FetchOutcome::failed(tools::http_status_failure(response.status));
  std::optional<std::string> etag = response.header("ETag");
  if (etag && !tools::usable_etag(*etag)) etag.reset();
  std::string body;
  try {
    while (response.body) {
      auto chunk = co_await response.body->next();
      if (!chunk) break;
      body += *chunk;
      if (body.size() > tools::CODEX_MODELS_BODY_LIMIT) co_return FetchOutcome::failed("响应过大");
    }
  } catch (const net::HttpSendError& e) {
    co_return FetchOutcome::failed(
        fmt::format("读取响应失败: {}", timed_out->load() ? std::string("请求超时") : std::string(e.what())));
  }
  auto models = tools::models_from_body(body);
  if (!models) co_return FetchOutcome::failed("响应里没有 models");
  co_return FetchOutcome::fetched(std::move(*models), std::move(etag));
}

FetchOutcome fetch_on_own_context(const std::string& base_url, const std::optional<std::string>& proxy_url,
                                  const OfficialLogin& login, const std::string& client_version,
                                  const std::optional<std::string>& etag, std::chrono::milliseconds limit_ms) {
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  FetchRun run;
  run.url = base + std::string(tools::CODEX_MODELS_ENDPOINT_PATH) + "?client_version=" + url_component(client_version);
  auto host = url_host(run.url);
  std::string scheme = url_scheme(run.url);
  if (!host || (scheme != "https" && scheme != "http")) return FetchOutcome::failed(fmt::format("网络错误: 无效的地址 {}", base));
  // The bearer token goes over TLS only; plain HTTP is allowed for a server on this machine.
  if (scheme != "https" && !net::is_loopback_url(run.url))
    return FetchOutcome::failed(fmt::format("网络错误: 不通过明文 HTTP 发送登录令牌 ({})", base));
  run.host = *host;
  run.headers = {{"Authorization", fmt::format("Bearer {}", login.access_token)},
                 {"ChatGPT-Account-Id", login.account_id},
                 {"Accept", "application/json"}};
  if (etag) run.headers.emplace_back("If-None-Match", *etag);

  net::HttpClientOptions options;
  options.connect_timeout = limit_ms;
  try {
    options.proxy = net::choose_outbound_proxy(run.url, proxy_url);
  } catch (const AppError& e) {
    return FetchOutcome::failed(fmt::format("网络错误: {}", e.display()));
  }
  asio::io_context io;
  auto scope = std::make_shared<net::IoScope>();
  auto client = std::make_shared<net::HttpClient>(io.get_executor(), std::move(options), scope);
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  // One limit for the whole request, from connecting until the body is read.
  asio::steady_timer limit(io);
  limit.expires_after(limit_ms);
  limit.async_wait([scope, timed_out](boost::system::error_code ec) {
    if (ec) return;
    timed_out->store(true);
    scope->close_all();
  });
  std::optional<FetchOutcome> outcome;
  std::exception_ptr crashed;
  asio::co_spawn(io, fetch_once(client, std::move(run), timed_out),
                 [&](std::exception_ptr error, FetchOutcome result) {
                   if (error) crashed = error;
                   else outcome = std::move(result);
                   limit.cancel();
                   scope->close_all();
                 });
  io.run();
  if (!outcome) return FetchOutcome::failed("拉取线程异常退出");
  return std::move(*outcome);
}

// ---- resolution steps

// The holder's request, else the real one to its backend.
FetchOutcome fetch_with(const OfficialModelsCatalog& catalog, const OfficialLogin& login, const std::string& version,
                        const std::optional<std::string>& etag) {
  if (catalog.fetch) return catalog.fetch(login, version, etag);
  return fetch_codex_official_models(catalog.base_url, catalog.proxy_url, login, version, etag);
}

void record_status(std::uint8_t source, OfficialUnavailableReason reason) {
  std::lock_guard lock(status_mutex());
  status_cell() = ModelListStatus{source, static_cast<std::uint8_t>(reason)};
}

std::variant<json::array, BuiltinUnavailableReason> builtin_codex_model_list(const OfficialModelsCatalog& catalog) {
  auto raw = catalog.builtin_models ? catalog.builtin_models() : std::variant<json::array, BuiltinUnavailableReason>(BuiltinUnavailableReason::NoCli);
  if (auto* reason = std::get_if<BuiltinUnavailableReason>(&raw)) return *reason;
  auto list = tools::normalize_codex_model_list(std::get<json::array>(raw));
  if (!list || !tools::has_listed_model(*list)) return BuiltinUnavailableReason::NothingUsable;
  return std::move(*list);
}

std::variant<bool, std::string> refresh_with(const OfficialModelsCatalog& catalog, const OfficialLogin& login,
                                             const std::string& client_version) {
  std::uint64_t now = catalog.now_secs();
  auto cached = codex_official_models_for(login.key, client_version);
  std::optional<std::string> etag = cached ? cached->etag : std::nullopt;
  FetchOutcome fetched = fetch_with(catalog, login, client_version, etag);
  switch (fetched.kind) {
    case FetchOutcome::Kind::Failed:
      return fetched.failure;
    case FetchOutcome::Kind::NotModified:
      if (cached) {
        CodexModelsEntry renewed = *cached;
        renewed.fetched_at = now;
        store_codex_official_models_entry(login.key, renewed);
        if (source_is_fallback(last_model_list_status().source)) set_codex_clients_rewrite_pending();
      }
      return false;
    case FetchOutcome::Kind::Fetched:
      break;
  }
  if (!tools::normalize_codex_model_list(fetched.models)) return std::string("官方模型列表不合格");
  bool changed = !cached || cached->models != fetched.models;
  store_codex_official_models_entry(login.key, CodexModelsEntry{client_version, fetched.etag, now, fetched.models});
  if (changed || source_is_fallback(last_model_list_status().source)) set_codex_clients_rewrite_pending();
  return changed;
}

void run_background_refresh(std::shared_ptr<const OfficialModelsCatalog> catalog, OfficialLogin login,
                            std::string client_version) {
  try {
    auto result = refresh_with(*catalog, login, client_version);
    if (auto* failure = std::get_if<std::string>(&result)) {
      spdlog::warn("后台刷新 Codex 官方模型列表失败: {}", *failure);
    } else if (std::get<bool>(result)) {
      refresh_codex_clients_after_models_update();
    }
  } catch (const std::exception& e) {
    spdlog::warn("后台刷新 Codex 官方模型列表失败: {}", e.what());
  }
}

ResolvedModelList builtin_after_failure(const OfficialModelsCatalog& catalog, OfficialUnavailableReason reason) {
  auto builtin = builtin_codex_model_list(catalog);
  if (auto* list = std::get_if<json::array>(&builtin)) {
    spdlog::warn("没用上 Codex 官方模型列表（{}），改用自带列表", tools::official_reason_text(reason));
    record_status(4, reason);
    return {ResolvedModelList::Kind::Builtin, {}, std::move(*list)};
  }
  auto b = std::get<BuiltinUnavailableReason>(builtin);
  spdlog::warn("Codex 模型列表都没取到，聚合的模型暂不可用：官方列表{}，自带列表{}", tools::official_reason_text(reason),
               tools::builtin_reason_text(b));
  record_status(static_cast<std::uint8_t>(b), reason);
  return {};
}

ResolvedModelList builtin_without_listed_model(const OfficialModelsCatalog& catalog) {
  auto builtin = builtin_codex_model_list(catalog);
  record_status(6, OfficialUnavailableReason::NoLogin);
  if (auto* list = std::get_if<json::array>(&builtin)) return {ResolvedModelList::Kind::Builtin, {}, std::move(*list)};
  return {};
}

ResolvedModelList resolve_with(std::shared_ptr<const OfficialModelsCatalog> catalog,
                               const std::variant<OfficialLogin, OfficialUnavailableReason>& input) {
  if (auto* reason = std::get_if<OfficialUnavailableReason>(&input)) return builtin_after_failure(*catalog, *reason);
  const OfficialLogin& login = std::get<OfficialLogin>(input);
  auto version = catalog->client_version ? catalog->client_version() : std::nullopt;
  if (!version) return builtin_after_failure(*catalog, OfficialUnavailableReason::NoVersion);
  std::uint64_t now = catalog->now_secs();
  if (auto entry = codex_official_models_for(login.key, *version)) {
    if (auto list = tools::normalize_codex_model_list(entry->models)) {
      if (tools::codex_models_entry_stale(*entry, now))
        std::thread(run_background_refresh, catalog, login, *version).detach();
      if (tools::has_listed_model(*list)) {
        record_status(3, OfficialUnavailableReason::NoLogin);
        return {ResolvedModelList::Kind::Official, login.key, std::move(*list)};
      }
      spdlog::warn("Codex {} 拉到的官方模型列表里没有可选的模型（Codex 版本过旧），改用自带列表", *version);
      return builtin_without_listed_model(*catalog);
    }
    spdlog::warn("Codex 官方模型缓存里的列表不合格，重新拉取");
  }
  FetchOutcome fetched = fetch_with(*catalog, login, *version, std::nullopt);
  if (fetched.kind == FetchOutcome::Kind::Failed) {
    spdlog::warn("拉取 Codex 官方模型列表失败，改用自带列表: {}", fetched.failure);
    return builtin_after_failure(*catalog, OfficialUnavailableReason::FetchFailed);
  }
  if (fetched.kind == FetchOutcome::Kind::NotModified)
    return builtin_after_failure(*catalog, OfficialUnavailableReason::FetchFailed);
  auto list = tools::normalize_codex_model_list(fetched.models);
  if (!list) {
    spdlog::warn("Codex 官方模型列表不合格（缺必填字段或指令字段），改用自带列表");
    return builtin_after_failure(*catalog, OfficialUnavailableReason::InvalidList);
  }
  store_codex_official_models_entry(login.key, CodexModelsEntry{*version, fetched.etag, now, fetched.models});
  if (tools::has_listed_model(*list)) {
    record_status(3, OfficialUnavailableReason::NoLogin);
    return {ResolvedModelList::Kind::Official, login.key, std::move(*list)};
  }
  spdlog::warn("Codex {} 拉到的官方模型列表里没有可选的模型（Codex 版本过旧），改用自带列表", *version);
  return builtin_without_listed_model(*catalog);
}

CodexKeyringLogin read_keyring_entry() {
  try {
    std::optional<std::string> text = platform::read_secure_credential(CODEX_KEYRING_ENTRY);
    if (!text) return {CodexKeyringLogin::Kind::NoLogin, {}};
    std::optional<json::value> login = json::try_parse(*text);
    if (!login || !login->is_object()) return {CodexKeyringLogin::Kind::NoLogin, {}};
    return {CodexKeyringLogin::Kind::Login, json::value(*login, {})};
  } catch (const std::exception& e) {
    spdlog::warn("读取 Codex 钥匙串登录失败: {}", e.what());
    return {};
  }
}

std::optional<json::value> read_auth_json_value() {
  try {
    if (auto text = fs::read_file_if_exists(tools::get_codex_auth_path())) {
      if (auto parsed = json::try_parse(*text)) return json::value(*parsed, {});
    }
  } catch (const AppError&) {
  }
  return std::nullopt;
}

}  // namespace

// ---- the holder

OfficialModelsCatalog default_official_models_catalog() {
  OfficialModelsCatalog c;
  c.client_version = detect_installed_codex_version;
  c.builtin_models = read_builtin_codex_models;
  c.auth_value_override = [] { return std::optional<json::value>(); };
  c.keyring_login = read_keyring_entry;
  c.now_secs = unix_now_secs;
  return c;
}

std::shared_ptr<const OfficialModelsCatalog> official_models_catalog() {
  std::lock_guard lock(catalog_mutex());
  auto& cell = catalog_cell();
  if (!cell) cell = std::make_shared<const OfficialModelsCatalog>(default_official_models_catalog());
  return cell;
}

void set_official_models_catalog(std::shared_ptr<const OfficialModelsCatalog> catalog) {
  std::lock_guard lock(catalog_mutex());
  catalog_cell() = std::move(catalog);
}

// ---- the request

FetchOutcome fetch_codex_official_models(const std::string& base_url, const std::optional<std::string>& proxy_url,
                                         const OfficialLogin& login, const std::string& client_version,
                                         const std::optional<std::string>& etag, std::chrono::milliseconds limit) {
  FetchOutcome outcome = FetchOutcome::failed("拉取线程异常退出");
  std::thread worker([&] {
    try {
      outcome = fetch_on_own_context(base_url, proxy_url, login, client_version, etag, limit);
    } catch (const std::exception&) {
      outcome = FetchOutcome::failed("拉取线程异常退出");
    }
  });
  worker.join();
  return outcome;
}

// ---- the cache

tools::CodexModelsCache load_codex_official_models_cache() {
  sfs::path path = official_models_cache_path();
  std::optional<std::string> text;
  try {
    text = fs::read_file_if_exists(path);
  } catch (const AppError&) {
    return {};
  }
  if (!text) return {};
  try {
    return tools::parse_codex_models_cache(*text);
  } catch (const json::ParseFailure& e) {
    spdlog::warn("Codex 官方模型缓存 {} 无法解析，当作空的: {}", path.string(), e.what());
  } catch (const std::exception& e) {
    spdlog::warn("Codex 官方模型缓存 {} 无法解析，当作空的: {}", path.string(), e.what());
  }
  return {};
}

std::optional<CodexModelsEntry> codex_official_models_for(const std::string& key, const std::string& client_version) {
  auto cache = load_codex_official_models_cache();
  auto it = cache.find(key);
  if (it == cache.end() || it->second.client_version != client_version) return std::nullopt;
  return std::move(it->second);
}

void store_codex_official_models_entry(const std::string& key, const CodexModelsEntry& entry) {
  std::lock_guard lock(cache_write_mutex());
  auto cache = load_codex_official_models_cache();
  cache[key] = entry;
  try {
    fs::atomic_write(official_models_cache_path(), tools::render_codex_models_cache(cache));
  } catch (const AppError& e) {
    spdlog::warn("写入 Codex 官方模型缓存失败: {}", e.display());
  }
}

// ---- resolution

ModelListStatus last_model_list_status() {
  std::lock_guard lock(status_mutex());
  return status_cell();
}

ResolvedModelList resolve_codex_model_list(const std::variant<OfficialLogin, OfficialUnavailableReason>& login) {
  try {
    return resolve_with(official_models_catalog(), login);
  } catch (const std::exception& e) {
    spdlog::warn("拉取 Codex 官方模型列表失败，改用自带列表: {}", e.what());
    return {};
  }
}

std::variant<bool, std::string> refresh_codex_official_models(const OfficialLogin& login, const std::string& client_version) {
  return refresh_with(*official_models_catalog(), login, client_version);
}

bool codex_clients_rewrite_pending() { return rewrite_pending.load(); }
bool take_codex_clients_rewrite_pending() { return rewrite_pending.exchange(false); }
void set_codex_clients_rewrite_pending() { rewrite_pending.store(true); }

void set_codex_clients_rewriter(std::function<void()> rewriter) {
  std::lock_guard lock(rewriter_mutex());
  rewriter_cell() = std::move(rewriter);
}

void refresh_codex_clients_after_models_update() {
  std::function<void()> rewriter;
  {
    std::lock_guard lock(rewriter_mutex());
    rewriter = rewriter_cell();
  }
  // Without a rewriter the flag stays set for the pass after the writer is installed.
  if (!rewriter || !take_codex_clients_rewrite_pending()) return;
  try {
    rewriter();
  } catch (const AppError& e) {
    set_codex_clients_rewrite_pending();
    spdlog::warn("Codex 官方模型列表更新后重写客户端文件失败，下次检查再试: {}", e.display());
  } catch (const std::exception& e) {
    set_codex_clients_rewrite_pending();
    spdlog::warn("Codex 官方模型列表更新后重写客户端文件失败，下次检查再试: {}", e.what());
  }
}

json::array codex_builtin_models() {
  static std::mutex mutex;
  static std::optional<json::array> cached;
  static std::weak_ptr<const OfficialModelsCatalog> cached_for;
  auto catalog = official_models_catalog();
  // Held across the read, so that concurrent first calls wait for one run of Codex. A list read through
  // another holder than the current one is read again.
  std::lock_guard lock(mutex);
  if (cached && cached_for.lock() == catalog) return *cached;
  auto raw = catalog->builtin_models ? catalog->builtin_models()
                                     : std::variant<json::array, BuiltinUnavailableReason>(BuiltinUnavailableReason::NoCli);
  if (auto* list = std::get_if<json::array>(&raw); list && !list->empty()) {
    if (auto valid = tools::normalize_codex_model_list(*list)) {
      cached = std::move(*valid);
      cached_for = catalog;
      return *cached;
    }
  }
  json::array stand_in;
  stand_in.emplace_back(tools::classic_tool_template());
  return tools::normalize_codex_model_list(stand_in).value_or(stand_in);
}

CodexKeyringLogin read_codex_keyring_login() {
  auto catalog = official_models_catalog();
  return catalog->keyring_login ? catalog->keyring_login() : CodexKeyringLogin{};
}

std::variant<OfficialLogin, OfficialUnavailableReason> predict_codex_official_login() {
  auto catalog = official_models_catalog();
  std::string config_text;
  try {
    config_text = fs::read_file_if_exists(tools::get_codex_config_path()).value_or("");
  } catch (const AppError&) {
  }
  std::optional<json::value> auth;
  switch (codex_credentials_store(config_text)) {
    case CodexCredentialsStore::File:
      auth = read_auth_json_value();
      break;
    case CodexCredentialsStore::Keyring:
    case CodexCredentialsStore::Auto: {
      CodexKeyringLogin keyring = catalog->keyring_login ? catalog->keyring_login() : CodexKeyringLogin{};
      if (keyring.kind_ == CodexKeyringLogin::Kind::Login) {
        auth = keyring.login_;
      } else if (keyring.kind_ == CodexKeyringLogin::Kind::NoLogin &&
                 codex_credentials_store(config_text) == CodexCredentialsStore::Auto) {
        auth = read_auth_json_value();
      }
      break;
    }
    case CodexCredentialsStore::Ephemeral:
    case CodexCredentialsStore::Unknown:
      break;
  }
  if (!auth && catalog->auth_value_override) auth = catalog->auth_value_override();
  if (!auth) return OfficialUnavailableReason::NoLogin;
  return tools::official_login_from_auth(*auth, static_cast<std::int64_t>(catalog->now_secs()));
}

void run_codex_official_models_pass() {
  try {
    auto catalog = official_models_catalog();
    auto predicted = predict_codex_official_login();
    if (auto* login = std::get_if<OfficialLogin>(&predicted)) {
      auto version = catalog->client_version ? catalog->client_version() : std::nullopt;
      auto entry = version ? codex_official_models_for(login->key, *version) : std::nullopt;
      if (version && (!entry || tools::codex_models_entry_stale(*entry, catalog->now_secs()))) {
        auto result = refresh_with(*catalog, *login, *version);
        if (auto* failure = std::get_if<std::string>(&result)) spdlog::warn("刷新 Codex 官方模型列表失败: {}", *failure);
      } else if (entry && source_is_fallback(last_model_list_status().source) &&
                 tools::normalize_codex_model_list(entry->models)) {
        set_codex_clients_rewrite_pending();
      }
    }
  } catch (const std::exception& e) {
    spdlog::warn("后台线程异常退出: {}", e.what());
  }
  refresh_codex_clients_after_models_update();
}

}  // namespace vellmar::services::direct
