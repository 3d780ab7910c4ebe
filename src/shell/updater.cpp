#include "shell/updater.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/error.h"
#include "core/json.h"
#include "core/text.h"

namespace vellmar::shell {

namespace bj = boost::json;

namespace {

constexpr std::size_t max_manifest_bytes = 1024 * 1024;

struct Version {
  std::vector<std::uint64_t> core;  // major, minor, patch
  std::vector<std::string> pre;     // dot-separated pre-release identifiers
};

Version parse_version(std::string_view text) {
  std::string_view s = text::trim(text);
  if (!s.empty() && (s[0] == 'v' || s[0] == 'V')) s.remove_prefix(1);
  if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);  // build metadata
  Version v;
  std::string_view core = s;
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core = s.substr(0, dash);
    std::string_view pre = s.substr(dash + 1);
    while (true) {
      auto dot = pre.find('.');
      std::string_view id = pre.substr(0, dot);
      if (id.empty()) throw AppError::invalid_input(fmt::format("无效的版本号: {}", text));
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      pre.remove_prefix(dot + 1);
    }
  }
  while (true) {
    auto dot = core.find('.');
    std::string_view part = core.substr(0, dot);
    if (part.empty() || part.size() > 18 || part.find_first_not_of("0123456789") != std::string_view::npos)
      throw AppError::invalid_input(fmt::format("无效的版本号: {}", text));
    v.core.push_back(std::stoull(std::string(part)));
    if (dot == std::string_view::npos) break;
    core.remove_prefix(dot + 1);
  }
  if (v.core.size() > 3) throw AppError::invalid_input(fmt::format("无效的版本号: {}", text));
  v.core.resize(3, 0);
  return v;
}

bool numeric(const std::string& s) { return s.find_first_not_of("0123456789") == std::string::npos; }

std::string b64_decode(std::string_view in) {
  std::string clean;
  for (char c : in)
    if (!std::isspace(static_cast<unsigned char>(c))) clean += c;
  if (clean.empty() || clean.size() % 4 != 0) throw AppError::invalid_input("签名或公钥不是有效的 base64");
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) throw AppError::invalid_input("签名或公钥不是有效的 base64");
  std::size_t pad = 0;
  if (clean.ends_with("==")) pad = 2;
  else if (clean.ends_with('=')) pad = 1;
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    std::string line(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(std::move(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return out;
}

// The key file or signature file text when `b64` encodes one, else the decoded bytes of `b64` itself.
std::string unwrap(std::string_view b64) {
  std::string decoded = b64_decode(b64);
  if (decoded.rfind("untrusted comment:", 0) == 0) return decoded;
  return {};
}

bool ed25519_verify(std::string_view key, std::string_view sig, std::string_view msg) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                          reinterpret_cast<const unsigned char*>(msg.data()), msg.size()) == 1;
}

std::string blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
    throw AppError::invalid_input("无法计算 BLAKE2b 摘要");
  return std::string(reinterpret_cast<char*>(out), 64);
}

size_t collect(char* ptr, size_t size, size_t nmemb, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * nmemb;
  if (body->size() + n > max_manifest_bytes) return 0;  // aborts the transfer
  body->append(ptr, n);
  return n;
}

}  // namespace

int compare_versions(std::string_view a, std::string_view b) {
  Version x = parse_version(a), y = parse_version(b);
  for (std::size_t i = 0; i < 3; ++i)
    if (x.core[i] != y.core[i]) return x.core[i] < y.core[i] ? -1 : 1;
  if (x.pre.empty() != y.pre.empty()) return x.pre.empty() ? 1 : -1;  // a release outranks its pre-releases
  for (std::size_t i = 0; i < std::min(x.pre.size(), y.pre.size()); ++i) {
    const auto &p = x.pre[i], &q = y.pre[i];
    if (p == q) continue;
    bool pn = numeric(p), qn = numeric(q);
    if (pn && qn) return p.size() != q.size() ? (p.size() < q.size() ? -1 : 1) : (p < q ? -1 : 1);
    if (pn != qn) return pn ? -1 : 1;
    return p < q ? -1 : 1;
  }
  if (x.pre.size() != y.pre.size()) return x.pre.size() < y.pre.size() ? -1 : 1;
  return 0;
}

