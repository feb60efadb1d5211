/*
 * Passes scan naming, session file naming, the in-use test and repair on to the recording library,
 * so callers deal only in the header's own types. Repair alone can be swapped at run time:
 * repair_session_file uses the function held in one process-wide slot, or the recorder's own when
 * that slot is empty.
 */
#include "services/session_file_services.hpp"

#include "recording/recording_repair.hpp"
#include "recording/session_lock.hpp"
#include "recording/session_naming.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

namespace zavrin::desktop {
namespace {

struct RepairSlot {
    std::mutex mutex;
    SessionRepairFunction repair;
};

RepairSlot& repair_slot() {
    static RepairSlot slot;
    return slot;
}

SessionRepairOutcome repair_with_recorder_format(const std::filesystem::path& damaged,
                                                 const std::filesystem::path& output) {
    const recording::RepairResult result = recording::repair_recording(damaged, output);
    return {result.ok, result.error};
}

}  // namespace

std::string sanitize_scan_name(std::string_view name) {
    return recording::sanitize_scan_name(std::string(name));
}

std::string session_file_name(std::uint64_t start_ns, std::string_view label) {
    // Clamped before the cast because the recorder takes a signed time: a start above
    // 9223372036854775807 becomes that value instead of turning negative.
    const auto start = static_cast<std::int64_t>(std::min<std::uint64_t>(
        start_ns, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    return recording::new_session_path({}, start, std::string(label)).filename().string();
}

bool session_file_in_use(const std::filesystem::path& file) {
    return recording::is_session_file_locked(file);
}

SessionRepairOutcome repair_session_file(const std::filesystem::path& damaged,
                                         const std::filesystem::path& output) {
    SessionRepairFunction repair;
    {
        auto& slot = repair_slot();
        std::lock_guard lock(slot.mutex);
        // Copied under the lock but called after it, so a long repair does not hold up
        // set_session_repair_function; a replacement made meanwhile counts from the next call.
        repair = slot.repair;
    }
    if (repair) return repair(damaged, output);
    return repair_with_recorder_format(damaged, output);
}

void set_session_repair_function(SessionRepairFunction repair) {
    auto& slot = repair_slot();
    std::lock_guard lock(slot.mutex);
    slot.repair = std::move(repair);
}

}  // namespace zavrin::desktop
