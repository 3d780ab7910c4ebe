// The mode controller's common ground: the vocabulary of modes and operations, the lookups of the
// current, route and effective providers, the guards that refuse an operation (an unsettled earlier write,
// no local routing, an official provider), publishing a mode record without touching any file, the
// start-up attach failures and the start-up follow-ups. The enter, exit, detach, route and stack
// operations are built from these.
//
// Lookups and guards fail with AppError, whose display text the callers show unchanged.
//
// Locks, always in this order and each held only for its operation: the application's switch lock
// (`acquire_app_switch_lock`), the per-application live-operation lock (`lock_app_operation`), the
// live-state lock.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "mode/state.h"
#include "mode/switch_lock.h"
#include "model/app_type.h"
#include "model/provider.h"
#include "model/record.h"

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

// ---- vocabulary ----

// Operation names: the "op" of a journaled write and the word of the mode log lines.
inline constexpr std::string_view OP_ENTER = "enter";
inline constexpr std::string_view OP_EXIT = "exit";
inline constexpr std::string_view OP_DETACH = "detach";
inline constexpr std::string_view OP_ROUTE = "route";
inline constexpr std::string_view OP_STACK = "stack";
inline constexpr std::string_view OP_ATTACH = "attach";    // the start-up re-attach
inline constexpr std::string_view OP_CATALOG = "catalog";  // the Codex catalog adoption

// Labels of the mode log lines, which begin with MODE_LOG_PREFIX.
inline constexpr std::string_view LABEL_DIRECT = "直连";
inline constexpr std::string_view LABEL_ROUTE = "路由";
inline constexpr std::string_view LABEL_STACK = "聚合";
inline constexpr std::string_view MODE_LOG_PREFIX = "[MODE] ";

// The credential a taken-over client carries; the proxy supplies the real one upstream.
inline constexpr std::string_view PROXY_PLACEHOLDER = "PROXY_MANAGED";

// Derived from the mode record: direct (mode unset or direct), routed (proxy, attached) or routed but
// detached (proxy, not attached: the client points at its direct provider).
enum class AppModeKind { Direct, Routed, RoutedDetached };
AppModeKind mode_kind(const ModeState& mode);
// "直连" for direct; "聚合" for a routed (or detached) application whose stack is enabled, else "路由".
std::string_view mode_label(const ModeState& mode, bool stack_enabled);

// ---- lookups ----

// The application's stack settings from live-state.json (empty without an entry).
StackState read_app_stack_state(model::AppType app);
// The effective current provider (settings id, else the database's current row); none when there is
// none or its row is gone. Throws the AppError of either read.
std::optional<model::Provider> load_current_provider(const database::Database& db, model::AppType app);
// The provider the tool's client points at when direct: the current provider.
std::optional<model::Provider> current_direct_provider(const database::Database& db, model::AppType app);
// The provider `id` of the application; none when absent.
std::optional<model::Provider> load_app_provider(const database::Database& db, model::AppType app, std::string_view id);
// None without an id; a load error is logged and gives none.
std::optional<model::Provider> load_optional_app_provider(const std::optional<std::string>& id,
                                                          const database::Database& db, model::AppType app);

// The mode record of a routed, attached application together with its route provider.
struct RouteProvider {
  ModeState mode_;
  model::Provider provider_;
};
// None unless the application is in proxy mode, attached, with a stored route whose provider exists.
std::optional<RouteProvider> current_route_provider(const database::Database& db, model::AppType app);
// Mode proxy with `proxy_route` equal to `provider_id` byte for byte.
bool routes_to(const ModeState& mode, std::string_view provider_id);

// What serves an application now. Attached: the route provider (the current provider when the route is
// unset or gone) and a copy of the stored contract. Not attached: the current provider.
struct EffectiveTarget {
  bool attached_ = false;
  std::optional<model::Provider> provider_;
  std::optional<Contract> contract_;  // attached form only
};
EffectiveTarget effective_provider(const database::Database& db, model::AppType app, const ModeState& mode);

// None when the application has no unfinished intent, else the intent's "published" flag.
std::optional<bool> pending_published_flag(const std::filesystem::path& dir, model::AppType app);

// The Codex catalog notice as the controller asks it; implemented where the notice is built.
class CodexCatalogNotices {
 public:
  virtual ~CodexCatalogNotices() = default;
  // The kind name of the notice for a stack ("routeOwnsCatalog", "officialModelsBundled",
  // "officialModelsUnavailable", "officialModelsOutdated"), or none.
  virtual std::optional<std::string> notice_kind(const StackState& stack) const = 0;
};
// The notice's kind name; none without a notice source.
std::optional<std::string> codex_catalog_notice_kind(const CodexCatalogNotices* notices, const StackState& stack);

