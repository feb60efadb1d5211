/*
 * Runs the LAS header parser, the WKT search and the probe window planner on one input, trapping
 * on results outside their limits.
 */
#include "pointfiles/las_format.hpp"

#include <algorithm>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavrin::desktop;
    LasHeader header;
    std::string error;
    const std::size_t head = std::min(size, las_header_read_bytes);
    if (parse_las_header(data, head, header, error)) {
        if (header.point_count == 0 || header.header_size > head || header.scale[0] == 0.0) __builtin_trap();
    } else if (error.empty()) {
        __builtin_trap();
    }
    const std::string wkt = find_las_wkt(data, size);
    if (wkt.size() > size) __builtin_trap();
    // The size only seeds the numbers: 10 bytes give 10,001 and 3,000.
    for (const ProbeWindow& window : probe_sample_windows(size * 1000 + 1, (size % 7) * 1000)) {
        if (window.count == 0 || window.first >= size * 1000 + 1) __builtin_trap();
    }
    return 0;
}
