#include "tools/secret_names.h"

#include <array>


namespace vellmar::tools {

namespace {

constexpr std::array<std::string_view, 7> bare_secret_names = {"APIKEY", "API_KEY", "TOKEN", "SECRET",
                                                                "PASSWORD", "CREDENTIALS", "HEADERS"};
constexpr std::array<std::string_view, 18> secret_suffixes = {
    "_KEY",     "_API_KEY",  "_ACCESS_KEY", "_ACCESS_KEY_ID", "_KEY_ID",    "_PRIVATE_KEY",
    "_APIKEY",  "_ACCESSKEY", "_SECRETKEY", "_APITOKEN",     "_AUTH_TOKEN", "_TOKEN",
    "_PAT",     "_PWD",      "_PASS",      "_PASSPHRASE",    "_CREDS",      "_CUSTOM_HEADERS"};
constexpr std::array<std::string_view, 8> secret_words = {"SECRET",      "PASSWORD",     "PASSWD", "CREDENTIAL",
                                                          "PRIVATE_KEY", "BEARER_TOKEN", "COOKIE", "AUTHORIZATION"};

}  // namespace

bool is_secret_env_name(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string_view n = upper;
  for (std::string_view bare : bare_secret_names) {
    if (n == bare) return true;
  }
  for (std::string_view suffix : secret_suffixes) {
    if (n.ends_with(suffix)) return true;
  }
  for (std::string_view word : secret_words) {
    if (n.find(word) != std::string_view::npos) return true;
  }
  return false;
}

std::string snippet_json_text(const json::value& value) {
  if (value.is_object() && value.get_object().empty()) return "{}";
  return json::to_pretty(value);
}

}  // namespace vellmar::tools
