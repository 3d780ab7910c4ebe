// The JSON form of an application: its id text, matched exactly ("claude-desktop"). Include this header
// in a record that holds an AppType.
#pragma once

#include "model/app_type.h"
#include "model/record.h"

namespace vellmar::model {

using model::AppType;

template <>
struct Codec<AppType> {
  static void decode(const json::value& v, Ctx& ctx, AppType& out);
  static json::value encode(AppType in) { return json::value(model::as_str(in)); }
};

}  // namespace vellmar::model
