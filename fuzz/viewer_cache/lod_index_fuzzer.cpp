// Feeds arbitrary bytes to the cache index parser. The first 12 bytes after the version are
// taken as the recorded source size and time, so the fuzzer reaches the table parser, and a
// parsed tree is walked the way the viewer walks it.

#include "viewer_cache/lod_cache_reader.hpp"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t recorded_size = 0;
    std::int64_t recorded_mtime = 0;
    if (size >= 28) {
        std::memcpy(&recorded_size, data + 12, 8);
        std::memcpy(&recorded_mtime, data + 20, 8);
    }
    zavrin::desktop::CloudLodTree tree;
    std::string error;
    if (!zavrin::desktop::parse_lod_index(data, size, recorded_size, recorded_mtime, tree, error)) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    // Walk every child link from the root: a valid table must let any walk finish.
    std::vector<std::int32_t> stack{0};
    std::size_t visited = 0;
    while (!stack.empty()) {
        const std::int32_t node = stack.back();
        stack.pop_back();
        if (++visited > tree.nodes.size() * 8 + 8) __builtin_trap();
        for (std::int32_t child : tree.nodes[static_cast<std::size_t>(node)].children) {
            if (child >= 0) stack.push_back(child);
        }
        (void)tree.node_bytes(static_cast<std::uint32_t>(node));
    }
    return 0;
}
