#pragma once

#include <filesystem>

namespace zavrin::recording {

// True while a recorder holds the session file open for writing (it keeps an advisory lock on
// it). Repair and rename use this to leave a recording in progress alone. False for files
// that do not exist or cannot be opened.
bool is_session_file_locked(const std::filesystem::path& path);

}  // namespace zavrin::recording
