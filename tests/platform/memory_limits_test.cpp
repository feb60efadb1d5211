// The memory this process may use as the kernel's files give it, read from a folder that stands in
// for /proc and /sys/fs/cgroup: the machine's figures, lowered by a memory limit set through cgroup
// v2 or v1 on the process's cgroup or an ancestor, with the page cache a cgroup holds not counted
// as used.

#include "platform/memory_info.hpp"

#include "fake_system_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zavrin::platform {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
// 16 GiB of memory, 8 GiB of it available.
constexpr const char* kMeminfo =
    "MemTotal:       16777216 kB\nMemFree:         1000000 kB\n"
    "MemAvailable:    8388608 kB\n";
// What cgroup v1 writes for "no limit": the largest page-aligned signed 64-bit value.
constexpr const char* kV1Unlimited = "9223372036854771712\n";

std::string bytes(std::uint64_t mib) {
    return std::to_string(mib * kMiB) + "\n";
}

struct LimitCase {
    const char* name;
    const char* proc_self_cgroup;
    std::vector<std::pair<const char*, std::string>> files;  // under the cgroup root
    std::uint64_t total_mib;
    std::uint64_t available_mib;
};

class MemoryLimits : public ::testing::TestWithParam<LimitCase> {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder_.root().empty());
        files_.proc_meminfo = folder_.path("proc-meminfo");
        files_.proc_self_cgroup = folder_.path("proc-self-cgroup");
        files_.cgroup_root = folder_.path("fs");
        folder_.write("proc-meminfo", kMeminfo);
        folder_.write("proc-self-cgroup", GetParam().proc_self_cgroup);
        for (const auto& [path, text] : GetParam().files) folder_.write(std::string("fs/") + path, text);
    }

    testing::FakeSystemFolder folder_{"memory"};
    MemoryLimitFiles files_;
};

