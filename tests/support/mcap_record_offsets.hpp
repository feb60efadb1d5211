#pragma once

// Where the top-level records of an MCAP file's bytes begin, walked by their length prefixes
// alone: for tests that damage a file at a chunk, whatever the reader under test makes of it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavrin::test_support {

// The offset of each top-level record of `opcode` (0x06: a chunk), in file order; the walk stops
// at a record that claims more bytes than the file holds.
inline std::vector<std::size_t> mcap_record_offsets(const std::vector<std::uint8_t>& bytes,
                                                    std::uint8_t opcode) {
    std::vector<std::size_t> offsets;
    for (std::size_t at = 8; at + 9 <= bytes.size();) {
        std::uint64_t length = 0;
        for (int i = 0; i < 8; ++i) length |= std::uint64_t(bytes[at + 1 + i]) << (8 * i);
        if (bytes[at] == opcode) offsets.push_back(at);
        if (length > bytes.size() - at - 9) break;
        at += 9 + length;
    }
    return offsets;
}

}  // namespace zavrin::test_support
