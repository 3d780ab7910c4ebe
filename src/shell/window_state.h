// Window state kept across runs in ".window-state.json" of the data directory: per window label the
// inner size, the outer position and the maximized flag. The "tray-panel" window is never kept.
#pragma once

#include <filesystem>
#include <string>

#include "shell/windows.h"

namespace vellmar::shell {

inline constexpr const char* window_state_file_name = ".window-state.json";

// Writes the state of every window except "tray-panel"; entries of windows that are gone stay. Throws AppError.
void save_window_state(const WindowManager& windows, const std::filesystem::path& data_dir);
// Applies the saved state to the window `label` when there is one (a position that lies on no monitor is
// not applied). A missing file does nothing; an unreadable one is logged and ignored.
void restore_window_state(WindowManager& windows, const std::string& label, const std::filesystem::path& data_dir);

}  // namespace vellmar::shell
