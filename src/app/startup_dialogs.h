// The blocking Retry/Exit dialogs of the start-up (a legacy configuration that does not load, a database
// that does not open), their texts in English and Chinese, and the rule that picks the language.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar::app {

// Chinese when the first of LANG, LC_ALL, LC_MESSAGES that is set has the language part "zh" (any ASCII
// case). The language part is the text before the first "-", "_", "." or "@" and must be two characters.
bool is_chinese_locale();
// The same rule over given values (none: the variable is unset).
bool is_chinese_locale(const std::optional<std::string>& lang, const std::optional<std::string>& lc_all,
                       const std::optional<std::string>& lc_messages);

struct DialogText {
  std::string title;
  std::string message;
};

// `error_text` is the error's display text.
DialogText legacy_migration_dialog(std::string_view error_text, bool chinese);
DialogText database_init_dialog(std::string_view error_text, std::string_view db_path, bool chinese);

// Shows a blocking Retry/Exit dialog: true for Retry, false for Exit.
using AskRetryOrExit = std::function<bool(const std::string& title, const std::string& message)>;

// Asks through the platform's dialog service. Without a desktop front end the question and its answer
// are written to stderr as well, so a headless run that ends here says why.
bool ask_retry_or_exit(const std::string& title, const std::string& message);

// Environment variable with the answers a headless run gives its start-up dialogs, in order, separated by
// commas: "retry" or "exit" (e.g. "retry,retry"). Once they are used up, or without it, the answer is
// Exit, so an unattended run never waits.
inline constexpr const char* dialog_answers_env = "ZQ_VARNEL_DIALOG_ANSWERS";
// Queues the answers of dialog_answers_env on the scripted dialogs. Unknown words are ignored.
void queue_dialog_answers_from_env();

}  // namespace vellmar::app
