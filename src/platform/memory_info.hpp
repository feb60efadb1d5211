#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zavrin::platform {

struct PhysicalMemory {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

// Physical memory of this machine as this process may use it: MemTotal and MemAvailable from
// /proc/meminfo, each capped by the process's cgroup memory.max when one is set (available
// memory by what the cgroup has left). Empty when /proc/meminfo cannot be read.
std::optional<PhysicalMemory> physical_memory();

// A field ("MemAvailable", "MemTotal") of /proc/meminfo text, in bytes.
std::optional<std::uint64_t> parse_meminfo_field(std::string_view meminfo_text, std::string_view field);

// The limit in a cgroup v2 memory.max (or memory.current) file: bytes, or no value for "max"
// and for text that is not a number.
std::optional<std::uint64_t> parse_cgroup_memory_value(std::string_view text);

// The cgroup v2 path ("0::/path" line) of /proc/self/cgroup text.
std::optional<std::string_view> parse_cgroup_v2_path(std::string_view proc_self_cgroup_text);

// Applies a cgroup limit and usage to the machine's figures.
PhysicalMemory cap_by_cgroup(PhysicalMemory machine, std::optional<std::uint64_t> cgroup_max,
                             std::optional<std::uint64_t> cgroup_current);

}  // namespace zavrin::platform
