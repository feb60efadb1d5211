#include "import/ros2_bag/ros2_bag_import.hpp"
#include "scratch_file.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>

// A bag file from a user's disk through the whole import into a session. A failed import says
// why and keeps no session; a finished one names the session it wrote.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const zavrin::fuzz::ScratchFolder folder;
    const auto bag = folder.write("bag_0.mcap", data, size);
    const auto session = folder.path() / "imported.zavrin.mcap";
    const auto result = zavrin::ros2_bag::import_ros2_bag(bag, session, {}, 2000);
    std::error_code error;
    if (!result.ok && result.message.empty()) __builtin_trap();
    if (!result.session_path.empty() && !std::filesystem::exists(result.session_path, error))
        __builtin_trap();
    if (!result.session_path.empty()) std::filesystem::remove(result.session_path, error);
    std::filesystem::remove(session, error);
    return 0;
}
