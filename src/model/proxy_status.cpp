#include "model/proxy_status.h"

namespace vellmar::model {

VELLMAR_RECORD_DEF(ActiveTarget, "ActiveTarget",
                   field<&ActiveTarget::app_type_>("app_type"),
                   field<&ActiveTarget::provider_name_>("provider_name"),
                   field<&ActiveTarget::provider_id_>("provider_id"))

VELLMAR_RECORD_DEF(ProxyStatus, "ProxyStatus",
                   field<&ProxyStatus::running_>("running"),
                   field<&ProxyStatus::address_>("address"),
                   field<&ProxyStatus::port_>("port"),
                   field<&ProxyStatus::active_connections_>("active_connections"),
                   field<&ProxyStatus::total_requests_>("total_requests"),
                   field<&ProxyStatus::success_requests_>("success_requests"),
                   field<&ProxyStatus::failed_requests_>("failed_requests"),
                   field<&ProxyStatus::success_rate_>("success_rate"),
                   field<&ProxyStatus::uptime_seconds_>("uptime_seconds"),
                   field<&ProxyStatus::current_provider_>("current_provider").null_if_none(),
                   field<&ProxyStatus::current_provider_id_>("current_provider_id").null_if_none(),
                   field<&ProxyStatus::last_request_at_>("last_request_at").null_if_none(),
                   field<&ProxyStatus::last_error_>("last_error").null_if_none(),
                   field<&ProxyStatus::failover_count_>("failover_count"),
                   field<&ProxyStatus::active_targets_>("active_targets"))

VELLMAR_RECORD_DEF(ProxyServerInfo, "ProxyServerInfo",
                   field<&ProxyServerInfo::address_>("address"),
                   field<&ProxyServerInfo::port_>("port"),
                   field<&ProxyServerInfo::started_at_>("started_at"))

}  // namespace vellmar::model
