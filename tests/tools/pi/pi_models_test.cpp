#include "tools/pi/pi_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "support/helpers.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace vellmar::tools {
namespace {

namespace sfs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class PiModelsTest : public ::testing::Test {
 protected:
  TempDir dir;
  sfs::path path = dir / "agent/models.json";

  void put(std::string_view text) {
    sfs::create_directories(path.parent_path());
    write_file(path, text);
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& m : load_pi_state(path)) out.emplace_back(m.key());
    return out;
  }
};

TEST_F(PiModelsTest, AddingToNoFileWritesTwoSpaceJsonAndSecondEqualAddWritesNothing) {
  EXPECT_FALSE(pi_has_provider(path, "k"));
  EXPECT_FALSE(pi_update_provider(path, "k", J(R"({"api":"x"})")).has_value());
  EXPECT_FALSE(sfs::exists(path.parent_path())) << "an update of an absent key creates nothing";

  EXPECT_TRUE(pi_add_provider(path, "k", J(R"({"api":"x","models":[1]})")));
  EXPECT_EQ(read_file(path),
            "{\n  \"providers\": {\n    \"k\": {\n      \"api\": \"x\",\n      \"models\": [\n        1\n      ]\n    }\n  "
            "}\n}\n");
  EXPECT_EQ(mode_of(path), 0600u);
  // Same entry with its members in another order: equal, nothing written.
  EXPECT_FALSE(pi_add_provider(path, "k", J(R"({"models":[1],"api":"x"})")));
  // 1.0 is not 1: a different entry under a taken key.
  AppError e = error_of([&] { pi_add_provider(path, "k", J(R"({"api":"x","models":[1.0]})")); });
  EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
  EXPECT_EQ(e.text(), "Pi provider key 'k' already exists in models.json");
  EXPECT_TRUE(pi_has_provider(path, "k"));
}

TEST_F(PiModelsTest, OutsideEditBetweenReadAndWriteIsRefusedAndKept) {
  put(R"({"providers": {"a": {"api": "x"}}})");
  PiModelsFile read = read_pi_models_with_fingerprint(path);
  EXPECT_EQ(read.fingerprint.size(), 64u);
  json::value doc = read.value;
  pi_providers_object_mut(doc, path)["b"] = J(R"({"api":"y"})");

  const std::string edited = R"({"providers": {"a": {"api": "edited by hand"}}})";
  write_file(path, edited);
  AppError e = error_of([&] { write_pi_models_checked(path, read, doc); });
  EXPECT_EQ(e.kind(), AppError::Kind::Conflict);
  EXPECT_EQ(e.text(), "Pi models.json changed outside ZQ Varnel: " + path.string());
  EXPECT_EQ(read_file(path), edited);

  // A file that appeared after it was read as missing is an outside change too.
  sfs::path fresh = dir / "other/models.json";
  PiModelsFile missing = read_pi_models_with_fingerprint(fresh);
  EXPECT_EQ(missing.fingerprint, "missing");
  sfs::create_directories(fresh.parent_path());
  write_file(fresh, "{}");
  EXPECT_EQ(error_of([&] { write_pi_models_checked(fresh, missing, J(R"({"providers":{}})")); }).kind(),
            AppError::Kind::Conflict);
  EXPECT_EQ(read_file(fresh), "{}");
}

TEST_F(PiModelsTest, FilesAboveOneMebibyteAreRefusedByEveryOperation) {
  std::string body = R"({"providers": {"a": {}}})";
  put(body + std::string(PI_MAX_FILE_BYTES - body.size(), ' '));
  EXPECT_EQ(keys(), std::vector<std::string>{"a"}) << "exactly 1 MiB is read";

  put(body + std::string(PI_MAX_FILE_BYTES + 1 - body.size(), ' '));
  const std::string expected = "Pi models file exceeds the 1 MiB limit: " + path.string();
  const json::value entry = J("{}");
  std::vector<std::function<void()>> ops = {
      [&] { load_pi_state(path); },
      [&] { pi_has_provider(path, "a"); },
      [&] { pi_add_provider(path, "b", entry); },
      [&] { pi_update_provider(path, "a", entry); },
      [&] { pi_remove_provider(path, "a"); },
      [&] { pi_restore_provider(path, "b", entry); },
  };
  for (const auto& op : ops) {
    AppError e = error_of(op);
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidInput);
    EXPECT_EQ(e.text(), expected);
  }
}

TEST_F(PiModelsTest, EditsKeepCommentsLayoutAndOtherMembers) {
  const std::string original =
      "// Pi providers, kept by hand\n"
      "{\n"
      "  \"theme\": 'dark', // the user's own member\n"
      "  \"providers\": {\n"
      "    /* first */ \"a\": { \"api\": \"x\" },\n"
      "    \"b\": { \"api\": \"y\" }, // trailing comma next\n"
      "  },\n"
      "}\n";
  put(original);
  EXPECT_TRUE(pi_add_provider(path, "c", J(R"({"api":"z"})")));
  std::string text = read_file(path);
  EXPECT_NE(text.find("// Pi providers, kept by hand\n"), std::string::npos) << text;
  EXPECT_NE(text.find("// the user's own member"), std::string::npos) << text;
  EXPECT_NE(text.find("/* first */ \"a\": { \"api\": \"x\" },"), std::string::npos) << text;
  EXPECT_EQ(keys(), (std::vector<std::string>{"a", "b", "c"}));

  ASSERT_TRUE(pi_update_provider(path, "b", J(R"({"api":"y2"})")).has_value());
  text = read_file(path);
  EXPECT_NE(text.find("// trailing comma next"), std::string::npos) << text;
  EXPECT_EQ(json::to_compact(read_pi_models(path).at("theme")), "\"dark\"");
  EXPECT_EQ(json::to_compact(*pi_get_provider(path, "b")), R"({"api":"y2"})");
}

