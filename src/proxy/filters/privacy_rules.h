// The records of the privacy filter's secret-detection rule set, a TOML document: one rule and one
// allowlist of a rule. Each reads one TOML table: keys match exactly, unknown keys are read and dropped,
// and no key is required. A malformed text fails with the TOML reader's message and position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/record.h"

namespace vellmar::proxy {

struct TomlAllowlist {
  std::optional<std::vector<std::string>> regexes_;
  std::optional<std::string> regex_target_;
  std::optional<std::vector<std::string>> stopwords_;
  std::optional<std::string> condition_;
  std::optional<std::vector<std::string>> paths_;

  bool operator==(const TomlAllowlist&) const = default;
};
VELLMAR_RECORD(TomlAllowlist);

struct TomlRule {
  std::optional<std::string> id_;
  std::optional<std::string> regex_;
  std::optional<std::vector<std::string>> keywords_;
  std::optional<double> entropy_;
  std::optional<std::uint32_t> secret_group_;
  std::optional<std::vector<TomlAllowlist>> allowlists_;

  bool operator==(const TomlRule&) const = default;
};
VELLMAR_RECORD(TomlRule);

// The record of a TOML text whose top-level table is the rule (or allowlist). Throws model::DecodeError.
TomlRule read_toml_rule(std::string_view toml_text);
TomlAllowlist read_toml_allowlist(std::string_view toml_text);

}  // namespace vellmar::proxy
