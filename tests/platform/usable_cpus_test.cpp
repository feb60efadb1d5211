/*
 * Checks how many CPUs the process may use, worked out from the cgroup quota and the affinity
 * mask, and that the task pool keeps to a limit. The parser tests pass file texts in directly,
 * while FakeCgroupTree points the lookup at a temporary folder so that the machine's own cgroups
 * have no say. Affinity still comes from the real machine, so expectations in the tree tests are
 * bounded by it or use a quota of one CPU.
 */
#include "platform/usable_cpus.hpp"

#include "fake_system_folder.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <tbb/global_control.h>

#include <optional>
#include <string>
#include <thread>

namespace zavrin::platform {
namespace {

// An empty cpus means no limit, which covers both an explicit "max" and a text that cannot be
// used.
struct QuotaText {
    std::string_view text;
    std::optional<double> cpus;
};

TEST(UsableCpus, ReadsCgroupV2CpuMax) {
    // The result is quota over period: 150000 / 100000 is 1.5. A missing period counts as 100000,
    // so 400000 alone gives 4. A zero in either place gives no limit rather than zero CPUs or a
    // division by zero.
    const QuotaText cases[] = {
        {"max 100000\n", std::nullopt},
        {"150000 100000\n", 1.5},
        {"200000 100000", 2.0},
        {"50000 100000", 0.5},
        {"400000\n", 4.0},
        {"", std::nullopt},
        {"lots 100000", std::nullopt},
        {"0 100000", std::nullopt},
        {"150000 0", std::nullopt},
        {"150000x 100000", std::nullopt},
    };
    for (const QuotaText& c : cases) {
        EXPECT_EQ(parse_cgroup_cpu_max(c.text), c.cpus) << "'" << c.text << "'";
    }
}

TEST(UsableCpus, ReadsCgroupV1Quota) {
    // In version 1 a quota of -1 means unlimited, and quota and period come from separate files
    // that must both be numbers.
    EXPECT_EQ(parse_cgroup_v1_cpu_quota("-1\n", "100000\n"), std::nullopt);
    EXPECT_EQ(parse_cgroup_v1_cpu_quota("250000\n", "100000\n"), 2.5);
    EXPECT_EQ(parse_cgroup_v1_cpu_quota("250000", "none"), std::nullopt);
}

TEST(UsableCpus, TakesTheSmallerOfAffinityAndRoundedUpQuota) {
    struct Case {
        std::uint32_t affinity;
        std::optional<double> quota;
        std::uint32_t usable;
    };
    // Part CPUs round up, so 1.5 gives 2 and 0.25 gives 1, and the result is at least 1 even for
    // an affinity of 0. A quota of 3.0000000001 stays 3, so a tiny floating-point excess must not
    // cost a whole CPU.
    const Case cases[] = {{8, std::nullopt, 8}, {8, 1.5, 2},          {8, 2.0, 2},          {2, 6.0, 2},
                          {8, 0.25, 1},         {0, std::nullopt, 1}, {16, 3.0000000001, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(usable_cpu_count(c.affinity, c.quota), c.usable)
            << c.affinity << " CPUs, quota " << c.quota.value_or(-1.0);
    }
}

class FakeCgroupTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running without a folder.
        ASSERT_FALSE(folder_.root().empty());
        files_.proc_self_cgroup = folder_.path("proc-self-cgroup");
        files_.cgroup_root = folder_.path("fs");
    }
    void write(const std::string& relative, const std::string& text) { folder_.write(relative, text); }

