#include "proxy/filters/privacy_rules.h"

#include "formats/toml_edit.h"

namespace vellmar::proxy {

VELLMAR_RECORD_DEF(TomlAllowlist, "TomlAllowlist",
                   field<&TomlAllowlist::regexes_>("regexes"),
                   field<&TomlAllowlist::regex_target_>("regexTarget"),
                   field<&TomlAllowlist::stopwords_>("stopwords"),
                   field<&TomlAllowlist::condition_>("condition"),
                   field<&TomlAllowlist::paths_>("paths"))

VELLMAR_RECORD_DEF(TomlRule, "TomlRule",
                   field<&TomlRule::id_>("id"),
                   field<&TomlRule::regex_>("regex"),
                   field<&TomlRule::keywords_>("keywords"),
                   field<&TomlRule::entropy_>("entropy"),
                   field<&TomlRule::secret_group_>("secretGroup"),
                   field<&TomlRule::allowlists_>("allowlists"))

namespace {

// TOML forbids a repeated key, so the reader has already refused any the text held.
template <class T>
T privacy_record_from_toml(std::string_view toml_text) {
  json::value tree;
  try {
    tree = formats::toml_to_json(formats::TomlDocument::parse(toml_text).root());
  } catch (const formats::TomlParseFailure& f) {
    throw model::DecodeError(f.error().message, json::LineCol{f.error().line, f.error().column});
  }
  return model::from_value<T>(tree);
}

}  // namespace

TomlRule read_toml_rule(std::string_view toml_text) { return privacy_record_from_toml<TomlRule>(toml_text); }

TomlAllowlist read_toml_allowlist(std::string_view toml_text) {
  return privacy_record_from_toml<TomlAllowlist>(toml_text);
}

}  // namespace vellmar::proxy
