#include "core/log_safe_url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <optional>

#include "core/text.h"

namespace vellmar::logsafe {

namespace {

struct Parsed {
  boost::urls::url url;
  bool prefixed = false;
};

std::optional<Parsed> parse(std::string_view text) {
  Parsed p;
  std::string candidate(text);
  if (text.size() >= 2 && text.substr(0, 2) == "//") {
    candidate = "https:" + candidate;
    p.prefixed = true;
  }
  auto r = boost::urls::parse_uri(candidate);
  if (!r) return std::nullopt;
  p.url = *r;
  return p;
}

bool has_host(const boost::urls::url& u) { return u.has_authority() && !u.encoded_host().empty(); }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

std::string redact_values(std::string_view text, const std::vector<std::string>& secrets, std::size_t min_chars) {
  constexpr std::string_view redacted = "[REDACTED]";
  std::string out(text);
  for (const auto& secret : secrets) {
    // An empty secret would match between every two characters; it hides nothing, whatever the minimum.
    if (secret.empty() || char_count(secret) < min_chars) continue;
    std::size_t pos = 0;
    while ((pos = out.find(secret, pos)) != std::string::npos) {
      out.replace(pos, secret.size(), redacted);
      pos += redacted.size();
    }
  }
  return out;
}

std::string sanitize_url_for_log(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out;
  auto parsed = parse(text);
  if (parsed && has_host(parsed->url)) {
    auto& u = parsed->url;
    u.remove_userinfo();
    u.remove_query();
    u.remove_fragment();
    std::string scheme = text::to_lower_ascii(u.scheme());
    u.set_scheme(scheme);
    u.set_encoded_host(text::to_lower_ascii(u.encoded_host()));
    out = std::string(u.buffer());
    // Nothing follows the path any more, so an empty path of a special scheme is written as "/".
    if (is_special(scheme) && u.encoded_path().empty()) out += '/';
    if (parsed->prefixed && out.size() >= 6 && out.compare(0, 6, "https:") == 0) out.erase(0, 6);
  } else {
    std::string_view rest = text;
    auto cut = rest.find_first_of("?#");
    if (cut != std::string_view::npos) rest = rest.substr(0, cut);
    auto slash = rest.find('/');
    std::string_view head = rest.substr(0, slash);
    auto at = head.rfind('@');
    if (at != std::string_view::npos) rest.remove_prefix(at + 1);
    out = std::string(rest);
  }
  return redact_values(out, secrets);
}

std::string describe_target_for_log(std::string_view text) {
  auto parsed = parse(text);
  if (!parsed || !has_host(parsed->url)) return "[invalid target]";
  const auto& u = parsed->url;
  std::string authority = text::to_lower_ascii(u.encoded_host());
  if (u.has_port()) authority += ":" + std::string(u.port());
  if (parsed->prefixed) return "//" + authority;
  return text::to_lower_ascii(u.scheme()) + "://" + authority;
}

}  // namespace vellmar::logsafe
