// The image source that the session commands receive: an object tagged by its member "kind", which names
// "inline" (the image's data in the object) or "local_file" (a file on this computer). The members of
// each kind are left to the session manager, which reads them from `fields_`.
#pragma once

#include "core/json.h"
#include "model/record.h"

namespace vellmar::model {

enum class SessionImageKind { Inline, LocalFile };
VELLMAR_ENUM(SessionImageKind);

struct SessionImageSource {
  SessionImageKind kind_ = SessionImageKind::Inline;
  json::object fields_;  // every member but "kind", in order

  bool operator==(const SessionImageSource&) const = default;
};

// Reads the value; throws DecodeError ("missing field `kind`", "unknown variant `x`, expected `inline` or
// `local_file`", or the invalid-type error of a value that is not an object).
SessionImageSource read_session_image_source(const json::value& value);

template <>
struct Codec<SessionImageSource> {
  static void decode(const json::value& v, Ctx& ctx, SessionImageSource& out);
  static json::value encode(const SessionImageSource& in);
};

}  // namespace vellmar::model
