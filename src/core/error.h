// AppError: the one failure value of the program's own operations. Thrown as an exception and caught at
// the boundaries (dispatcher, task entry points, proxy handler), which turn it into its display text.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace vellmar {

// The error a lower layer (the OS, a JSON or TOML reader) reported, kept with its own display and
// debug texts.
struct SourceError {
  std::string message;  // display text
  std::string debug;    // structural debug text
  static SourceError from_errc(const std::error_code& ec);
  static SourceError from_text(std::string message);  // debug form: Error("message")
};

class AppError : public std::exception {
 public:
  enum class Kind {
    Config,
    InvalidInput,
    Conflict,
    Io,
    IoContext,
    Json,
    JsonSerialize,
    Toml,
    Lock,
    McpValidation,
    Message,
    HttpStatus,
    Localized,
    Database,
    OmoConfigNotFound,
    AllProvidersCircuitOpen,
    NoProvidersConfigured,
  };

  static AppError config(std::string text) { return AppError(Kind::Config, std::move(text)); }
  static AppError invalid_input(std::string text) { return AppError(Kind::InvalidInput, std::move(text)); }
  static AppError conflict(std::string text) { return AppError(Kind::Conflict, std::move(text)); }
  static AppError io(const std::filesystem::path& path, const std::error_code& ec);
  static AppError io_context(std::string context, const std::error_code& ec);
  static AppError io_context(std::string context, SourceError source);
  static AppError json(const std::filesystem::path& path, SourceError source);
  static AppError json_text(std::string path_text, SourceError source);
  static AppError json_serialize(SourceError source);
  static AppError toml(std::string path_text, SourceError source);
  static AppError lock(std::string text) { return AppError(Kind::Lock, std::move(text)); }
  static AppError mcp_validation(std::string text) { return AppError(Kind::McpValidation, std::move(text)); }
  static AppError message(std::string text) { return AppError(Kind::Message, std::move(text)); }
  static AppError http_status(std::uint16_t status, std::string body);
  static AppError localized(std::string_view key, std::string zh, std::string en);
  static AppError database(std::string text) { return AppError(Kind::Database, std::move(text)); }
  static AppError omo_config_not_found() { return AppError(Kind::OmoConfigNotFound, {}); }
  static AppError all_providers_circuit_open() { return AppError(Kind::AllProvidersCircuitOpen, {}); }
  static AppError no_providers_configured() { return AppError(Kind::NoProvidersConfigured, {}); }

  Kind kind() const { return kind_; }
  // The one text of the text variants; `path` of Io/Json/Toml; `context` of IoContext; `body` of HttpStatus.
  const std::string& text() const { return text_; }
  const SourceError& source() const { return source_; }
  std::uint16_t status() const { return status_; }
  const std::string& key() const { return key_; }
  const std::string& zh() const { return zh_; }
  const std::string& en() const { return en_; }
  // The OS error of Io/IoContext, when one was given.
  const std::error_code& os_error() const { return os_error_; }

  // The text the user reads.
  std::string display() const;
  // The structural debug rendering: Config("x"), HttpStatus { status: 404, body: "x" }.
  std::string debug() const;
  const char* what() const noexcept override { return display_.c_str(); }

  static const char* kind_name(Kind kind);

 private:
  AppError(Kind kind, std::string text);
  void finish() { display_ = display(); }

  Kind kind_;
  std::string text_;
  SourceError source_;
  std::error_code os_error_;
  std::uint16_t status_ = 0;
  std::string key_, zh_, en_;
  std::string display_;
};

// A text in its debug form: double-quoted, with quotes, backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

// The display form of a path: its text, with invalid UTF-8 replaced by U+FFFD.
std::string path_display(const std::filesystem::path& path);

// The text a caught failure shows: an AppError's display text, another exception's what(), or
// "unknown failure".
std::string error_text(const std::exception_ptr& error);

}  // namespace vellmar
