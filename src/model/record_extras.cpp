#include "model/record_extras.h"

#include <charconv>

namespace vellmar::model {

void throw_non_finite(std::string_view label, double value) {
  std::string shown = std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  throw AppError::json_serialize(
      SourceError::from_text(std::string(label) + " is " + shown + ", which cannot be written as a JSON number"));
}

void Codec<float>::decode(const json::value& v, Ctx& ctx, float& out) {
  if (v.is_double()) out = static_cast<float>(v.get_double());
  else if (v.is_int64()) out = static_cast<float>(v.get_int64());
  else if (v.is_uint64()) out = static_cast<float>(v.get_uint64());
  else ctx.invalid_type(v, "f32");
}

json::value Codec<float>::encode(float in) {
  if (!std::isfinite(in)) return nullptr;
  // The shortest text that reads back as this float, taken as the double it names: 0.95f is written
  // "0.95" rather than the double nearest the float.
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, in);
  double d = in;
  std::from_chars(buf, r.ptr, d);
  return json::value(d);
}

}  // namespace vellmar::model
