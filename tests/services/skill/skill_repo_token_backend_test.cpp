#include <gtest/gtest.h>

#include "core/json.h"
#include "platform/credentials.h"
#include "services/skill/skill_repo_token_backend.h"
#include "support/temp_home.h"

namespace vellmar::services::skill {
namespace {

using vellmar::testing::read_file;
using vellmar::testing::TempDir;
using vellmar::testing::write_file;

// The process-wide credential store is a file store in a temporary folder for the test's life.
class SkillRepoTokenBackendTest : public ::testing::Test {
 protected:
  SkillRepoTokenBackendTest() { platform::set_credential_store(std::make_shared<platform::FileCredentialStore>(file_)); }
  ~SkillRepoTokenBackendTest() override { platform::set_credential_store(nullptr); }

  json::object entries() const { return json::parse(read_file(file_)).as_object(); }

  TempDir dir_;
  std::filesystem::path file_ = dir_ / "secure/credentials.json";
  CredentialTokenBackend backend_;
};

TEST_F(SkillRepoTokenBackendTest, WriteReadDelete) {
  EXPECT_FALSE(backend_.read_repo_token("github.com"));  // never written: nothing, not an error
  backend_.delete_repo_token("github.com");              // nothing to delete: succeeds

  backend_.write_repo_token("github.com", "ghp_令牌");
  backend_.write_repo_token("gitlab.example:8443", "glpat");
  EXPECT_EQ(backend_.read_repo_token("github.com"), "ghp_令牌");
  EXPECT_EQ(backend_.read_repo_token("gitlab.example:8443"), "glpat");

  // One entry per host, keyed "zq-varnel-skill-repo:{host}", the host as user name, the token not in clear.
  auto all = entries();
  ASSERT_EQ(all.size(), 2u);
  const auto& entry = all.at("zq-varnel-skill-repo:github.com").as_object();
  EXPECT_EQ(entry.at("user").as_string(), "github.com");
  EXPECT_EQ(read_file(file_).find("ghp_"), std::string::npos);

  backend_.write_repo_token("github.com", "replaced");
  EXPECT_EQ(backend_.read_repo_token("github.com"), "replaced");
  backend_.delete_repo_token("github.com");
  EXPECT_FALSE(backend_.read_repo_token("github.com"));
  EXPECT_EQ(backend_.read_repo_token("gitlab.example:8443"), "glpat");  // the other host is untouched
}

TEST_F(SkillRepoTokenBackendTest, EmptyTokenReadsAsNothing) {
  backend_.write_repo_token("github.com", "");
  EXPECT_FALSE(backend_.read_repo_token("github.com"));
}

TEST_F(SkillRepoTokenBackendTest, HostsDifferingOnlyInCaseShareOneEntry) {
  backend_.write_repo_token("GitHub.com", "first");
  backend_.write_repo_token("github.COM", "second");
  EXPECT_EQ(backend_.read_repo_token("GITHUB.COM"), "second");
  EXPECT_EQ(entries().size(), 1u);
  EXPECT_EQ(entries().at("zq-varnel-skill-repo:github.com").at("user").as_string(), "github.COM");

  backend_.write_repo_token("Bücher.example", "umlaut");
  EXPECT_EQ(backend_.read_repo_token("BÜCHER.EXAMPLE"), "umlaut");

  backend_.delete_repo_token("GITHUB.com");
  EXPECT_FALSE(backend_.read_repo_token("github.com"));
}

TEST_F(SkillRepoTokenBackendTest, StoreErrorsPassThroughAndLoseNothing) {
  write_file(file_, "{ damaged");
  EXPECT_THROW(backend_.read_repo_token("github.com"), platform::CredentialError);
  EXPECT_THROW(backend_.write_repo_token("github.com", "ghp_secret"), platform::CredentialError);
  EXPECT_THROW(backend_.delete_repo_token("github.com"), platform::CredentialError);
  EXPECT_EQ(read_file(file_), "{ damaged");

  // A secret that is not UTF-8 fails to read and stays stored.
  std::filesystem::remove(file_);
  platform::write_secure_credential("zq-varnel-skill-repo:github.com", "github.com", std::string("\xff\xfe", 2));
  try {
    backend_.read_repo_token("github.com");
    ADD_FAILURE() << "no error";
  } catch (const platform::CredentialError& e) {
    EXPECT_STREQ(e.what(), "invalid utf-8 sequence of 1 bytes from index 0");
  }
  EXPECT_EQ(entries().size(), 1u);
}

}  // namespace
}  // namespace vellmar::services::skill
