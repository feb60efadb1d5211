#pragma once

#include <filesystem>

namespace zavrin::replay {

// Whether the file's last 8 bytes are the MCAP magic, which an orderly closed recording ends
// with; false for a file that cannot be read or is shorter than the magic.
bool ends_with_mcap_magic(const std::filesystem::path& path);

}  // namespace zavrin::replay
