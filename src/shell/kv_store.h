// The key-value store: one JSON object per store file in the data directory, read on open and written
// back atomically on save. Keys keep their insertion order.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace vellmar::shell {

class KvStore {
 public:
  // Reads `path` when it exists. A file that is not a JSON object is logged and the store starts empty;
  // the file is left as it is until the next save.
  explicit KvStore(std::filesystem::path path);

  std::optional<boost::json::value> get(std::string_view key) const;
  void set(std::string_view key, boost::json::value value);
  bool remove(std::string_view key);
  bool has(std::string_view key) const;
  boost::json::object entries() const;
  // Writes the store (pretty JSON). Throws AppError.
  void save() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  boost::json::object data_;
};

}  // namespace vellmar::shell
