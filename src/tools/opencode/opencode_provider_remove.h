// Taking one provider out of OpenCode's configuration file.
#pragma once

#include <string_view>

namespace vellmar::tools {

// Removes "provider".<id> under the configuration lock, keeping the rest of the document; nothing is
// written when "provider" is not an object or has no such member. The errors of opencode_read_config and
// opencode_write_config.
void opencode_remove_provider(std::string_view id);

}  // namespace vellmar::tools
