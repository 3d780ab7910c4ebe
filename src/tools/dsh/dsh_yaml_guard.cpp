#include "tools/dsh/dsh_yaml_guard.h"

#include "core/text.h"

namespace vellmar::tools {

namespace {

constexpr std::string_view empty_sequence_text = "[]\n";

const char* const block_style_message = "Use block-style YAML for the DeepSeek Harness profile";
const char* const dynamic_entry_message =
    "This DeepSeek Harness profile entry uses YAML tags (such as !!js), anchors or aliases; edit it in "
    "cordis.patch.yml directly";
const char* const broken_result_message =
    "This change would leave a YAML alias without its anchor; edit cordis.patch.yml directly";

struct Line {
  std::size_t begin;
  std::string_view text;  // with its "\n" when it has one
};

// The text cut after every "\n"; the last line may lack one.
std::vector<Line> split_lines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.push_back(Line{pos, text.substr(pos, end - pos)});
    pos = end;
  }
  return lines;
}

std::string_view strip_line_ending(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view rtrim_ascii(std::string_view s) {
  while (!s.empty() && ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// "- " at column 0, or a line that is "-" once trailing white space is gone.
bool is_item_start(std::string_view line) {
  if (line.size() >= 2 && line[0] == '-' && line[1] == ' ') return true;
  return rtrim_ascii(line) == "-";
}

bool is_blank_or_comment(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && ascii_space(line[i])) ++i;
  return i == line.size() || line[i] == '#';
}

bool is_white_space(char32_t c) {
  return (c >= 9 && c <= 13) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The Unicode scalar values of a line; a byte that starts no valid sequence counts as U+FFFD.
std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = text::utf8_sequence_length(s, i);
    if (len == 0) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    char32_t cp = 0;
    if (len == 1) {
      cp = b0;
    } else {
      cp = b0 & (0xFF >> (len + 1));
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

}  // namespace

std::vector<formats::yaml::Value> parse_dsh_patch_sequence(std::string_view text) {
  formats::yaml::ReadResult read = formats::yaml::read_document(text);
  if (read.error) throw AppError::config(std::string(dsh_invalid_yaml_prefix) + ": " + read.error->display());
  if (!read.value || read.value->is_null()) return {};
  if (!read.value->is_sequence()) throw AppError::config("DeepSeek Harness profile must be a YAML sequence");
  return std::move(read.value->items());
}

bool line_has_dynamic_yaml(std::string_view line) {
  enum class Quote { None, Double, Single } quote = Quote::None;
  bool escape = false;
  bool after_space = true;
  bool node_start = true;
  char32_t prev1 = U' ';
  char32_t prev2 = U' ';
  std::vector<char32_t> chars = decode(line);
  auto push_prev = [&](char32_t c) {
    prev2 = prev1;
    prev1 = c;
  };
  for (std::size_t k = 0; k < chars.size(); ++k) {
    char32_t c = chars[k];
    if (quote == Quote::Double) {
      if (escape) {
        escape = false;
      } else if (c == U'\\') {
        escape = true;
      } else if (c == U'"') {
        quote = Quote::None;
        node_start = false;
        after_space = false;
        push_prev(c);
      }
      continue;
    }
    if (quote == Quote::Single) {
      if (c == U'\'') {
        if (k + 1 < chars.size() && chars[k + 1] == U'\'') {
          ++k;
        } else {
          quote = Quote::None;
          node_start = false;
          after_space = false;
          push_prev(c);
        }
      }
      continue;
    }
    if (is_white_space(c)) {
      after_space = true;
      push_prev(c);
      continue;
    }
    if (c == U'#' && after_space) return false;
    if ((c == U'!' || c == U'&' || c == U'*') && node_start) return true;
    if (c == U':' && prev1 == U'<' && prev2 == U'<') return true;
    if ((c == U'"' || c == U'\'') && node_start) {
      quote = c == U'"' ? Quote::Double : Quote::Single;
      after_space = false;
      push_prev(c);
      continue;
    }
    if (c == U',' || c == U':' || c == U'[' || c == U'{') {
      node_start = true;
    } else if (c == U'-' || c == U'?') {
      bool indicator = k + 1 >= chars.size() || is_white_space(chars[k + 1]);
      node_start = node_start && indicator;
    } else {
      node_start = false;
    }
    after_space = false;
    push_prev(c);
  }
  return false;
}

std::string splice_dsh_patch_entry(std::string_view text, std::size_t entry_count, bool replace, std::size_t index,
                                   const formats::yaml::Value* entry) {
  std::string fallback = (entry_count == 0 || (entry_count == 1 && replace)) ? std::string(empty_sequence_text) : "";
  std::string replacement;
  if (entry != nullptr) {
    try {
      replacement = formats::yaml::emit_sequence({*entry});
    } catch (const formats::yaml::WriteError& e) {
      throw AppError::config(e.what());
    }
  } else {
    replacement = fallback;
  }

  std::vector<Line> lines = split_lines(text);
  std::string result;
  if (entry_count > 0) {
    std::vector<std::size_t> offsets;
    for (const Line& line : lines)
      if (is_item_start(line.text)) offsets.push_back(line.begin);
    if (offsets.size() != entry_count) throw AppError::config(block_style_message);
    if (replace) {
      std::size_t begin = offsets[index];
      std::size_t end = index + 1 < offsets.size() ? offsets[index + 1] : text.size();
      if (entry != nullptr) {
        for (const Line& line : lines) {
          if (line.begin < begin || line.begin >= end) continue;
          if (line_has_dynamic_yaml(strip_line_ending(line.text))) throw AppError::config(dynamic_entry_message);
        }
      }
      result.reserve(text.size() + replacement.size());
      result.append(text.substr(0, begin));
      result += replacement;
      result.append(text.substr(end));
    } else {
      if (replacement.empty()) return std::string(text);
      result.assign(text);
      if (!result.empty() && result.back() != '\n') result += '\n';
      result += replacement;
    }
  } else {
    for (const Line& line : lines)
      if (is_blank_or_comment(line.text)) result.append(line.text);
    if (!result.empty() && result.back() != '\n') result += '\n';
    result += entry != nullptr ? replacement : std::string(empty_sequence_text);
  }

  std::vector<formats::yaml::Value> after;
  try {
    after = parse_dsh_patch_sequence(result);
  } catch (const AppError&) {
    throw AppError::config(broken_result_message);
  }
  // Every entry the edit did not aim at must read back as it was. Removing an entry that re-defines an
  // anchor would otherwise silently change what a later alias stands for.
  std::vector<formats::yaml::Value> expected;
  try {
    expected = parse_dsh_patch_sequence(text);
  } catch (const AppError&) {
    return result;
  }
  if (replace && index < expected.size()) {
    if (entry != nullptr) {
      expected[index] = *entry;
    } else {
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(index));
    }
  } else if (entry != nullptr) {
    expected.push_back(*entry);
  }
  if (after != expected) throw AppError::config(broken_result_message);
  return result;
}

AppError attach_dsh_yaml_error_path(const std::filesystem::path& path, const AppError& error) {
  if (error.kind() != AppError::Kind::Config || !text::starts_with(error.text(), dsh_invalid_yaml_prefix)) return error;
  return AppError::config(error.text() + " (" + path_display(path) + ")");
}

AppError attribute_dsh_yaml_error(const std::vector<std::filesystem::path>& targets,
                                  const std::vector<std::string>& texts, const AppError& error) {
  if (error.kind() != AppError::Kind::Config || !text::starts_with(error.text(), dsh_invalid_yaml_prefix)) return error;
  std::size_t n = std::min(targets.size(), texts.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (targets[i].filename() != "cordis.patch.yml") continue;
    try {
      parse_dsh_patch_sequence(texts[i]);
    } catch (const AppError& failure) {
      if (failure.kind() == AppError::Kind::Config && text::starts_with(failure.text(), dsh_invalid_yaml_prefix)) {
        return attach_dsh_yaml_error_path(targets[i], failure);
      }
    }
  }
  return error;
}

}  // namespace vellmar::tools
