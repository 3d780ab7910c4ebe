#include "model/session_image_source.h"

namespace vellmar::model {

VELLMAR_ENUM_DEF(SessionImageKind, "ImageSource", "inline", "local_file");

void Codec<SessionImageSource>::decode(const json::value& v, Ctx& ctx, SessionImageSource& out) {
  out = {};
  out.kind_ = static_cast<SessionImageKind>(read_internal_tag(enum_def(EnumTag<SessionImageKind>{}), "kind", v, ctx));
  for (const auto& kv : v.get_object()) {
    if (kv.key() != "kind") out.fields_.insert_or_assign(kv.key(), kv.value());
  }
}

json::value Codec<SessionImageSource>::encode(const SessionImageSource& in) {
  json::object o{{"kind", enum_name(in.kind_)}};
  for (const auto& kv : in.fields_) o.insert_or_assign(kv.key(), kv.value());
  return o;
}

SessionImageSource read_session_image_source(const json::value& value) { return from_value<SessionImageSource>(value); }

}  // namespace vellmar::model
