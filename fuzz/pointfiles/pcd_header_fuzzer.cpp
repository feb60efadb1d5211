/*
 * Parses the input as a PCD header from memory and traps if an accepted header has no points, too
 * many fields, or no x, y or z.
 */
#include "pointfiles/pcd_format.hpp"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavrin::desktop;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    PcdHeader header;
    std::string error;
    const bool ok = parse_pcd_header(stream, header, error, 4'194'304);
    if (ok == !error.empty() && ok) __builtin_trap();
    if (ok && (header.point_count == 0 || header.fields.size() > pcd_max_fields || !header.x || !header.y ||
               !header.z)) {
        __builtin_trap();
    }
    return 0;
}
