#pragma once

// Rescuing an interrupted recording: every message, schema, channel and metadata record that
// can still be read is copied into a new, complete session file.

#include <cstdint>
#include <filesystem>
#include <string>

namespace zavrin::recording {

struct RepairResult {
    bool ok = false;                    // at least one message copied and the new file closed
    std::uint64_t messages_copied = 0;  // messages the new file holds
    std::string error;                  // empty on success; lower case, without a full stop
};

// Copies what survives of `damaged` into `repaired`, which must not exist yet. Refuses a file
// that a recorder still holds open. On failure no new file is left behind. Damage met while
// reading only shortens the copy. Runs on the caller's thread.
RepairResult repair_recording(const std::filesystem::path& damaged, const std::filesystem::path& repaired);

}  // namespace zavrin::recording
