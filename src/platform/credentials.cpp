#include "platform/credentials.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "core/atomic_write.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"

namespace vellmar::platform {

namespace stdfs = std::filesystem;
namespace bj = boost::json;

namespace {

constexpr char b64_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64_encode(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  while (i + 2 < in.size()) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += b64_chars[(v >> 18) & 63];
    out += b64_chars[(v >> 12) & 63];
    out += b64_chars[(v >> 6) & 63];
    out += b64_chars[v & 63];
    i += 3;
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += b64_chars[(v >> 18) & 63];
    out += b64_chars[(v >> 12) & 63];
    out += i + 1 < in.size() ? b64_chars[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> b64_decode(std::string_view in) {
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    if (c == '=') break;
    const char* p = std::strchr(b64_chars, c);
    if (!p || !c) return std::nullopt;
    v = (v << 6) | static_cast<unsigned>(p - b64_chars);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((v >> bits) & 0xFF);
    }
  }
  return out;
}

bj::object load(const stdfs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (!stdfs::exists(file)) return {};
    throw CredentialError(fmt::format("无法读取凭据存储 {}", file.string()));
  }
  std::stringstream ss;
  ss << in.rdbuf();
  json::ParseError err;
  auto v = json::try_parse(ss.str(), &err);
  // A damaged store is reported, never silently replaced: rewriting it would lose every other entry.
  if (!v || !v->is_object())
    throw CredentialError(fmt::format("凭据存储已损坏 {}: {}", file.string(), v ? "not an object" : err.display()));
  return v->get_object();
}

void save(const stdfs::path& file, const bj::object& root) {
  std::error_code ec;
  stdfs::create_directories(file.parent_path(), ec);
  ::chmod(file.parent_path().c_str(), 0700);
  try {
    vellmar::fs::atomic_write(file, json::to_pretty(root, true), 0600);
  } catch (const std::exception& e) {
    throw CredentialError(fmt::format("无法写入凭据存储: {}", e.what()));
  }
  ::chmod(file.c_str(), 0600);
}

std::mutex store_mutex;
// One lock for every file store object: they may share a file.
std::mutex file_store_mutex;
std::shared_ptr<CredentialStore> store_override;

std::shared_ptr<CredentialStore> current_store() {
  std::lock_guard lock(store_mutex);
  if (store_override) return store_override;
  // The data directory may change between calls (tests, override): build the file store per call.
  return std::make_shared<FileCredentialStore>(default_credentials_file());
}

}  // namespace

FileCredentialStore::FileCredentialStore(stdfs::path file) : file_(std::move(file)) {}

std::optional<std::string> FileCredentialStore::read_bytes(std::string_view target) {
  std::lock_guard lock(file_store_mutex);
  bj::object root = load(file_);
  const bj::value* entry = root.if_contains(target);
  if (!entry || !entry->is_object()) return std::nullopt;
  const bj::value* blob = entry->get_object().if_contains("blob");
  if (!blob || !blob->is_string()) return std::nullopt;
  auto bytes = b64_decode(blob->get_string());
  if (!bytes) throw CredentialError(fmt::format("凭据 {} 的内容无法解码", target));
  if (bytes->empty()) return std::nullopt;
  return bytes;
}

void FileCredentialStore::write(std::string_view target, std::string_view user, std::string_view blob) {
  std::lock_guard lock(file_store_mutex);
  bj::object root = load(file_);
  bj::object entry;
  entry["user"] = user;
  entry["blob"] = b64_encode(blob);
  root[target] = std::move(entry);
  save(file_, root);
}

void FileCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(file_store_mutex);
  bj::object root = load(file_);
  if (root.erase(target) == 0) return;
  save(file_, root);
}

std::optional<std::string> MemoryCredentialStore::read_bytes(std::string_view target) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(target);
  if (it == entries_.end() || it->second.second.empty()) return std::nullopt;
  return it->second.second;
}

void MemoryCredentialStore::write(std::string_view target, std::string_view user, std::string_view blob) {
  std::lock_guard lock(mutex_);
  entries_[std::string(target)] = {std::string(user), std::string(blob)};
}

void MemoryCredentialStore::remove(std::string_view target) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(target); it != entries_.end()) entries_.erase(it);
}

stdfs::path default_credentials_file() { return paths::get_app_config_dir() / "secure" / "credentials.json"; }

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(store_mutex);
  store_override = std::move(store);
}

std::optional<std::string> read_secure_credential(std::string_view target) {
  auto bytes = current_store()->read_bytes(target);
  if (!bytes) return std::nullopt;
  if (!text::is_valid_utf8(*bytes)) {
    std::size_t i = 0;
    while (i < bytes->size()) {
      std::size_t n = text::utf8_sequence_length(*bytes, i);
      if (n == 0) break;
      i += n;
    }
    throw CredentialError(fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i));
  }
  return bytes;
}

void write_secure_credential(std::string_view target, std::string_view user, std::string_view blob) {
  current_store()->write(target, user, blob);
}

void delete_secure_credential(std::string_view target) { current_store()->remove(target); }

}  // namespace vellmar::platform
