// The key-value store: one JSON object per store file, read on open and written back atomically on save
// (owner-only: the file 0600, missing folders 0700). Keys keep their insertion order. The web UI's named
// stores live in a folder of their own in the data directory, "{data dir}/stores/{name}", so a store
// name can never reach a file the application keeps there (the database, its journal, settings.json).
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

  // The folder of the named stores inside the data directory.
  static constexpr std::string_view named_store_dir = "stores";
  // The file of the named store `name` (a plain file name): "{data_dir}/stores/{name}". Throws
  // AppError::InvalidInput for an empty name, ".", "..", or a name with a separator or a NUL.
  static std::filesystem::path named_store_path(const std::filesystem::path& data_dir, std::string_view name);
  // Opens the named store. The default store "store.json" used to live in the data directory itself:
  // when only that older file exists it is moved into the stores folder first (or, when the move
  // fails, read from where it is; the next save writes the new place).
  static KvStore open_named(const std::filesystem::path& data_dir, std::string_view name);
  static constexpr std::string_view default_store_name = "store.json";

  std::optional<boost::json::value> get(std::string_view key) const;
  void set(std::string_view key, boost::json::value value);
  bool remove(std::string_view key);
  bool has(std::string_view key) const;
  boost::json::object entries() const;
  // Writes the store (pretty JSON). Throws AppError.
  void save() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  KvStore(std::filesystem::path path, const std::filesystem::path& read_from);
  void load(const std::filesystem::path& from);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  boost::json::object data_;
};

}  // namespace vellmar::shell
