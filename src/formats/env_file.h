// `.env` (dotenv) files: reading their variables and patching them line by line, keeping comments, blank
// lines, order, CRLF line ends and the presence of a final line feed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellmar::formats {

// The key a line defines: leading white space and one leading "export " are skipped; "#" starts a comment;
// the key is the trimmed text before the first "=" and must be non-empty ASCII letters, digits and "_".
std::optional<std::string> env_line_key(std::string_view line);
// True for a key that a line can define (non-empty, ASCII letters, digits and "_").
bool is_valid_env_key(std::string_view key);

// The (key, value) pairs of the lines that define a key, in order; a later line with the same key replaces
// the value of the earlier entry, which keeps its place. Values are trimmed; quotes stay part of them.
std::vector<std::pair<std::string, std::string>> parse_env_text(std::string_view text);

using EnvRemovalRule = std::pair<std::string, std::vector<std::string>>;

struct EnvLivePatch {
  std::function<bool(std::string_view)> remove_matching;      // keys the projection owns (optional)
  std::vector<std::pair<std::string, std::string>> set;       // in order
  std::vector<std::string> remove;
  std::vector<EnvRemovalRule> remove_if_equal;                // key and the values that remove it
};

// Whether `rule` removes `line`: the line defines the rule's key and its value, trimmed and with one pair
// of enclosing double (else single) quotes taken off, equals one of the rule's values.
bool env_line_matches_removal(const EnvRemovalRule& rule, std::string_view line);

// Applies the patch to the file text (nothing when the file does not exist). Throws LivePatchError Parse
// for text that is not UTF-8, and AppError InvalidInput for a key that a line cannot define or a value
// holding a line break or NUL (either would let a value define other variables).
std::string render_env_live_edit(const EnvLivePatch& patch, const std::filesystem::path& path,
                                 std::optional<std::string_view> text);

// The Gemini CLI's `.env` patch: sets the provider's pairs and removes the other keys `owned` accepts.
EnvLivePatch gemini_env_patch(const std::vector<std::pair<std::string, std::string>>& pairs,
                              std::function<bool(std::string_view)> owned);

}  // namespace vellmar::formats