    testing::FakeSystemFolder folder_{"cgroup"};
    CpuLimitFiles files_;
};

TEST_F(FakeCgroupTree, V2QuotaOfAnAncestorLimitsTheProcess) {
    write("proc-self-cgroup", "0::/machine.slice/app.scope\n");
    write("fs/cpu.max", "max 100000\n");
    write("fs/machine.slice/cpu.max", "150000 100000\n");
    write("fs/machine.slice/app.scope/cpu.max", "max 100000\n");
    EXPECT_EQ(cgroup_cpu_quota(files_), 1.5);
    // The quota of 1.5 rounds up to 2, but a machine or container with one CPU must still get 1.
    EXPECT_EQ(usable_cpu_count(files_), std::min<std::uint32_t>(affinity_cpu_count(), 2));
}

TEST_F(FakeCgroupTree, V2TightestQuotaOnThePathWins) {
    write("proc-self-cgroup", "0::/a/b\n");
    write("fs/a/cpu.max", "300000 100000\n");
    write("fs/a/b/cpu.max", "100000 100000\n");
    // The parent allows 3 CPUs and the child 1; the smallest along the path counts, whichever
    // level sets it.
    EXPECT_EQ(cgroup_cpu_quota(files_), 1.0);
    EXPECT_EQ(usable_cpu_count(files_), 1u);
}

TEST_F(FakeCgroupTree, V1CpuControllerQuota) {
    // The controller list "cpu,cpuacct" is also the folder name under the root. The memory line
    // and the version 2 line "0::/" must not divert the lookup.
    write("proc-self-cgroup", "5:memory:/docker/x\n4:cpu,cpuacct:/docker/x\n0::/\n");
    write("fs/cpu,cpuacct/docker/x/cpu.cfs_quota_us", "100000\n");
    write("fs/cpu,cpuacct/docker/x/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(cgroup_cpu_quota(files_), 1.0);
    EXPECT_EQ(usable_cpu_count(files_), 1u);
}

TEST_F(FakeCgroupTree, NoQuotaOrNoFilesLeaveTheAffinity) {
    write("proc-self-cgroup", "0::/user.slice\n");
    write("fs/user.slice/cpu.max", "max 100000\n");
    EXPECT_EQ(cgroup_cpu_quota(files_), std::nullopt);
    EXPECT_EQ(usable_cpu_count(files_), affinity_cpu_count());

    // A missing membership file is treated like a missing quota, not as an error.
    files_.proc_self_cgroup = folder_.path("missing");
    EXPECT_EQ(cgroup_cpu_quota(files_), std::nullopt);
    EXPECT_EQ(usable_cpu_count(files_), affinity_cpu_count());
}

TEST_F(FakeCgroupTree, PathThatClimbsOutOfTheTreeIsNotFollowed) {
    write("proc-self-cgroup", "0::/../outside\n");
    // The root must exist for "fs/../outside" to lead anywhere.
    write("fs/cpu.max", "max 100000\n");
    write("outside/cpu.max", "100000 100000\n");
    // Following the path would find a quota of 1.0, so an empty result shows that it was not
    // followed.
    EXPECT_EQ(cgroup_cpu_quota(files_), std::nullopt);
}

// A thread pinned to two CPUs (as `taskset -c 0,1` pins a process) counts two, whatever the
// machine has.
TEST(UsableCpus, FollowsTheAffinityMask) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int taken = 0;
    // Takes the first two CPUs that are allowed, since CPUs 0 and 1 may be outside the mask. With
    // a single allowed CPU, taken ends at 1.
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            ++taken;
        }
    }
    std::uint32_t counted = 0;
    std::uint32_t usable = 0;
    // Pid 0 means the calling thread, so pinning happens in a thread of its own and the test's
    // thread keeps its mask. If pinning fails, counted stays 0 and the comparison below fails.
    std::thread pinned_thread([&] {
        if (::sched_setaffinity(0, sizeof(pinned), &pinned) == 0) {
            counted = affinity_cpu_count();
            usable = usable_cpu_count();
        }
    });
    pinned_thread.join();
    EXPECT_EQ(counted, static_cast<std::uint32_t>(taken));
    EXPECT_GE(usable, 1u);
    // A real cgroup quota may lower the result further, so only a range can be checked.
    EXPECT_LE(usable, static_cast<std::uint32_t>(taken));
}

TEST(UsableCpus, SharedPoolLimitHoldsTheTaskPoolWhileItLives) {
    const std::size_t before =
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism);
    {
        SharedPoolLimit limit(2);
        EXPECT_EQ(limit.threads(), 2u);
        EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), 2u);
    }
    // Leaving the scope destroyed the limit, so the earlier value must be back.
    EXPECT_EQ(tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism), before);
    SharedPoolLimit from_machine;
    EXPECT_EQ(from_machine.threads(), usable_cpu_count());
}

}  // namespace
}  // namespace zavrin::platform
