#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::platform {

// Where the CPU limits of this process are read from. Tests point these at a fake tree.
struct CpuLimitFiles {
    std::string proc_self_cgroup = "/proc/self/cgroup";
    std::string cgroup_root = "/sys/fs/cgroup";
};

// Processors this process may keep busy at once: the CPUs of its affinity mask, lowered to the
// CPU quota of its cgroup (v2 cpu.max, or v1 cpu.cfs_quota_us / cpu.cfs_period_us) rounded up.
// At least 1. Every thread pool is sized from this, not from the machine's core count, so a
// process pinned with taskset or limited by a container quota does not oversubscribe.
std::uint32_t usable_cpu_count();
std::uint32_t usable_cpu_count(const CpuLimitFiles& files);

// The pieces, for tests.
// CPUs in this process's affinity mask (the machine's hardware threads when it cannot be read).
std::uint32_t affinity_cpu_count();
// The quota of a cgroup v2 cpu.max ("QUOTA PERIOD" or "max PERIOD") in CPUs; empty for "max" or
// text that is not a quota.
std::optional<double> parse_cgroup_cpu_max(std::string_view text);
// The quota of cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us texts in CPUs; empty for -1.
std::optional<double> parse_cgroup_v1_cpu_quota(std::string_view quota_text, std::string_view period_text);
// The tightest CPU quota on the process's cgroup and its ancestors, in CPUs; empty when none.
std::optional<double> cgroup_cpu_quota(const CpuLimitFiles& files);
// min(affinity CPUs, quota rounded up), at least 1.
std::uint32_t usable_cpu_count(std::uint32_t affinity_cpus, std::optional<double> quota_cpus);

// Holds the process's shared task pool (oneTBB's, which backs the parallel algorithms) to the
// usable CPU count for as long as it lives. oneTBB honours the affinity mask on its own but not a
// cgroup quota. Make one early in main and keep it to the end.
class SharedPoolLimit {
public:
    SharedPoolLimit();
    explicit SharedPoolLimit(std::uint32_t threads);
    ~SharedPoolLimit();
    SharedPoolLimit(const SharedPoolLimit&) = delete;
    SharedPoolLimit& operator=(const SharedPoolLimit&) = delete;

    std::uint32_t threads() const { return threads_; }

private:
    struct Control;
    std::uint32_t threads_ = 1;
    std::unique_ptr<Control> control_;
};

}  // namespace zavrin::platform
