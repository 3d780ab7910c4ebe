#include "live/guarded_edit.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "live/file_lock.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using namespace vellmar::live;
using vellmar::testing::read_file;
using vellmar::testing::TempDir;
using vellmar::testing::write_file;

// Captures what the default logger writes while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::size_t count(std::string_view text) const {
    std::size_t n = 0;
    for (const auto& line : sink_->last_formatted())
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

std::string app_error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppError& e) {
    return e.display();
  }
  ADD_FAILURE() << "no AppError";
  return {};
}

TEST(FileOpsLock, ConcurrentGuardedEditsDoNotInterleave) {
  TempDir dir;
  auto file = dir / "counter.json";
  write_file(file, "0");
  FileOpsLock lock;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        locked_guarded_file_edit(
            lock, file,
            [&] {
              if (inside.fetch_add(1) != 0) overlapped = true;
              int n = std::stoi(*read_optional_text_file(file));
              fs::atomic_write(file, std::to_string(n + 1));
              inside.fetch_sub(1);
            },
            [] {});
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(read_file(file), "100");
}

TEST(FileOpsLock, RecoversAfterAPanic) {
  FileOpsLock lock;
  LogCapture log;
  try {
    auto guard = lock_file_ops(lock);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  { auto guard = lock_file_ops(lock); }
  { auto guard = lock_file_ops(lock); }
  EXPECT_EQ(log.count("Recovered file operation lock after a panic"), 1u);

  // A reported error is a result, not a fault: it leaves the lock clean.
  EXPECT_THROW(with_file_ops_lock(lock, [] { throw AppError::message("step failed"); }), AppError);
  EXPECT_EQ(with_file_ops_lock(lock, [] { return 7; }), 7);
  EXPECT_EQ(log.count("Recovered file operation lock after a panic"), 1u);
}

TEST(GuardedFileEdit, StepFailureRestores) {
  TempDir dir;
  auto file = dir / "mcp.json";
  auto write_new = [&] { fs::atomic_write(file, "new"); };
  auto fail = [] { throw AppError::database("row failed"); };

  // A file that did not exist is deleted again.
  EXPECT_EQ(app_error_text([&] { guarded_file_edit(file, write_new, fail); }), "数据库错误: row failed");
  EXPECT_FALSE(std::filesystem::exists(file));

  // An existing file gets its text back.
  write_file(file, "old");
  EXPECT_EQ(app_error_text([&] { guarded_file_edit(file, write_new, fail); }), "数据库错误: row failed");
  EXPECT_EQ(read_file(file), "old");

  // A failing edit restores nothing.
  EXPECT_EQ(app_error_text([&] {
              guarded_file_edit(file, [] { throw AppError::config("bad edit"); }, [] { FAIL(); });
            }),
            "配置错误: bad edit");
  EXPECT_EQ(read_file(file), "old");

  // Success keeps the edit.
  guarded_file_edit(file, write_new, [] {});
  EXPECT_EQ(read_file(file), "new");
}

TEST(GuardedFileEdit, ForeignChangeIsNeverRolledBack) {
  TempDir dir;
  auto file = dir / "config.toml";
  write_file(file, "old");
  std::string text = app_error_text([&] {
    guarded_file_edit(
        file, [&] { fs::atomic_write(file, "ours"); },
        [&] {
          write_file(file, "theirs");
          throw AppError::message("step failed");
        });
  });
  EXPECT_EQ(read_file(file), "theirs");
  EXPECT_EQ(text, "Config update failed (step failed); restoring " + file.string() +
                      " also failed: 并发冲突: Config changed after ZQ Varnel wrote it; refusing to roll back " +
                      file.string());
}

TEST(GuardedFileEdit, PanicRestoresAndGoesOn) {
  TempDir dir;
  auto file = dir / "link-target.json";
  auto link = dir / "settings.json";
  std::filesystem::create_symlink(file.filename(), link);
  FileOpsLock lock;
  LogCapture log;
  EXPECT_THROW(locked_guarded_file_edit(
                   lock, link, [&] { fs::atomic_write(file, "new"); }, [] { throw std::logic_error("panic"); }),
               std::logic_error);
  // The file did not exist: the link's target is removed, the link stays.
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  { auto guard = lock_file_ops(lock); }
  EXPECT_EQ(log.count("Recovered file operation lock after a panic"), 1u);
}

TEST(GuardedFileEdit, RollbackAfterPanicContainsItsOwnFailures) {
  LogCapture log;
  rollback_after_panic([] { throw AppError::message("restore failed"); });
  rollback_after_panic([] { throw 42; });
  EXPECT_EQ(log.count("Rollback after panic failed: restore failed"), 1u);
}

TEST(ReadOptionalTextFile, MissingAndInvalid) {
  TempDir dir;
  EXPECT_FALSE(read_optional_text_file(dir / "none").has_value());
  write_file(dir / "bin", "\xff\xfe");
  EXPECT_THROW(read_optional_text_file(dir / "bin"), AppError);
  EXPECT_THROW(read_optional_text_file(dir.path()), AppError);
}

TEST(WithFileRollback, NestedWritesRestoreInnermostFirstAndPassValues) {
  TempDir dir;
  auto outer = dir / "outer.json";
  auto inner = dir / "inner.json";
  write_file(outer, "outer-old");
  EXPECT_EQ(with_file_rollback(outer, [&] { fs::atomic_write(outer, "outer-new"); }, [] { return 7; }), 7);
  EXPECT_EQ(read_file(outer), "outer-new");

  auto failing = [&] {
    with_file_rollback(
        outer, [&] { fs::atomic_write(outer, "outer-2"); },
        [&] {
          return with_file_rollback(
              inner, [&] { fs::atomic_write(inner, "inner-new"); },
              [&]() -> int { throw AppError::message("row failed"); });
        });
  };
  EXPECT_EQ(app_error_text(failing), "row failed");
  EXPECT_EQ(read_file(outer), "outer-new");
  EXPECT_FALSE(std::filesystem::exists(inner));
}

}  // namespace
