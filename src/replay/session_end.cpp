/*
 * Judges how a recording ended by comparing its tail with a fixed signature, without reading the
 * rest of the file.
 */
#include "replay/session_end.hpp"

#include <algorithm>
#include <array>
#include <fstream>

namespace zavrin::replay {

bool ends_with_mcap_magic(const std::filesystem::path& path) {
    static constexpr std::array<char, 8> magic{'\x89', 'M', 'C', 'A', 'P', '0', '\r', '\n'};
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // Also catches a failed tellg, which gives -1, and keeps the seek below from landing before
    // the start.
    if (size < static_cast<std::streamoff>(magic.size())) return false;
    in.seekg(size - static_cast<std::streamoff>(magic.size()));
    std::array<char, 8> tail{};
    if (!in.read(tail.data(), tail.size())) return false;
    return std::equal(tail.begin(), tail.end(), magic.begin());
}

}  // namespace zavrin::replay
