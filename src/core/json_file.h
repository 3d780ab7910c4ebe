// The program's own small JSON stores (account stores, login stashes, markers, the live-state journal):
// reading that never fails and sets unreadable files aside, and pretty-printed writing through atomic_write.
#pragma once

#include <sys/types.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/json/value_from.hpp>

#include "core/error.h"
#include "core/json.h"

namespace vellmar::json_file {

namespace detail {

// The whole file, or why it could not be read. `missing` is set (and nothing else) when it does not exist.
struct ReadBytes {
  bool missing = false;
  std::optional<std::string> bytes;
  std::string reason;
};
ReadBytes read_bytes(const std::filesystem::path& path);

// Moves an unreadable store aside as "{path}.unreadable-{unix ms}" with the warning. When even that fails
// the file stays and is protected from being overwritten (see fs::protect_file).
void quarantine(const std::filesystem::path& path, std::string_view label, const std::string& reason);

// The store was read cleanly (or is gone): a protection left by an earlier failed quarantine is lifted.
void clear_protection(const std::filesystem::path& path);

}  // namespace detail

// Reads a store file and never fails. A missing file gives `empty` silently. A file that cannot be read or
// decoded is moved aside, with a warning naming `label`, and `empty` is returned.
//
// `decode` turns the file into the record and throws (any std::exception; its what() becomes the reason in
// the warning) when it does not fit. It takes either the parsed document (`const json::value&`; the file is
// then parsed as one JSON value followed only by white space, at most 128 levels deep) or the raw text
// (`std::string_view`), for records whose decoder needs the text itself, e.g. to reject repeated keys.
template <class T, class Decode>
T read_json_or_quarantine(const std::filesystem::path& path, std::string_view label, Decode&& decode, T empty) {
  detail::ReadBytes read = detail::read_bytes(path);
  if (read.missing) {
    detail::clear_protection(path);
    return empty;
  }
  std::string reason = std::move(read.reason);
  if (read.bytes) {
    try {
      if constexpr (std::is_invocable_v<Decode&, const json::value&>) {
        json::value doc = json::parse(*read.bytes);
        T record = decode(static_cast<const json::value&>(doc));
        detail::clear_protection(path);
        return record;
      } else {
        T record = decode(std::string_view(*read.bytes));
        detail::clear_protection(path);
        return record;
      }
    } catch (const std::exception& e) {
      reason = e.what();
    }
  }
  detail::quarantine(path, label, reason);
  return empty;
}

// A copy with every object's keys in ascending order of their UTF-8 bytes, at every depth (inside arrays
// too); arrays keep their element order.
json::value sort_json_keys(const json::value& v);

// Writes the value pretty-printed (two spaces, raw UTF-8, no final newline) with sorted keys, through
// atomic_write. Missing parent directories are created (AppError::Io on failure). Stores holding tokens or
// keys pass 0600 as `mode`.
void write_json_sorted(const std::filesystem::path& path, const json::value& value,
                       std::optional<mode_t> mode = std::nullopt);

// The same for a record that converts with boost::json::value_from; a failing conversion is
// AppError::JsonSerialize.
template <class T>
  requires(!std::is_convertible_v<const T&, json::value>)
void write_json_sorted(const std::filesystem::path& path, const T& record, std::optional<mode_t> mode = std::nullopt) {
  json::value v;
  try {
    v = boost::json::value_from(record);
  } catch (const AppError&) {
    throw;
  } catch (const std::exception& e) {
    throw AppError::json_serialize(SourceError::from_text(e.what()));
  }
  write_json_sorted(path, v, mode);
}

inline constexpr std::string_view live_state_file_name = "live-state.json";

// Writes the live-state journal "live-state.json" in `dir` durably: pretty-printed in the record's own key
// order, owner-only (0600), flushed to stable storage before it replaces the old file.
void save_live_state(const std::filesystem::path& dir, const json::value& state);

}  // namespace vellmar::json_file
