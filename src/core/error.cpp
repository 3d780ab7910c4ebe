#include "core/error.h"
#include "core/own_thread.h"

#include <fmt/format.h>

#include "core/text.h"

namespace vellmar {

SourceError SourceError::from_errc(const std::error_code& ec) {
  std::string message = ec.message();
  return {message, fmt::format("Os {{ code: {}, message: {} }}", ec.value(), debug_quote(message))};
}

SourceError SourceError::from_text(std::string message) {
  std::string debug = fmt::format("Error({})", debug_quote(message));
  return {std::move(message), std::move(debug)};
}

AppError::AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) { finish(); }

AppError AppError::io(const std::filesystem::path& path, const std::error_code& ec) {
  AppError e(Kind::Io, path_display(path));
  e.source_ = SourceError::from_errc(ec);
  e.os_error_ = ec;
  e.finish();
  return e;
}

AppError AppError::io_context(std::string context, const std::error_code& ec) {
  AppError e(Kind::IoContext, std::move(context));
  e.source_ = SourceError::from_errc(ec);
  e.os_error_ = ec;
  e.finish();
  return e;
}

AppError AppError::io_context(std::string context, SourceError source) {
  AppError e(Kind::IoContext, std::move(context));
  e.source_ = std::move(source);
  e.finish();
  return e;
}

AppError AppError::json(const std::filesystem::path& path, SourceError source) {
  return json_text(path_display(path), std::move(source));
}

AppError AppError::json_text(std::string path_text, SourceError source) {
  AppError e(Kind::Json, std::move(path_text));
  e.source_ = std::move(source);
  e.finish();
  return e;
}

AppError AppError::json_serialize(SourceError source) {
  AppError e(Kind::JsonSerialize, {});
  e.source_ = std::move(source);
  e.finish();
  return e;
}

AppError AppError::toml(std::string path_text, SourceError source) {
  AppError e(Kind::Toml, std::move(path_text));
  e.source_ = std::move(source);
  e.finish();
  return e;
}

AppError AppError::http_status(std::uint16_t status, std::string body) {
  AppError e(Kind::HttpStatus, std::move(body));
  e.status_ = status;
  e.finish();
  return e;
}

AppError AppError::localized(std::string_view key, std::string zh, std::string en) {
  AppError e(Kind::Localized, {});
  e.key_ = std::string(key);
  e.zh_ = std::move(zh);
  e.en_ = std::move(en);
  e.finish();
  return e;
}

std::string AppError::display() const {
  switch (kind_) {
    case Kind::Config: return "配置错误: " + text_;
    case Kind::InvalidInput: return "无效输入: " + text_;
    case Kind::Conflict: return "并发冲突: " + text_;
    case Kind::Io: return "IO 错误: " + text_ + ": " + source_.message;
    case Kind::IoContext: return text_ + ": " + source_.message;
    case Kind::Json: return "JSON 解析错误: " + text_ + ": " + source_.message;
    case Kind::JsonSerialize: return "JSON 序列化失败: " + source_.message;
    case Kind::Toml: return "TOML 解析错误: " + text_ + ": " + source_.message;
    case Kind::Lock: return "锁获取失败: " + text_;
    case Kind::McpValidation: return "MCP 校验失败: " + text_;
    case Kind::Message: return text_;
    case Kind::HttpStatus: return fmt::format("HTTP {}: {}", status_, text_);
    case Kind::Localized: return zh_ + " (" + en_ + ")";
    case Kind::Database: return "数据库错误: " + text_;
    case Kind::OmoConfigNotFound: return "OMO 配置文件不存在";
    case Kind::AllProvidersCircuitOpen: return "所有供应商已熔断，无可用渠道";
    case Kind::NoProvidersConfigured: return "未配置供应商";
  }
  return text_;
}

const char* AppError::kind_name(Kind kind) {
  switch (kind) {
    case Kind::Config: return "Config";
    case Kind::InvalidInput: return "InvalidInput";
    case Kind::Conflict: return "Conflict";
    case Kind::Io: return "Io";
    case Kind::IoContext: return "IoContext";
    case Kind::Json: return "Json";
    case Kind::JsonSerialize: return "JsonSerialize";
    case Kind::Toml: return "Toml";
    case Kind::Lock: return "Lock";
    case Kind::McpValidation: return "McpValidation";
    case Kind::Message: return "Message";
    case Kind::HttpStatus: return "HttpStatus";
    case Kind::Localized: return "Localized";
    case Kind::Database: return "Database";
    case Kind::OmoConfigNotFound: return "OmoConfigNotFound";
    case Kind::AllProvidersCircuitOpen: return "AllProvidersCircuitOpen";
    case Kind::NoProvidersConfigured: return "NoProvidersConfigured";
  }
  return "?";
}

std::string AppError::debug() const {
  const char* name = kind_name(kind_);
  switch (kind_) {
    case Kind::Config:
    case Kind::InvalidInput:
    case Kind::Conflict:
    case Kind::Lock:
    case Kind::McpValidation:
    case Kind::Message:
    case Kind::Database:
      return fmt::format("{}({})", name, debug_quote(text_));
    case Kind::Io:
    case Kind::Json:
    case Kind::Toml:
      return fmt::format("{} {{ path: {}, source: {} }}", name, debug_quote(text_), source_.debug);
    case Kind::IoContext:
      return fmt::format("{} {{ context: {}, source: {} }}", name, debug_quote(text_), source_.debug);
    case Kind::JsonSerialize:
      return fmt::format("{} {{ source: {} }}", name, source_.debug);
    case Kind::HttpStatus:
      return fmt::format("{} {{ status: {}, body: {} }}", name, status_, debug_quote(text_));
    case Kind::Localized:
      return fmt::format("{} {{ key: {}, zh: {}, en: {} }}", name, debug_quote(key_), debug_quote(zh_),
                         debug_quote(en_));
    case Kind::OmoConfigNotFound:
    case Kind::AllProvidersCircuitOpen:
    case Kind::NoProvidersConfigured:
      return name;
  }
  return name;
}

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string path_display(const std::filesystem::path& path) { return text::to_valid_utf8(path.native()); }

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

AppError background_job_failure(std::string_view what) {
  return AppError::message(fmt::format("后台线程异常退出: {}", what));
}

}  // namespace vellmar
