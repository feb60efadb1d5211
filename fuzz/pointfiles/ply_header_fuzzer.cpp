/*
 * Parses arbitrary bytes as a PLY header and traps unless success and an empty error go together
 * and the count of bytes read stays within the input.
 */
#include "pointfiles/ply_format.hpp"

#include <sstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zavrin::desktop;
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    PlyByteBudget budget{size, 4'194'304, 0, 0};
    std::string error;
    const PlyHeader header = parse_ply_header(stream, error, budget);
    if (header.ok != error.empty()) __builtin_trap();  // a refusal always has its sentence
    if (budget.bytes_read > size) __builtin_trap();
    return 0;
}
