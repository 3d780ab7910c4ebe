#include "database/dao/rows.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "core/text.h"

namespace vellmar::database {

ConversionFailure::ConversionFailure(int column, std::string message)
    : column_(column),
      message_(std::move(message)),
      display_(fmt::format("Conversion error from type Text at index: {}, {}", column_, message_)) {}

std::string read_text_column(const Statement& st, int col) {
  std::string text = st.get_text(col);
  if (!text::is_valid_utf8(text))
    throw ConversionFailure(col, fmt::format("invalid utf-8 sequence in column {}", st.column_name(col)));
  return text;
}

std::optional<std::string> read_opt_text_column(const Statement& st, int col) {
  if (st.is_null(col)) return std::nullopt;
  return read_text_column(st, col);
}

std::optional<std::size_t> read_opt_usize_column(const Statement& st, int col) {
  std::optional<std::int64_t> v = st.get_opt_int64(col);
  if (!v) return std::nullopt;
  if (*v < 0) throw AppError::database(fmt::format("Integral value out of range at index {}: {}", col, *v));
  return static_cast<std::size_t>(*v);
}

ConversionFailure json_column_failure(const Statement& st, int col, std::string_view context,
                                      std::string_view parser_message) {
  std::string name = st.column_name(col);
  if (name.empty()) name = "?";
  return ConversionFailure(col, fmt::format("{} 的 {} 无法解析，已保持原样未改动: {}", context, name, parser_message));
}

json::value read_json_column_value(const Statement& st, int col, std::string_view context) {
  std::string text = read_text_column(st, col);
  try {
    // Into default storage: the parser's arena is not safe to share once the value is cached.
    return json::value(json::parse(text), {});
  } catch (const json::ParseFailure& e) {
    throw json_column_failure(st, col, context, e.what());
  }
}

VELLMAR_RECORD_DEF(UnreadableRow, "UnreadableRow",
                   field<&UnreadableRow::id_>("id"),
                   field<&UnreadableRow::name_>("name"),
                   field<&UnreadableRow::error_>("error"))

void log_skipped_rows(const std::vector<UnreadableRow>& unreadable, std::string_view label) {
  for (const auto& row : unreadable) spdlog::warn("{}: 跳过读不出来的 {}: {}", label, row.id_, row.error_);
}

}  // namespace vellmar::database
