/*
 * Runs arbitrary bytes as a PLY file through the shared two-pass point check.
 */
#include "point_body_check.hpp"
#include "pointfiles/ply_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zavrin::fuzz::read_point_body(data, size, "input.ply", &zavrin::desktop::open_ply_stream);
    return 0;
}
