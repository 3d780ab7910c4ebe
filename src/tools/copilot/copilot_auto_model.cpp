#include "tools/copilot/copilot_auto_model.h"

namespace vellmar::tools {

VELLMAR_RECORD_DEF(CopilotAutoResponse, "CopilotAutoResponse",
                   field<&CopilotAutoResponse::session_token_>("session_token"),
                   field<&CopilotAutoResponse::selected_model_>("selected_model"),
                   field<&CopilotAutoResponse::expires_at_>("expires_at"))

}  // namespace vellmar::tools
