#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace zavrin::recording {

// An operator's label made safe for file names: letters, digits, "-" and "_" kept, each run of
// blanks between kept characters becomes one "-", everything else dropped, no leading or
// trailing "-"/"_", at most 48 characters. Possibly empty.
std::string sanitize_scan_name(const std::string& label);

// directory/sessions/zavrin-session-[label-]TIME.mcap with TIME in nanoseconds since 1970.
// Checks nothing on disk; the recorder creates the file exclusively (see McapRecordingSink).
std::filesystem::path new_session_path(const std::filesystem::path& capture_directory,
                                       std::int64_t capture_time_ns, const std::string& label);

}  // namespace zavrin::recording
