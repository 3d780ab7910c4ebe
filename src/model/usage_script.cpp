#include "model/usage_script.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(UsageScript, "UsageScript",
                   field<&UsageScript::enabled_>("enabled"),
                   field<&UsageScript::language_>("language"),
                   field<&UsageScript::code_>("code"),
                   field<&UsageScript::timeout_>("timeout"),
                   field<&UsageScript::api_key_>("apiKey"),
                   field<&UsageScript::base_url_>("baseUrl"),
                   field<&UsageScript::access_token_>("accessToken"),
                   field<&UsageScript::user_id_>("userId"),
                   field<&UsageScript::template_type_>("templateType"),
                   field<&UsageScript::auto_query_interval_>("autoQueryInterval"),
                   field<&UsageScript::coding_plan_provider_>("codingPlanProvider"),
                   field<&UsageScript::access_key_id_>("accessKeyId"),
                   field<&UsageScript::secret_access_key_>("secretAccessKey"),
                   field<&UsageScript::team_organization_id_>("teamOrganizationId"),
                   field<&UsageScript::team_project_id_>("teamProjectId"))

}  // namespace vellmar::model
