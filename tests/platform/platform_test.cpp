// Secure storage, the opener and scripted dialogs.
#include "platform/credentials.h"
#include "platform/dialogs.h"
#include "platform/opener.h"

#include <sys/stat.h>

#include "core/error.h"
#include "support/temp_home.h"

namespace vellmar::platform {
namespace {

namespace fs = std::filesystem;

TEST(SecureStorage, FileStoreBehaviour) {
  vellmar::testing::TempHome home;
  set_credential_store(nullptr);
  const std::string target = "zq-varnel-skill-repo:github.com";
  EXPECT_FALSE(read_secure_credential(target));
  delete_secure_credential(target);  // deleting a missing entry succeeds

  write_secure_credential(target, "github.com", "ghp_token");
  EXPECT_EQ(read_secure_credential(target), "ghp_token");
  EXPECT_FALSE(read_secure_credential("zq-varnel-skill-repo:gitlab.com"));
  write_secure_credential(target, "github.com", "replaced");
  EXPECT_EQ(read_secure_credential(target), "replaced");

  fs::path file = default_credentials_file();
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(vellmar::testing::read_file(file).find("replaced"), std::string::npos);  // not in clear text form

  write_secure_credential("empty", "u", "");
  EXPECT_FALSE(read_secure_credential("empty"));

  write_secure_credential("binary", "u", std::string("\xff\xfe", 2));
  EXPECT_THROW(read_secure_credential("binary"), CredentialError);
  EXPECT_THROW(read_secure_credential("binary"), CredentialError);  // the entry is still there

  delete_secure_credential(target);
  delete_secure_credential(target);
  EXPECT_FALSE(read_secure_credential(target));

  // A damaged store is reported, not replaced.
  vellmar::testing::write_file(file, "{oops");
  EXPECT_THROW(write_secure_credential("x", "u", "v"), CredentialError);
  EXPECT_EQ(vellmar::testing::read_file(file), "{oops");
}

TEST(SecureStorage, MemoryFakeHasTheSameRules) {
  set_credential_store(std::make_shared<MemoryCredentialStore>());
  EXPECT_FALSE(read_secure_credential("a"));
  write_secure_credential("a", "u", "secret");
  EXPECT_EQ(read_secure_credential("a"), "secret");
  delete_secure_credential("a");
  delete_secure_credential("a");
  EXPECT_FALSE(read_secure_credential("a"));
  set_credential_store(nullptr);
}

TEST(Opener, OnlyHttpAndHttpsLinks) {
  auto recorder = std::make_shared<RecordingOpener>();
  set_opener(recorder);
  opener().open_url("https://example.com/docs?x=1");
  opener().open_url("HTTP://example.com");
  for (std::string bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.com", "example.com",
                          "-n https://example.com", "https://", ""})
    EXPECT_THROW(opener().open_url(bad), AppError) << bad;
  EXPECT_EQ(recorder->opened(), (std::vector<std::string>{"https://example.com/docs?x=1", "HTTP://example.com"}));
  set_opener(nullptr);
}

TEST(Dialogs, ScriptedAnswersThenExitAndCancel) {
  ScriptedDialogs d;
  d.push_retry_exit(RetryExit::Retry);
  d.push_path(fs::path("/tmp/out.json"));
  EXPECT_EQ(d.ask_retry_exit("数据库", "m"), RetryExit::Retry);
  EXPECT_EQ(d.ask_retry_exit("数据库", "m"), RetryExit::Exit);
  EXPECT_EQ(d.save_file("a.json", {}), fs::path("/tmp/out.json"));
  EXPECT_FALSE(d.pick_directory(std::nullopt));
  EXPECT_EQ(d.asked().size(), 4u);
}

}  // namespace
}  // namespace vellmar::platform
