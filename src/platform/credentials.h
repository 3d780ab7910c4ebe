// Secure storage for secrets kept outside the program's own files (skill repository tokens, the hosted
// account's session): entries keyed by a target name, each with a user name and a secret blob.
// The store behind it is chosen once: an owner-only file store in the data directory on Linux, or an
// in-memory fake in tests. Errors are plain values with a message; callers wrap them in their own texts.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vellmar::platform {

class CredentialError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored blob bytes; none when there is no entry or its blob is empty.
  virtual std::optional<std::string> read_bytes(std::string_view target) = 0;
  virtual void write(std::string_view target, std::string_view user, std::string_view blob) = 0;
  // Removing a missing entry succeeds.
  virtual void remove(std::string_view target) = 0;
};

// Entries in one JSON file (0600, folder 0700), blobs base64-encoded, rewritten atomically.
class FileCredentialStore : public CredentialStore {
 public:
  explicit FileCredentialStore(std::filesystem::path file);
  std::optional<std::string> read_bytes(std::string_view target) override;
  void write(std::string_view target, std::string_view user, std::string_view blob) override;
  void remove(std::string_view target) override;

 private:
  std::filesystem::path file_;
};

class MemoryCredentialStore : public CredentialStore {
 public:
  std::optional<std::string> read_bytes(std::string_view target) override;
  void write(std::string_view target, std::string_view user, std::string_view blob) override;
  void remove(std::string_view target) override;

 private:
  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>, std::less<>> entries_;
};

// "{data dir}/secure/credentials.json".
std::filesystem::path default_credentials_file();
// Replaces the process-wide store (tests); none restores the default file store.
void set_credential_store(std::shared_ptr<CredentialStore> store);

// The text of the entry; none for no entry or an empty blob. A blob that is not UTF-8 fails and stays.
std::optional<std::string> read_secure_credential(std::string_view target);
void write_secure_credential(std::string_view target, std::string_view user, std::string_view blob);
void delete_secure_credential(std::string_view target);

}  // namespace vellmar::platform
