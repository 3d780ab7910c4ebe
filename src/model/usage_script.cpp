#include "model/usage_script.h"

#include "core/error.h"

#include <algorithm>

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

std::uint64_t UsageScript::request_timeout_secs() const {
  if (!timeout_) return 10;
  return std::clamp<std::uint64_t>(*timeout_, 2, 30);
}

void check_auto_query_interval(const UsageScript& script) {
  if (!script.auto_query_interval_ || *script.auto_query_interval_ <= 1440) return;
  std::string value = std::to_string(*script.auto_query_interval_);
  throw AppError::localized("usage_script.interval_too_large", "自动查询间隔不能超过 1440 分钟（24小时），当前值: " + value,
                            "Auto query interval cannot exceed 1440 minutes (24 hours), current: " + value);
}

}  // namespace vellmar::model
