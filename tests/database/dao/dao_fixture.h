// A real database file in a temporary home, with shortcuts to build providers and to run raw SQL.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/json.h"
#include "core/paths.h"
#include "database/dao/providers.h"
#include "database/database.h"
#include "../db_test_util.h"
#include "support/temp_home.h"

namespace vellmar::database::dbtest {

using model::AppType;

inline model::Provider make_provider(std::string id, std::optional<std::size_t> sort_index = std::nullopt,
                                     std::optional<std::int64_t> created_at = std::nullopt) {
  model::Provider p;
  p.id_ = id;
  p.name_ = "Name " + id;
  p.settings_config_ = json::parse(R"({"env":{"KEY":"v"}})");
  p.sort_index_ = sort_index;
  p.created_at_ = created_at;
  return p;
}

class DaoTest : public ::testing::Test {
 protected:
  vellmar::testing::TempHome home;
  Database db = Database::init(paths::get_app_config_dir() / "zq-varnel.db");

  void sql(const std::string& text) {
    auto conn = db.lock_conn();
    exec(conn, text.c_str());
  }
  std::string text(const std::string& query) {
    auto conn = db.lock_conn();
    return q_text(conn, query);
  }
  std::int64_t count(const std::string& query) {
    auto conn = db.lock_conn();
    return q_int(conn, query);
  }
  std::vector<std::string> rows(const std::string& query) {
    auto conn = db.lock_conn();
    return q_rows(conn, query);
  }
  // Ids of a provider map in order.
  template <class Map>
  static std::vector<std::string> ids(const Map& map) {
    std::vector<std::string> out;
    for (const auto& [id, p] : map) out.push_back(id);
    return out;
  }
  // Makes every statement that writes providers row `id` fail, to show rollbacks.
  void fail_writes_of(const std::string& table, const std::string& when) {
    sql("CREATE TRIGGER fail_" + table + "_ins BEFORE INSERT ON " + table + " WHEN " + when +
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;"
        "CREATE TRIGGER fail_" + table + "_upd BEFORE UPDATE ON " + table + " WHEN " + when +
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  }
};

}  // namespace vellmar::database::dbtest