// ---- guards ----

// Completes or drops the application's unfinished live operation under its live-operation lock. Any
// outcome counts as settled; a recovery failure E throws the localized AppError "mode.unsettled":
// "{id} 上一次写配置文件的操作没做完，现在也补不完：{E}。本次什么都没做，请排查后重试" /
// "The previous write to {id}'s config files is unfinished and cannot be completed now: {E}. Nothing was
// done; fix the cause and retry". Blocks on the lock and does file I/O: never on a runtime thread.
void ensure_mode_settled(const database::Database& db, model::AppType app);
// AppError Message "{id} 不支持本地路由" unless the application supports local routing.
void ensure_local_routing_supported(model::AppType app);
// The application an id names (aliases and case folding as everywhere); AppError Message
// "无效的应用类型: {parse error}" when it names none, "{id} 不支持本地路由" when it cannot be routed.
model::AppType parse_local_routing_app(std::string_view text);

inline constexpr std::string_view OFFICIAL_PROVIDER_BLOCKED_MESSAGE =
    "代理模式下不能切换到官方供应商 (Cannot switch to an official provider in proxy mode)";
// The refusal when the proxy may not serve this provider: agy refuses its official login; codex an
// official provider unless it runs on the official Codex login; every other application an official
// provider. None when allowed.
std::optional<std::string> official_provider_blocked_message(model::AppType app, const model::Provider& provider);

// Takes the application's switch lock (blocking the thread), then settles the application; on a settle
// error the lock is released before the error is thrown. For blocking threads only; coroutines use the
// form in controller_async.h.
SwitchLock::Guard acquire_app_switch_lock(const database::Database& db, model::AppType app);

// The routable applications: local routing and takeover first, then local routing only, each in AppType
// order (claude, codex, gemini, grokbuild, agy, claude-desktop).
std::vector<model::AppType> routable_apps_takeover_first();

// Whether a provider's stored settings carry the takeover placeholder where the takeover writes it
// (claude: env ANTHROPIC_AUTH_TOKEN, ANTHROPIC_API_KEY, OPENROUTER_API_KEY, OPENAI_API_KEY; codex: auth
// OPENAI_API_KEY, the config's bearer token, or model_provider "zq-varnel-official"; gemini and agy: env
// GEMINI_API_KEY; grokbuild: the config's api_key). Exact text; false for other applications.
bool settings_carry_proxy_placeholder(model::AppType app, const json::value& settings);
// True for every application but agy; for agy, both providers' gateways speak the same wire protocol.
bool same_gateway_identity(model::AppType app, const model::Provider& a, const model::Provider& b);

// ---- writers ----

// Publishes `target` for the application without touching any file.
void run_app_mode_operation(const database::Database& db, model::AppType app, const PendingTarget& target);
// A target holding only the mode record.
PendingTarget pending_target_for_state(ModeState mode);

// The start-up migration of a legacy Claude Desktop mapping card: routes claude-desktop to the card
// (attached, mode proxy, the contract kept), makes sure of the official provider and makes it the
// current one. Throws the first step's AppError.
inline constexpr std::string_view CLAUDE_DESKTOP_OFFICIAL_ID = "claude-desktop-official";
void migrate_claude_desktop_mapping_card(const database::Database& db, ModeState mode, std::string_view card_id);

// ---- start-up ----

// One application the start-up task could not re-attach. JSON: {"appType", "stack", "error"}.
struct StartupAttachFailure {
  std::string app_type_;
  bool stack_ = false;
  std::string error_;
  bool operator==(const StartupAttachFailure&) const = default;
};
VELLMAR_RECORD(StartupAttachFailure);

// The process-wide list, in the order of the failures.
void push_startup_attach_failure(StartupAttachFailure failure);
// The whole list; it is empty afterwards.
std::vector<StartupAttachFailure> drain_startup_attach_failures();
// A copy; the list stays.
std::vector<StartupAttachFailure> startup_attach_failures_snapshot();

// The loopback probe of a routed client (it comes with the proxy listener). `start` launches it detached
// on the runtime and returns at once.
class LoopbackProbe {
 public:
  virtual ~LoopbackProbe() = default;
  virtual void start(model::AppType app, bool entering) = 0;
};
// For codex and grokbuild, starts the loopback probe (when one is given); nothing for other applications.
void spawn_mode_followup_task(LoopbackProbe* probe, model::AppType app, bool entering);

// "null" for none, else the text as a compact JSON string literal.
std::string to_compact_json_string(const std::optional<std::string>& text);

}  // namespace vellmar::mode