std::optional<UpdateInfo> parse_update_manifest(std::string_view body, const UpdaterConfig& config) {
  json::ParseError err;
  auto v = json::try_parse(body, &err);
  if (!v || !v->is_object()) throw AppError::invalid_input(fmt::format("更新清单无效: {}", v ? "not an object" : err.display()));
  const auto& o = v->get_object();
  auto text_of = [&](const bj::object& obj, std::string_view key) -> std::optional<std::string> {
    const bj::value* f = obj.if_contains(key);
    if (!f || !f->is_string()) return std::nullopt;
    return std::string(f->get_string());
  };
  auto version = text_of(o, "version");
  if (!version) throw AppError::invalid_input("更新清单缺少 version");
  if (compare_versions(*version, config.current_version) <= 0) return std::nullopt;
  const bj::value* platforms = o.if_contains("platforms");
  const bj::value* entry = platforms && platforms->is_object() ? platforms->get_object().if_contains(config.target) : nullptr;
  if (!entry || !entry->is_object()) throw AppError::invalid_input(fmt::format("更新清单没有 {} 平台的条目", config.target));
  UpdateInfo info;
  info.version = *version;
  if (!info.version.empty() && (info.version[0] == 'v' || info.version[0] == 'V')) info.version.erase(0, 1);
  info.current_version = config.current_version;
  info.notes = text_of(o, "notes").value_or("");
  info.pub_date = text_of(o, "pub_date");
  auto url = text_of(entry->get_object(), "url");
  auto signature = text_of(entry->get_object(), "signature");
  if (!url || !signature) throw AppError::invalid_input("更新清单的平台条目缺少 url 或 signature");
  info.url = *url;
  info.signature = *signature;
  return info;
}

std::optional<UpdateInfo> check_for_update(const UpdaterConfig& config) {
  std::string scheme = text::to_lower_ascii(config.endpoint.substr(0, config.endpoint.find(':')));
  if (scheme != "http" && scheme != "https") throw AppError::invalid_input("更新地址必须是 http 或 https");
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw AppError::message("无法初始化 HTTP 客户端");
  std::string body;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, config.endpoint.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(config.timeout.count()));
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, config.proxy ? config.proxy->c_str() : "");
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, ("Vellmar/" + config.current_version).c_str());
  CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK)
    throw AppError::message(fmt::format("检查更新失败: {}", error[0] ? error : curl_easy_strerror(rc)));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status == 204) return std::nullopt;
  if (status < 200 || status >= 300) throw AppError::http_status(static_cast<std::uint16_t>(status), body);
  return parse_update_manifest(body, config);
}

void verify_update_signature(std::string_view public_key, std::string_view signature, std::string_view data) {
  // Public key: 2 bytes algorithm "Ed", 8 bytes key id, 32 bytes key.
  std::string key_text = unwrap(public_key);
  std::string key = b64_decode(key_text.empty() ? public_key : std::string_view(lines_of(key_text).at(1)));
  if (key.size() != 42 || key.compare(0, 2, "Ed") != 0) throw AppError::invalid_input("更新公钥格式无效");
  std::string sig_text = unwrap(signature);
  auto lines = lines_of(sig_text);
  if (lines.size() < 4 || lines[2].rfind("trusted comment: ", 0) != 0) throw AppError::invalid_input("更新签名格式无效");
  std::string sig = b64_decode(lines[1]);
  std::string global = b64_decode(lines[3]);
  if (sig.size() != 74 || global.size() != 64) throw AppError::invalid_input("更新签名格式无效");
  std::string alg = sig.substr(0, 2);
  if (alg != "Ed" && alg != "ED") throw AppError::invalid_input("更新签名算法不受支持");
  if (sig.compare(2, 8, key, 2, 8) != 0) throw AppError::invalid_input("更新签名的密钥 ID 与公钥不符");
  std::string_view raw_key = std::string_view(key).substr(10);
  std::string_view raw_sig = std::string_view(sig).substr(10);
  std::string message = alg == "ED" ? blake2b512(data) : std::string(data);
  if (!ed25519_verify(raw_key, raw_sig, message)) throw AppError::invalid_input("更新签名校验失败");
  std::string trusted = std::string(raw_sig) + lines[2].substr(std::strlen("trusted comment: "));
  if (!ed25519_verify(raw_key, global, trusted)) throw AppError::invalid_input("更新签名的可信注释校验失败");
}

void install_update(const UpdateInfo& update) {
  throw AppError::message(fmt::format("Linux 上不自动安装更新，请通过系统的软件包安装 {} 版", update.version));
}

}  // namespace vellmar::shell
