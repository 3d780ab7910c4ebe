#include "tools/hermes/hermes_config.h"

#include "live/rotating_backup.h"

#include <algorithm>
#include <ctime>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/atomic_write.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/text.h"
#include "tools/hermes/hermes_dirs.h"
#include "live/guarded_edit.h"
#include "settings/settings_store.h"

namespace vellmar::tools {

namespace sfs = std::filesystem;

namespace {

constexpr mode_t SECRET_FILE_MODE = 0600;

// Each line of the text split on "\n" only (a "\r" stays part of its line), with its start offset.
struct TextLine {
  std::string_view text;
  std::size_t offset;
};

std::vector<TextLine> split_text_lines(std::string_view text) {
  std::vector<TextLine> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back({text.substr(pos), pos});
      break;
    }
    lines.push_back({text.substr(pos, nl - pos), pos});
    pos = nl + 1;
  }
  return lines;
}

std::string_view line_key(std::string_view line) { return line.substr(0, line.find(':')); }

// The old text without any occurrence of the section.
std::string cut_section(std::string_view rest, std::string_view key) {
  std::string out;
  while (auto range = find_top_level_section(rest, key)) {
    out.append(rest.substr(0, range->start));
    rest.remove_prefix(range->end);
  }
  out.append(rest);
  return out;
}

}  // namespace

sfs::path get_hermes_config_path() { return tools::get_hermes_config_dir() / "config.yaml"; }

sfs::path hermes_config_backup_dir() { return paths::get_app_config_dir() / "backups" / "hermes"; }

live::FileOpsLock& hermes_config_lock() {
  static live::FileOpsLock lock;
  return lock;
}

bool is_top_level_key_line(std::string_view line) {
  if (line.empty()) return false;
  char first = line[0];
  if (first == ' ' || first == '\t' || first == '#' || first == '-') return false;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  if (colon + 1 == line.size()) return true;
  char next = line[colon + 1];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

std::optional<TextRange> find_top_level_section(std::string_view text, std::string_view key) {
  std::optional<TextRange> range;
  for (const TextLine& line : split_text_lines(text)) {
    if (!is_top_level_key_line(line.text)) continue;
    if (range) {
      range->end = line.offset;
      return range;
    }
    std::string_view t = line.text;
    if (t.size() <= key.size() || t.substr(0, key.size()) != key || t[key.size()] != ':') continue;
    std::string_view after = t.substr(key.size() + 1);
    if (after.empty() || after[0] == '\t' || after[0] == '\r' || after[0] == ' ')
      range = TextRange{line.offset, text.size()};
  }
  return range;
}

formats::yaml::Value hermes_read_config() {
  sfs::path path = get_hermes_config_path();
  std::optional<std::string> text = live::read_optional_text_file(path);
  if (!text || text::trim(*text).empty()) return formats::yaml::Value::mapping();

  // Of a repeated top-level key only the last section is kept: the reader refuses repeated keys, and
  // Hermes itself takes the last one.
  std::vector<TextLine> keyed;
  std::unordered_map<std::string, int> counts;
  bool repeated = false;
  for (const TextLine& line : split_text_lines(*text)) {
    if (!is_top_level_key_line(line.text)) continue;
    keyed.push_back(line);
    if (++counts[std::string(line_key(line.text))] > 1) repeated = true;
  }
  std::string repaired;
  std::string_view source = *text;
  if (repeated) {
    repaired.append(source.substr(0, keyed.front().offset));
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      std::size_t end = i + 1 < keyed.size() ? keyed[i + 1].offset : source.size();
      std::string key(line_key(keyed[i].text));
      if (counts[key]-- != 1) {
        spdlog::warn("[HermesConfig] Hermes config: dropped duplicate top-level section '{}' (keeping the last "
                     "occurrence)",
                     key);
        continue;
      }
      repaired.append(source.substr(keyed[i].offset, end - keyed[i].offset));
    }
    source = repaired;
  }
  formats::yaml::ReadResult read = formats::yaml::read_document(source);
  if (read.error)
    throw AppError::config(fmt::format("Failed to parse Hermes config as YAML: {}", read.error->display()));
  // A text of comments only holds no document.
  return read.value.value_or(formats::yaml::Value::mapping());
}

std::optional<std::string> hermes_write_config(std::string_view section, const formats::yaml::Value& value) {
  sfs::path path = get_hermes_config_path();
  std::string old_text = live::read_optional_text_file(path).value_or(std::string());

  std::string section_text;
  formats::yaml::Value wrapper = formats::yaml::Value::mapping();
  wrapper.pairs().push_back({formats::yaml::Value::string(std::string(section)), value});
  try {
    section_text = formats::yaml::emit_document(wrapper);
  } catch (const formats::yaml::WriteError& e) {
    throw AppError::config(fmt::format("Failed to serialize YAML section '{}': {}", section, e.what()));
  }
  // The text goes into the user's file as it is: it must read back as what was meant.
  formats::yaml::ReadResult back = formats::yaml::read_document(section_text);
  if (back.error || !back.value || *back.value != wrapper)
    throw AppError::config(fmt::format("Failed to serialize YAML section '{}': {}", section,
                                       back.error ? back.error->display() : "text does not read back as the value"));

  std::string new_text;
  if (auto range = find_top_level_section(old_text, section)) {
    std::string rest = cut_section(std::string_view(old_text).substr(range->end), section);
    new_text = old_text.substr(0, range->start) + section_text;
    if ((section_text.empty() || section_text.back() != '\n') && !rest.empty() && rest.front() != '\n')
      new_text += '\n';
    new_text += rest;
  } else {
    new_text = old_text;
    if (!new_text.empty() && new_text.back() != '\n') new_text += '\n';
    new_text += section_text;
    if (new_text.empty() || new_text.back() != '\n') new_text += '\n';
  }
  if (new_text == old_text) return std::nullopt;

  std::optional<std::string> backup;
  if (!old_text.empty()) {
    // The file holds provider keys: its copies are the owner's only.
    live::RotatingBackup rotation{hermes_config_backup_dir(), "hermes", ".yaml", {".yaml", ".yml"},
                                  "[HermesConfig] Failed to remove old Hermes config backup {}: {}"};
    backup = live::write_rotating_backup(rotation, old_text, settings::backup_retain_count()).string();
  }
  {
    std::error_code ec;
    sfs::create_directories(path.parent_path(), ec);
    if (ec) throw AppError::io(path.parent_path(), ec);
  }
  fs::atomic_write(path, new_text, SECRET_FILE_MODE);  // an existing file keeps its own mode
  spdlog::debug("[HermesConfig] Hermes config section '{}' written to {}", section, path.string());
  return backup;
}

std::optional<std::string> write_hermes_section_locked(std::string_view section, const formats::yaml::Value& value) {
  return live::with_file_ops_lock(hermes_config_lock(), [&] { return hermes_write_config(section, value); });
}

}  // namespace vellmar::tools
