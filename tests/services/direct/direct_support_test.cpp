// The small operations around direct writes: the takeover flag, the stack members of a route and the
// blocking-pool hop of a write.
#include "services/direct/direct_support.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <stdexcept>
#include <string>

#include "core/paths.h"
#include "database/dao/proxy.h"
#include "database/database.h"
#include "mode/publish.h"
#include "support/helpers.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
namespace asio = boost::asio;

class DirectSupport : public ::testing::Test {
 protected:
  template <class T>
  T dsp_run(asio::awaitable<T> task) {
    asio::io_context ctx;
    auto future = asio::co_spawn(ctx, std::move(task), asio::use_future);
    ctx.run();
    return future.get();
  }

  vellmar::testing::TempHome home;
  database::Database db = database::Database::init(paths::get_app_config_dir() / "zq-varnel.db");
  database::ProxyConfigTable proxy{db};
};

TEST_F(DirectSupport, TakeoverFlagFollowsOnlyForTakeoverApps) {
  proxy.set_proxy_takeover_flags("codex", false, true);
  mode::sync_takeover_flag(db, "codex", true);
  database::AppProxyConfig codex = proxy.load_proxy_config_for_app("codex");
  EXPECT_TRUE(codex.enabled);
  EXPECT_TRUE(codex.auto_failover_enabled);  // kept
  mode::sync_takeover_flag(db, "codex", false);
  EXPECT_FALSE(proxy.load_proxy_config_for_app("codex").enabled);
  EXPECT_TRUE(proxy.load_proxy_config_for_app("codex").auto_failover_enabled);

  // no takeover capability, or no application at all: nothing happens
  EXPECT_NO_THROW(mode::sync_takeover_flag(db, "opencode", true));
  EXPECT_NO_THROW(mode::sync_takeover_flag(db, "nonesuch", true));
}

TEST_F(DirectSupport, StackMembersOfARoute) {
  model::Provider provider;
  provider.id_ = "p";
  mode::StackState stack;
  stack.enabled_ = true;
  stack.members_ = {"missing"};
  stack.keys_ = {{"k", "missing"}};
  // members whose rows are gone are skipped; an application without stacking has none
  services::direct::LiveStackMembers members = services::direct::resolve_live_stack_members(db, "claude", stack, provider);
  EXPECT_TRUE(members.members_.empty());
  EXPECT_FALSE(members.error_);
  EXPECT_TRUE(services::direct::resolve_live_stack_members(db, "opencode", stack, provider).members_.empty());

  members = services::direct::resolve_live_stack_members(db, "nonesuch", stack, provider);
  ASSERT_TRUE(members.error_);
  EXPECT_NE(members.error_->find("nonesuch"), std::string::npos) << *members.error_;
}

TEST_F(DirectSupport, BlockingWriteAnswersOrExplainsItsEnd) {
  EXPECT_EQ(dsp_run(services::direct::await_blocking_write(db, [](database::Database&) { return 7; })), 7);
  try {
    dsp_run(services::direct::await_blocking_write(db, [](database::Database&) -> int {
      throw std::runtime_error("worker gone");
    }));
    ADD_FAILURE() << "no failure";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "后台线程异常退出: worker gone");
  }
  try {
    dsp_run(services::direct::await_blocking_write(db, [](database::Database&) -> int {
      throw AppError::message("refused");
    }));
    ADD_FAILURE() << "no failure";
  } catch (const AppError& e) {
    EXPECT_EQ(e.display(), "refused");
  }
}

}  // namespace
