#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::platform {

struct PhysicalMemory {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
};

// The files the memory figures are read from; tests point them into a folder of their own.
struct MemoryLimitFiles {
    std::string proc_meminfo = "/proc/meminfo";
    std::string proc_self_cgroup = "/proc/self/cgroup";
    std::string cgroup_root = "/sys/fs/cgroup";
};

// Physical memory of this machine as this process may use it: MemTotal and MemAvailable from
// /proc/meminfo, each capped by the tightest memory limit on the process's cgroup and its
// ancestors, whether set through cgroup v2 (memory.max) or v1 (memory.limit_in_bytes, under the
// "memory" controller's folder), available memory by what that cgroup has left. What a cgroup
// holds of file pages (the page cache of files read, which the kernel gives back on demand) does
// not count as used. Then capped by the test ceiling, when one is set. Empty when /proc/meminfo
// cannot be read.
std::optional<PhysicalMemory> physical_memory();
std::optional<PhysicalMemory> physical_memory(const MemoryLimitFiles& files);

// For tests: from now on this process holds itself to `bytes` as a cgroup limit would hold it,
// its own resident memory counting as used; none lifts the ceiling again.
void set_memory_ceiling_for_test(std::optional<std::uint64_t> bytes);

// The memory this process has resident now (VmRSS); empty when it cannot be read.
std::optional<std::uint64_t> resident_bytes();

// Sets the allocator, at the start of a process, to keep little of the memory it frees. By
// default it raises two limits as the process frees large blocks: the size from which a block is
// mapped on its own, and the free space the top of each thread's heap keeps, up to 32 and 64 MiB.
// A process that freed a large cloud (tens of millions of points, its buffers in a software GL
// driver) then keeps up to 64 MiB in each of a dozen heaps, and a smaller cloud opened next holds
// far more than it does opened fresh. Here blocks below 32 MiB come from the heaps from the start
// (where a long-running process ends up anyway), and free space above 4 MiB at the top of a heap
// goes back to the system at once.
void keep_little_freed_memory();

// Hands back to the system the pages of freed memory that the allocator keeps for reuse inside
// its heaps. Costs a few milliseconds; call it after a large structure was let go.
void return_freed_memory();

// A field ("MemAvailable", "MemTotal") of /proc/meminfo text, in bytes.
std::optional<std::uint64_t> parse_meminfo_field(std::string_view meminfo_text, std::string_view field);

// The limit in a cgroup v2 memory.max (or memory.current) file, or a v1 memory.limit_in_bytes
// (or memory.usage_in_bytes) file: bytes, or no value for "max" and for text that is not a number.
std::optional<std::uint64_t> parse_cgroup_memory_value(std::string_view text);

// A field ("inactive_file", "total_active_file") of a cgroup memory.stat text, in bytes.
std::optional<std::uint64_t> parse_memory_stat_field(std::string_view memory_stat_text,
                                                     std::string_view field);

// Applies a cgroup limit and usage to the machine's figures.
PhysicalMemory cap_by_cgroup(PhysicalMemory machine, std::optional<std::uint64_t> cgroup_max,
                             std::optional<std::uint64_t> cgroup_current);

}  // namespace zavrin::platform
