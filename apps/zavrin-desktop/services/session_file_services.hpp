#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zavrin::desktop {

// What the project store needs of session recording, gathered in one place: scan-name rules,
// the recorder's file naming, the recorder's lock on an open session file, and repair.

// ASCII letters, digits, '-' and '_' kept; white space between kept characters becomes one
// '-'; '-' and '_' trimmed at both ends; at most 48 characters.
std::string sanitize_scan_name(std::string_view name);

// "zavrin-session-" + label + "-" + start + ".mcap", or without the label part when the
// sanitised label is empty.
std::string session_file_name(std::uint64_t start_ns, std::string_view label);

// True while a recorder holds its advisory lock on the file (it is still being written).
bool session_file_in_use(const std::filesystem::path& file);

struct SessionRepairOutcome {
    bool ok = false;
    std::string error;  // lower case, without a full stop
};

using SessionRepairFunction = std::function<SessionRepairOutcome(const std::filesystem::path& damaged,
                                                                 const std::filesystem::path& output)>;

// Copies every readable message of a damaged session file into a new finished file.
SessionRepairOutcome repair_session_file(const std::filesystem::path& damaged,
                                         const std::filesystem::path& output);

// Replaces the repair used by repair_session_file (an empty function restores the built-in one).
void set_session_repair_function(SessionRepairFunction repair);

}  // namespace zavrin::desktop
