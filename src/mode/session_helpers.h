// Small routines kept beside the database code for the session manager, the session-usage import, the
// message-content reader, the proxy's Claude Desktop model list and the Antigravity configuration writer.
#pragma once

#include <boost/json/value.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::database {
class Database;
}

namespace vellmar::mode {

struct ClaudeDesktopStackRoute;  // mode/stack.h

// The regular "*.jsonl" files (extension case-sensitive) one level below `dir`, in listing order.
std::vector<std::filesystem::path> collect_jsonl_files(const std::filesystem::path& dir);

// The trimmed "aiTitle" of a line whose "type" is "ai-title"; nothing when absent or blank.
std::optional<std::string> extract_ai_title(const boost::json::value& line);

// The part file's path relative to `root` (components joined by "/", invalid names repaired) and its
// JSON value; nothing when the file cannot be read, is not UTF-8 JSON, or lies outside `root`.
std::optional<std::pair<std::string, boost::json::value>> read_storage_part_file(const std::filesystem::path& root,
                                                                                 const std::filesystem::path& file);

// The image source record of a content block; other members are ignored.
struct MediaSource {
  std::optional<std::string> type;
  std::optional<std::string> media_type;
  std::optional<std::string> data;
};
// Reads the record from the text of one JSON object. Throws AppError (Json) "duplicate field `data`"
// when a member occurs twice, and for a member of the wrong type.
MediaSource read_media_source(std::string_view object_text);

// The models the Claude Desktop stack publishes, in member order, no two with the same id; empty (and the
// database untouched) unless Claude Desktop is in stack mode. Reads the live-state file in home +
// ".vellmar". Throws AppError when the live state or a member's provider cannot be read.
std::vector<ClaudeDesktopStackRoute> claude_desktop_stack_models(const database::Database& db);

// The trimmed "modelId" text of a model entry, as a new JSON string; nothing for anything else.
std::optional<boost::json::value> extract_model_id(const boost::json::value& entry);

}  // namespace vellmar::mode
