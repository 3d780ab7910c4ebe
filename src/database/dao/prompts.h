// The prompts table `prompts`: each application's prompts, keyed by (id, application)
// (`PromptTable`).
#pragma once

#include <string_view>

#include "database/dao/rows.h"
#include "model/prompt.h"
#include "model/app_type.h"

namespace vellmar::database {

class Database;

// Built on a database handle that must outlive it. Each operation takes the connection lock for its whole
// run; failures are AppError::Database unless stated.
class PromptTable {
 public:
  explicit PromptTable(const Database& db) : db_(db) {}

  OrderedMap<model::Prompt> get_prompts(model::AppType app) const;
  void save_prompt(model::AppType app, const model::Prompt& prompt) const;
  void delete_prompt(model::AppType app, std::string_view id) const;

  bool is_prompts_empty() const;

 private:
  const Database& db_;
};

}  // namespace vellmar::database
