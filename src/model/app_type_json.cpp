#include "model/app_type_json.h"

namespace vellmar::model {

void Codec<AppType>::decode(const json::value& v, Ctx& ctx, AppType& out) {
  static const EnumDef def = [] {
    EnumDef d{"AppType", {}};
    for (AppType app : model::all_app_types) d.names.push_back(model::as_str(app));
    return d;
  }();
  out = model::all_app_types[decode_enum(def, v, ctx)];
}

}  // namespace vellmar::model
