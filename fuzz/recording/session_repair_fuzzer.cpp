#include "recording/recording_repair.hpp"
#include "scratch_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>

// A session file cut short or damaged on disk, through the repair that rescues what can still
// be read. Repair either writes a complete new file or leaves none, and says why when it fails.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zavrin::fuzz::ScratchFolder folder;
    const auto damaged = folder.write("damaged.mcap", data, size);
    const auto repaired = folder.path() / "repaired.mcap";
    std::error_code error;
    std::filesystem::remove(repaired, error);
    const auto result = zavrin::recording::repair_recording(damaged, repaired);
    const bool written = std::filesystem::exists(repaired, error);
    if (result.ok != written) __builtin_trap();
    if (!result.ok && result.error.empty()) __builtin_trap();
    if (result.ok && result.messages_copied == 0) __builtin_trap();
    std::filesystem::remove(repaired, error);
    return 0;
}