TEST_P(MemoryLimits, LowerWhatTheMachineOffers) {
    const auto memory = physical_memory(files_);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->total_bytes, GetParam().total_mib * kMiB);
    EXPECT_EQ(memory->available_bytes, GetParam().available_mib * kMiB);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MemoryLimits,
    ::testing::Values(
        LimitCase{"no_cgroup_limit", "0::/user.slice\n", {{"user.slice/memory.max", "max\n"}}, 16384, 8192},
        LimitCase{"v2_limit_less_its_usage",
                  "0::/app.slice/run.scope\n",
                  {{"app.slice/run.scope/memory.max", bytes(400)},
                   {"app.slice/run.scope/memory.current", bytes(150)}},
                  400,
                  250},
        // The file pages a cgroup holds (the session it read, in the page cache) are given back on
        // demand: only the rest of its usage is spent.
        LimitCase{
            "v2_page_cache_is_not_spent",
            "0::/run.scope\n",
            {{"run.scope/memory.max", bytes(400)},
             {"run.scope/memory.current", bytes(390)},
             {"run.scope/memory.stat", "anon 41943040\nactive_file 209715200\ninactive_file 157286400\n"}},
            400,
            360},
        LimitCase{"v2_ancestor_sets_the_limit",
                  "0::/machine.slice/app.scope\n",
                  {{"machine.slice/memory.max", bytes(1024)},
                   {"machine.slice/memory.current", bytes(900)},
                   {"machine.slice/app.scope/memory.max", "max\n"},
                   {"machine.slice/app.scope/memory.current", bytes(100)}},
                  1024,
                  124},
        LimitCase{"v1_only_limit",
                  "11:memory:/process_api/job\n4:cpu,cpuacct:/process_api/job\n0::/\n",
                  {{"memory/memory.limit_in_bytes", kV1Unlimited},
                   {"memory/process_api/job/memory.limit_in_bytes", bytes(400)},
                   {"memory/process_api/job/memory.usage_in_bytes", bytes(300)},
                   {"memory/process_api/job/memory.stat",
                    "cache 104857600\ntotal_active_file 31457280\ntotal_inactive_file 73400320\n"}},
                  400,
                  200},
        LimitCase{"v1_ancestor_sets_the_limit",
                  "9:blkio:/\n6:memory,hugetlb:/batch/job\n0::/\n",
                  {{"memory/batch/memory.limit_in_bytes", bytes(2048)},
                   {"memory/batch/memory.usage_in_bytes", bytes(2000)},
                   {"memory/batch/job/memory.limit_in_bytes", kV1Unlimited},
                   {"memory/batch/job/memory.usage_in_bytes", bytes(500)}},
                  2048,
                  48},
        LimitCase{"v1_unlimited_is_no_limit",
                  "4:memory:/job\n",
                  {{"memory/job/memory.limit_in_bytes", kV1Unlimited},
                   {"memory/job/memory.usage_in_bytes", bytes(3000)}},
                  16384,
                  8192},
        // A hybrid system: the memory controller is mounted as v1; the v2 hierarchy beside it
        // ("unified") holds no memory files of its own.
        LimitCase{"hybrid_v1_and_v2",
                  "4:memory:/job\n0::/job\n",
                  {{"memory/job/memory.limit_in_bytes", bytes(600)},
                   {"memory/job/memory.usage_in_bytes", bytes(100)},
                   {"unified/job/memory.max", bytes(300)}},
                  600,
                  500},
        // "/../escape" leads out of each hierarchy: beside the v2 root, and out of the v1 "memory"
        // folder (which must exist for the path to lead anywhere) into the v2 root.
        LimitCase{"climbing_path_is_not_followed",
                  "4:memory:/../escape\n0::/../escape\n",
                  {{"memory/memory.limit_in_bytes", kV1Unlimited},
                   {"../escape/memory.max", bytes(10)},
                   {"escape/memory.limit_in_bytes", bytes(10)}},
                  16384,
                  8192}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryLimits, WithoutCgroupFilesTheMachinesFiguresStand) {
    const testing::FakeSystemFolder folder("memory-bare");
    ASSERT_FALSE(folder.root().empty());
    folder.write("meminfo", kMeminfo);
    MemoryLimitFiles files{folder.path("meminfo"), folder.path("none"), folder.path("none")};
    const auto memory = physical_memory(files);
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->total_bytes, 16384 * kMiB);
    EXPECT_EQ(memory->available_bytes, 8192 * kMiB);
    files.proc_meminfo = folder.path("none");
    EXPECT_FALSE(physical_memory(files).has_value());
}

TEST(MemoryStat, FieldsAreWholeNames) {
    const char* stat = "active_file_x 5\ntotal_active_file 4096\nactive_file 8192\n";
    EXPECT_EQ(parse_memory_stat_field(stat, "active_file"), 8192u);
    EXPECT_EQ(parse_memory_stat_field(stat, "total_active_file"), 4096u);
    EXPECT_FALSE(parse_memory_stat_field(stat, "inactive_file").has_value());
    EXPECT_FALSE(parse_memory_stat_field("active_file lots\n", "active_file").has_value());
}

// A ceiling a test sets holds the process as a cgroup limit would, its resident memory the usage.
TEST(MemoryCeiling, HoldsTheProcessToItUntilLifted) {
    const auto machine = physical_memory();
    const auto resident = resident_bytes();
    ASSERT_TRUE(machine && resident);
    EXPECT_GT(*resident, 0u);
    set_memory_ceiling_for_test(*resident + 100 * kMiB);
    const auto held = physical_memory();
    set_memory_ceiling_for_test(std::nullopt);
    ASSERT_TRUE(held.has_value());
    EXPECT_LE(held->total_bytes, *resident + 100 * kMiB);
    EXPECT_LE(held->available_bytes, 100 * kMiB);
    EXPECT_GT(held->available_bytes, 50 * kMiB);
    const auto lifted = physical_memory();
    ASSERT_TRUE(lifted.has_value());
    EXPECT_EQ(lifted->total_bytes, machine->total_bytes);
}

}  // namespace
}  // namespace zavrin::platform
