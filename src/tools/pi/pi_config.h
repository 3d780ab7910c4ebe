// Where the Pi coding agent keeps its files: the agent directory.
#pragma once

#include <filesystem>

namespace vellmar::tools {

// The Pi agent directory: the settings override for "pi", else PI_CODING_AGENT_DIR when it is not empty,
// else home + ".pi" + "agent". A result that is not absolute is AppError InvalidInput
// "{source} must resolve to an absolute directory: {path}" with the source "Pi settings override",
// "PI_CODING_AGENT_DIR" or "Pi default".
std::filesystem::path get_pi_agent_dir();

}  // namespace vellmar::tools
