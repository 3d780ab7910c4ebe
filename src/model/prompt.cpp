#include "model/prompt.h"

namespace vellmar::model {

namespace {
// A defaulted field that the array form must still carry.
template <class F>
F required_in_array(F f) {
  f.array_omissible = false;
  return f;
}
}  // namespace

VELLMAR_RECORD_DEF(Prompt, "Prompt",
                   field<&Prompt::id_>("id"),
                   field<&Prompt::name_>("name"),
                   field<&Prompt::content_>("content"),
                   field<&Prompt::description_>("description"),
                   required_in_array(field<&Prompt::enabled_>("enabled").defaulted()),
                   field<&Prompt::created_at_>("createdAt"),
                   field<&Prompt::updated_at_>("updatedAt"))

}  // namespace vellmar::model
