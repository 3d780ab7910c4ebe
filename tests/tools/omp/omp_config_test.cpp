#include "tools/omp/omp_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/text.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using testing::ScopedEnv;
using testing::TempHome;
using testing::write_file;

std::string config_error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Config);
    return e.text();
  }
  ADD_FAILURE() << "no error";
  return {};
}

// Clears every variable the agent-directory resolution reads, for the test's life.
struct CleanOmpEnv {
  ScopedEnv a{"PI_CONFIG_DIR", nullptr};
  ScopedEnv b{"OMP_PROFILE", nullptr};
  ScopedEnv c{"PI_PROFILE", nullptr};
  ScopedEnv d{"PI_CODING_AGENT_DIR", nullptr};
};

TEST(OmpAgentDir, ResolvesFromTheEnvironment) {
  TempHome home;
  CleanOmpEnv clean;
  const sfs::path h = home.path();
  EXPECT_EQ(omp_config_dir_default(), h / ".omp" / "agent");

  {
    ScopedEnv dir("PI_CONFIG_DIR", "\\\\.myomp");
    EXPECT_EQ(omp_config_dir_default(), h / ".myomp" / "agent");
  }
  {
    // A profile wins over the agent directory text.
    ScopedEnv profile("OMP_PROFILE", "work");
    ScopedEnv agent("PI_CODING_AGENT_DIR", "/somewhere/else");
    EXPECT_EQ(omp_config_dir_default(), h / ".omp" / "profiles" / "work" / "agent");
  }
  {
    // An empty OMP_PROFILE hides PI_PROFILE; an agent directory that only repeats the launch profile's
    // directory is ignored.
    ScopedEnv omp("OMP_PROFILE", "");
    ScopedEnv pi("PI_PROFILE", "work");
    EXPECT_EQ(omp_read_profile_env(), std::nullopt);
    std::string launch_dir = (h / ".omp" / "profiles" / "work" / "agent").string();
    ScopedEnv agent("PI_CODING_AGENT_DIR", launch_dir.c_str());
    EXPECT_EQ(omp_config_dir_default(), h / ".omp" / "agent");
  }
  {
    ScopedEnv pi("PI_PROFILE", "work");
    EXPECT_EQ(omp_read_profile_env(), "work");
    EXPECT_EQ(omp_config_dir_default(), h / ".omp" / "profiles" / "work" / "agent");
  }
  {
    // An invalid PI_PROFILE hides behind a valid OMP_PROFILE and counts as no launch profile.
    ScopedEnv omp("OMP_PROFILE", " default ");
    ScopedEnv pi("PI_PROFILE", "BAD");
    ScopedEnv agent("PI_CODING_AGENT_DIR", "/abs/agent");
    EXPECT_EQ(omp_config_dir_default(), sfs::path("/abs/agent"));
  }
  {
    ScopedEnv agent("PI_CODING_AGENT_DIR", "rel\\agent");
    EXPECT_EQ(omp_config_dir_default(), sfs::current_path() / "rel\\agent");
  }
  {
    ScopedEnv agent("PI_CODING_AGENT_DIR", "");
    EXPECT_EQ(omp_config_dir_default(), h / ".omp" / "agent");
  }
  {
    ScopedEnv omp("OMP_PROFILE", " Default ");
    EXPECT_EQ(config_error_text([] { omp_config_dir_default(); }), "Invalid Oh My Pi profile: Default");
  }
}

TEST(OmpAgentDir, AbsoluteConfigDirReplacesHome) {
  EXPECT_EQ(resolve_omp_agent_dir("/home/u", std::string("/etc/omp"), std::nullopt, std::nullopt, std::nullopt),
            sfs::path("/etc/omp/agent"));
  EXPECT_EQ(resolve_omp_agent_dir("/home/u", std::string(""), std::nullopt, std::nullopt, std::nullopt),
            sfs::path("/home/u/.omp/agent"));
}

