#include "formats/env_file.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/error.h"
#include "core/text.h"
#include "formats/live_patch_error.h"

namespace vellmar::formats {

namespace {

std::string_view trim_start(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\v\f");
  return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}

// The value of a line: the trimmed text after the first "=", empty without one.
std::string_view line_value(std::string_view line) {
  auto eq = line.find('=');
  if (eq == std::string_view::npos) return {};
  return text::trim(line.substr(eq + 1));
}

// One pair of enclosing double quotes (else single quotes) taken off; a lone quote character stays.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return v.substr(1, v.size() - 2);
  return v;
}

struct Line {
  std::string text;
  std::optional<std::string> key;
};

bool has_key(const std::vector<std::pair<std::string, std::string>>& set, std::string_view key) {
  return std::any_of(set.begin(), set.end(), [&](const auto& kv) { return kv.first == key; });
}

void check_entry(std::string_view key, std::string_view value) {
  if (!is_valid_env_key(key))
    throw AppError::invalid_input(fmt::format(
        "Refusing to write the .env key {}: keys may hold only ASCII letters, digits and underscores", debug_quote(key)));
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw AppError::invalid_input(
        fmt::format("Refusing to write the .env value of {}: it holds a line break or NUL character", key));
}

}  // namespace

bool is_valid_env_key(std::string_view key) {
  if (key.empty()) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<std::string> env_line_key(std::string_view line) {
  std::string_view rest = trim_start(line);
  if (!rest.empty() && rest.front() == '#') return std::nullopt;
  if (rest.substr(0, 7) == "export ") rest.remove_prefix(7);
  auto eq = rest.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view key = text::trim(rest.substr(0, eq));
  if (!is_valid_env_key(key)) return std::nullopt;
  return std::string(key);
}

std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (auto key = env_line_key(line)) {
      std::string value(line_value(line));
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& kv) { return kv.first == *key; });
      if (it != out.end()) it->second = std::move(value);
      else out.emplace_back(std::move(*key), std::move(value));
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return out;
}

bool env_line_matches_removal(const EnvRemovalRule& rule, std::string_view line) {
  auto key = env_line_key(line);
  if (!key || *key != rule.first || rule.second.empty()) return false;
  std::string_view value = unquote(line_value(line));
  return std::any_of(rule.second.begin(), rule.second.end(), [&](const std::string& v) { return v == value; });
}

std::string render_env_live_edit(const EnvLivePatch& patch, const std::filesystem::path& path,
                                 std::optional<std::string_view> text) {
  for (const auto& [key, value] : patch.set) check_entry(key, value);

  std::vector<Line> lines;
  std::string eol = "\n";
  bool ends_with_lf = true;
  if (text && !text->empty()) {
    check_live_text_utf8(path_display(path), *text);
    std::string_view t = *text;
    if (t.find("\r\n") != std::string_view::npos) eol = "\r\n";
    ends_with_lf = t.back() == '\n';
    if (ends_with_lf) t.remove_suffix(1);
    std::size_t pos = 0;
    for (;;) {
      std::size_t lf = t.find('\n', pos);
      std::string_view line = t.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
      // Every carriage return at a line's end goes, not just one: a stray one left in front of the line
      // feed written after the line would turn the file's line ends into CRLF on the next edit.
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      lines.push_back({std::string(line), env_line_key(line)});
      if (lf == std::string_view::npos) break;
      pos = lf + 1;
    }
  }

  auto erase_if = [&](auto pred) { lines.erase(std::remove_if(lines.begin(), lines.end(), pred), lines.end()); };

  if (patch.remove_matching) {
    erase_if([&](const Line& l) { return l.key && patch.remove_matching(*l.key) && !has_key(patch.set, *l.key); });
  }
  for (const auto& [key, value] : patch.set) {
    bool written = false;
    for (auto it = lines.begin(); it != lines.end();) {
      if (!it->key || *it->key != key) {
        ++it;
        continue;
      }
      if (written) {
        it = lines.erase(it);
        continue;
      }
      bool exported = trim_start(it->text).substr(0, 7) == "export ";
      it->text = (exported ? "export " : "") + key + "=" + value;
      written = true;
      ++it;
    }
    if (!written) lines.push_back({key + "=" + value, key});
  }
  erase_if([&](const Line& l) {
    return l.key && !has_key(patch.set, *l.key) &&
           std::find(patch.remove.begin(), patch.remove.end(), *l.key) != patch.remove.end();
  });
  for (const auto& rule : patch.remove_if_equal) {
    if (has_key(patch.set, rule.first)) continue;
    erase_if([&](const Line& l) { return env_line_matches_removal(rule, l.text); });
  }

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += eol;
    out += lines[i].text;
  }
  if (!lines.empty() && ends_with_lf) out += eol;
  return out;
}

EnvLivePatch gemini_env_patch(const std::vector<std::pair<std::string, std::string>>& pairs,
                              std::function<bool(std::string_view)> owned) {
  EnvLivePatch patch;
  patch.set = pairs;
  patch.remove_matching = std::move(owned);
  return patch;
}

}  // namespace vellmar::formats
