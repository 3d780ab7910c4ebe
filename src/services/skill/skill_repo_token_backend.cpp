#include "services/skill/skill_repo_token_backend.h"

#include <utf8proc.h>

#include "core/text.h"
#include "platform/credentials.h"

namespace vellmar::services::skill {

namespace {

// Lower-cases every letter, ASCII or not; bytes that are not valid UTF-8 are kept as they are.
std::string fold_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = text::utf8_sequence_length(s, i);
    if (n == 0) {
      out += s[i++];
      continue;
    }
    utf8proc_int32_t cp = -1;
    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i), static_cast<utf8proc_ssize_t>(n), &cp);
    text::append_utf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    i += n;
  }
  return out;
}

}  // namespace

std::string skill_repo_credential_target(std::string_view host) {
  std::string target(skill_repo_credential_prefix);
  target += ':';
  target += fold_case(host);
  return target;
}

std::optional<std::string> CredentialTokenBackend::read_repo_token(std::string_view host) {
  return platform::read_secure_credential(skill_repo_credential_target(host));
}

void CredentialTokenBackend::write_repo_token(std::string_view host, std::string_view token) {
  platform::write_secure_credential(skill_repo_credential_target(host), host, token);
}

void CredentialTokenBackend::delete_repo_token(std::string_view host) {
  platform::delete_secure_credential(skill_repo_credential_target(host));
}

}  // namespace vellmar::services::skill
