#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

// One scan of a project: a session file in its sessions folder.
struct ScanEntry {
    std::filesystem::path path;
    std::string name;             // the label from the file name; empty when it carries none
    std::int64_t started_ns = 0;  // start time from the file name; 0 when it carries none
    std::int64_t size_bytes = 0;  // -1 when it cannot be read
    bool interrupted = false;     // not empty and not finished as a session file
};

struct ProjectSummary {
    std::string name;
    std::string crs;
    std::int64_t scan_count = 0;
    std::int64_t total_bytes = 0;
    bool exists = false;
};

// Newest first; scans without a start time last.
std::vector<ScanEntry> list_project_sessions(const std::filesystem::path& root);
ScanEntry parse_scan_entry(const std::filesystem::path& file);
// The file ends with the MCAP magic that every finished session file ends with.
bool session_file_complete(const std::filesystem::path& file);
// The session file first, then every entry of its folder named after it followed by a dot.
std::vector<std::filesystem::path> scan_files(const std::filesystem::path& session_file);
// Whether the deliverables of a session file are being written now, into a folder named after it.
using DeliverablesWritingProbe = std::function<bool(const std::filesystem::path& session_file)>;

// Renames the scan with its companions; the session file's new path, or nothing and `error`. A scan
// whose deliverables are being written keeps its name until they are done.
std::optional<std::filesystem::path> rename_scan(const std::filesystem::path& session_file,
                                                 const std::string& new_label, std::string& error,
                                                 const DeliverablesWritingProbe& writing_deliverables = {});
bool repair_scan(const std::filesystem::path& session_file, std::string& error);
ProjectSummary read_project_summary(const std::filesystem::path& folder);

// The refusal for a scan whose session file is still being recorded ("... before " + action +
// "."); empty when it is not.
std::string scan_in_use_refusal(const std::filesystem::path& session_file, const char* action);

}  // namespace zavrin::desktop