TEST(OmpProfileName, Validation) {
  struct Case {
    std::string name;
    std::optional<std::string> result;  // nothing with `fails` false: no profile
    bool fails;
  };
  const std::string max64(64, 'a');
  const Case cases[] = {
      {"  ", std::nullopt, false},
      {" default ", std::nullopt, false},
      {" work ", "work", false},
      {"con", std::nullopt, true},
      {"com1", std::nullopt, true},
      {"lpt9.x", std::nullopt, true},
      {"con-x", "con-x", false},
      {"com10", "com10", false},
      {max64, max64, false},
      {max64 + "a", std::nullopt, true},
      {"work.", std::nullopt, true},
      {"_work", std::nullopt, true},
      {"a/b", std::nullopt, true},
      {"9.a_b-c", "9.a_b-c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fails) {
      EXPECT_EQ(config_error_text([&] { validate_omp_profile_name(c.name); }),
                "Invalid Oh My Pi profile: " + std::string(text::trim(c.name)));
    } else {
      EXPECT_EQ(validate_omp_profile_name(c.name), c.result);
    }
  }
  EXPECT_EQ(validate_omp_profile_name(std::nullopt), std::nullopt);
}

TEST(OmpReadFileLimited, SizeLimitAndMissingFile) {
  testing::TempDir dir;
  EXPECT_EQ(omp_read_file_limited(dir / "absent"), std::nullopt);

  std::string exact(OMP_MAX_FILE_BYTES, 'x');
  write_file(dir / "exact", exact);
  EXPECT_EQ(omp_read_file_limited(dir / "exact"), exact);

  write_file(dir / "over", exact + "y");
  EXPECT_EQ(config_error_text([&] { omp_read_file_limited(dir / "over"); }), "omp.errors.fileTooLarge");

  // A directory opens but cannot be read: an I/O error naming the path.
  try {
    omp_read_file_limited(dir.path());
    ADD_FAILURE() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
}

TEST(OmpDotenv, LookupTakesTheFirstDefiningLine) {
  const std::string text = "# c\r\nexport KEY = \"a b\" \r\nOTHER=1\nKEY=second\nnoequals\n";
  EXPECT_EQ(lookup_env_file_value(text, "KEY"), "\"a b\"");
  EXPECT_EQ(lookup_env_file_value(text, "OTHER"), "1");
  EXPECT_EQ(lookup_env_file_value(text, "noequals"), std::nullopt);
  EXPECT_EQ(lookup_env_file_value("export\n", "export"), std::nullopt);
  EXPECT_EQ(lookup_env_file_value("A=1=2", "A"), "1=2");
}

TEST(OmpApiKey, ResolvesReferences) {
  TempHome home;
  CleanOmpEnv clean;
  const sfs::path agent = home / ".omp" / "agent";

  EXPECT_EQ(resolve_omp_api_key("!echo secret"), "");
  EXPECT_EQ(resolve_omp_api_key("$HOME"), "$HOME");
  EXPECT_EQ(resolve_omp_api_key("sk-literal"), "sk-literal");
  EXPECT_EQ(resolve_omp_api_key("OMP_TEST_UNSET_KEY"), "OMP_TEST_UNSET_KEY");

  {
    ScopedEnv set("OMP_TEST_KEY_A", "from-env");
    EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_A"), "from-env");
  }

  // Quoted values keep everything up to the closing quote; unquoted ones lose a trailing comment.
  write_file(agent / ".env", "export OMP_TEST_KEY_A=\"va #lue\" trailing\nOMP_TEST_KEY_B=plain # note\n"
                             "OMP_TEST_KEY_C=''\nOMP_TEST_KEY_C=never-read\n");
  EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_A"), "va #lue");
  EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_B"), "plain");
  {
    // An empty environment value sends the search to the dotenv files.
    ScopedEnv empty("OMP_TEST_KEY_B", "");
    EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_B"), "plain");
  }
  // An empty quoted value moves on to the next file (the profile root's, then the home's).
  EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_C"), "OMP_TEST_KEY_C");
  write_file(home / ".env", "OMP_TEST_KEY_C=`from-home`\n");
  EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_C"), "from-home");
  write_file(home / ".omp" / ".env", "OMP_TEST_KEY_C=from-profile-root\n");
  EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_C"), "from-profile-root");

  // An oversized or non-UTF-8 file is skipped without a message.
  write_file(home / ".omp" / ".env", std::string("OMP_TEST_KEY_C=\xff\n"));
  EXPECT_EQ(resolve_omp_api_key("OMP_TEST_KEY_C"), "from-home");
}

}  // namespace
}  // namespace vellmar::tools