TEST_F(PiModelsTest, RemovingTheFirstOfThreeKeepsTheOrderAndRestoreAppends) {
  put("{\n  \"providers\": {\n    \"a\": {\"n\": 1},\n    \"b\": {\"n\": 2},\n    \"c\": {\"n\": 3}\n  }\n}\n");
  const json::value wrong = J(R"({"n":9})");
  AppError e = error_of([&] { pi_remove_provider(path, "a", &wrong); });
  EXPECT_EQ(e.kind(), AppError::Kind::Conflict);
  EXPECT_EQ(e.text(), "Pi provider 'a' changed outside ZQ Varnel");

  const json::value expected = J(R"({"n":1})");
  std::optional<json::value> removed = pi_remove_provider(path, "a", &expected);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(json::to_compact(*removed), R"({"n":1})");
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c"}));
  EXPECT_LT(read_file(path).find("\"b\""), read_file(path).find("\"c\""));
  EXPECT_FALSE(pi_remove_provider_if_present(path, "a"));

  pi_restore_provider(path, "a", *removed);
  EXPECT_EQ(keys(), (std::vector<std::string>{"b", "c", "a"}));
  pi_restore_provider(path, "a", *removed);  // equal: nothing to do
  EXPECT_EQ(error_of([&] { pi_restore_provider(path, "b", *removed); }).text(),
            "cannot restore Pi provider 'b' because another value now owns the key");
}

TEST_F(PiModelsTest, ReplaceIfUnchangedGuardsAgainstOutsideChanges) {
  put(R"({"providers": {"a": {"api": "x"}}})");
  struct Case {
    std::string key;
    std::string expected;
    std::string message;
  };
  for (const Case& c : std::vector<Case>{
           {"gone", R"({"api":"x"})", "Pi provider 'gone' is no longer present in models.json"},
           {"a", R"({"api":"other"})", "Pi provider 'a' changed outside ZQ Varnel"},
       }) {
    AppError e = error_of([&] { pi_replace_provider_if_unchanged(path, c.key, J(c.expected), J(R"({"api":"new"})")); });
    EXPECT_EQ(e.kind(), AppError::Kind::Conflict);
    EXPECT_EQ(e.text(), c.message);
  }
  pi_replace_provider_if_unchanged(path, "a", J(R"({"api":"x"})"), J(R"({"api":"new"})"));
  EXPECT_EQ(json::to_compact(*pi_get_provider(path, "a")), R"({"api":"new"})");
}

TEST_F(PiModelsTest, ValidationAndUnreadableFiles) {
  EXPECT_EQ(error_of([&] { pi_add_provider(path, "   ", J("{}")); }).text(), "Pi provider key cannot be empty");
  EXPECT_EQ(error_of([&] { pi_add_provider(path, "k", J("[]")); }).text(), "Pi provider configuration must be an object");
  EXPECT_FALSE(sfs::exists(path));
  // A key with surrounding spaces is kept as it is.
  EXPECT_TRUE(pi_add_provider(path, " k ", J("{}")));
  EXPECT_TRUE(pi_has_provider(path, " k "));

  struct Case {
    std::string text;
    std::string prefix;
  };
  for (const Case& c : std::vector<Case>{
           {"[1]", "Pi models root must be an object: "},
           {R"({"providers": []})", "Pi models 'providers' must be an object: "},
           {"{\"providers\": ", "Pi models file is not valid JSON/JSONC ("},
           {"{\"a\": \"\xff\"}", "Pi models file must be UTF-8 ("},
       }) {
    put(c.text);
    AppError e = error_of([&] { pi_add_provider(path, "x", J("{}")); });
    EXPECT_EQ(e.kind(), AppError::Kind::Config) << c.text;
    EXPECT_EQ(e.text().substr(0, c.prefix.size()), c.prefix) << e.text();
    EXPECT_EQ(read_file(path), c.text);
  }
}

TEST_F(PiModelsTest, OnlyAMissingFileCountsAsEmpty) {
  // A file standing where the agent directory should be: ENOTDIR, no catalogue.
  put("");
  sfs::path under_file = path / "models.json";
  EXPECT_TRUE(load_pi_state(under_file).empty());
  EXPECT_FALSE(pi_remove_provider(under_file, "a").has_value());

  // Any other failure to look at the file is an error, never an empty catalogue.
  sfs::remove(path);
  sfs::create_symlink(path.filename(), path);  // a link to itself: ELOOP
  EXPECT_EQ(error_of([&] { pi_remove_provider(path, "a"); }).kind(), AppError::Kind::Io);
  EXPECT_EQ(error_of([&] { load_pi_state(path); }).kind(), AppError::Kind::Io);
}

}  // namespace
}  // namespace vellmar::tools
