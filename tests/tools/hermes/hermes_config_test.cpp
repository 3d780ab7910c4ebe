#include "tools/hermes/hermes_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/error.h"
#include "settings/settings_store.h"
#include "support/temp_home.h"

namespace {

using namespace vellmar;
using YamlValue = vellmar::formats::yaml::Value;
using vellmar::testing::read_file;
using vellmar::testing::TempHome;
using vellmar::testing::write_file;
namespace sfs = std::filesystem;

std::vector<std::string> backup_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (sfs::directory_iterator it(tools::hermes_config_backup_dir(), ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class HermesConfigFile : public ::testing::Test {
 protected:
  HermesConfigFile() { settings::reset_settings_store_for_tests(); }
  ~HermesConfigFile() override { settings::reset_settings_store_for_tests(); }

  TempHome home;
  sfs::path path = tools::get_hermes_config_path();
};

TEST_F(HermesConfigFile, ReplacingASectionKeepsTheOtherBytesAndBacksUpTheOldText) {
  const std::string original =
      "# preamble\n\nmodel:\n  default: a  # note\n\"quoted\": 'x'\nmodel:\n  default: b\nurl_list:\n- http://h:1\n";
  write_file(path, original);
  // The repeated section reads as its last occurrence.
  YamlValue root = tools::hermes_read_config();
  EXPECT_EQ(root.get("model")->get("default")->text(), "b");

  auto backup = tools::hermes_write_config("model", YamlValue::mapping({{YamlValue::string("default"),
                                                                         YamlValue::string("c")}}));
  EXPECT_EQ(read_file(path), "# preamble\n\nmodel:\n  default: c\n\"quoted\": 'x'\nurl_list:\n- http://h:1\n");
  ASSERT_TRUE(backup);
  EXPECT_EQ(read_file(*backup), original);
  // The same value again: no write, no backup.
  EXPECT_FALSE(tools::hermes_write_config("model", YamlValue::mapping({{YamlValue::string("default"),
                                                                        YamlValue::string("c")}})));
  EXPECT_EQ(backup_names().size(), 1u);
}

TEST_F(HermesConfigFile, BackupsInOneSecondGetCountersAndOldOnesArePruned) {
  write_file(path, "a: 0\n");
  for (int i = 1; i <= 12; ++i) tools::hermes_write_config("a", YamlValue::integer(i));
  std::vector<std::string> names = backup_names();
  EXPECT_EQ(names.size(), 10u);  // backupRetainCount unset: ten
  for (const std::string& n : names) EXPECT_EQ(n.rfind("hermes_", 0), 0u) << n;
  EXPECT_EQ(read_file(path), "a: 12\n");

  settings::modify_settings([](settings::AppSettings& s) { s.backup_retain_count_ = 0; });
  tools::hermes_write_config("a", YamlValue::integer(13));
  names = backup_names();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(read_file(tools::hermes_config_backup_dir() / names[0]), "a: 12\n");
}

TEST_F(HermesConfigFile, NewFilesAndBackupsAreTheOwnersOnlyAndExistingModesStay) {
  auto mode_of = [](const sfs::path& p) { return static_cast<unsigned>(sfs::status(p).permissions()) & 0777u; };
  tools::hermes_write_config("a", YamlValue::integer(1));
  EXPECT_EQ(mode_of(path), 0600u);
  sfs::permissions(path, static_cast<sfs::perms>(0644));
  auto backup = tools::hermes_write_config("a", YamlValue::integer(2));
  ASSERT_TRUE(backup);
  EXPECT_EQ(mode_of(path), 0644u);
  EXPECT_EQ(mode_of(*backup), 0600u);
  EXPECT_EQ(mode_of(tools::hermes_config_backup_dir()), 0700u);
}

TEST_F(HermesConfigFile, ErrorsWriteNothing) {
  write_file(path, "a: [1\n");
  try {
    tools::hermes_read_config();
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display().rfind("配置错误: Failed to parse Hermes config as YAML: ", 0), 0u) << e.display();
  }
  // A section can still be written into a file that does not parse.
  tools::hermes_write_config("b", YamlValue::integer(1));
  EXPECT_EQ(read_file(path), "a: [1\nb: 1\n");

  YamlValue bad_key = YamlValue::mapping({{YamlValue::sequence({YamlValue::integer(1)}), YamlValue::integer(2)}});
  try {
    tools::hermes_write_config("c", bad_key);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.display().rfind("配置错误: Failed to serialize YAML section 'c': ", 0), 0u) << e.display();
  }
  EXPECT_EQ(read_file(path), "a: [1\nb: 1\n");

  // Not UTF-8: an I/O error, for reads and writes alike.
  write_file(path, "a: \xff\n");
  EXPECT_THROW(tools::hermes_read_config(), AppError);
  EXPECT_THROW(tools::hermes_write_config("b", YamlValue::integer(2)), AppError);
  EXPECT_EQ(read_file(path), "a: \xff\n");
}

TEST(HermesSections, SectionsAreFoundByTheirKeyLinesOnly) {
  struct Case {
    const char* line;
    bool key;
  } lines[] = {{"model:", true},         {"model: x", true},      {"model:\tx", true},  {"model:\r", true},
               {"model: # c", true},     {"http://x: y", false},  {"  model: x", false}, {"- a: b", false},
               {"# model: x", false},    {"", false},             {"model", false},      {"\"q\": 1", true}};
  for (const Case& c : lines) EXPECT_EQ(tools::is_top_level_key_line(c.line), c.key) << c.line;

  std::string_view text = "model_name: a\nmodel: b\n  sub: c\n- item\nnext: d\n";
  auto range = tools::find_top_level_section(text, "model");
  ASSERT_TRUE(range);
  EXPECT_EQ(text.substr(range->start, range->end - range->start), "model: b\n  sub: c\n- item\n");
  EXPECT_FALSE(tools::find_top_level_section(text, "mod"));
}

}  // namespace
