/*
 * Checks the platform helpers for clocks, memory, disk space, thread priority, environment
 * variables and number conversion. Where the answer depends on the running machine, a case
 * brackets the reading between two others or only bounds it. Where the answer is fixed, tables of
 * named rows feed a parameterised fixture, and an empty optional as the expected value means that
 * the helper must report nothing rather than a wrong number. Each row's name becomes part of its
 * test's name, so names must be unique within a table and made of letters, digits and underscores.
 */
#include "platform/cgroup_files.hpp"
#include "platform/disk_space.hpp"
#include "platform/environment.hpp"
#include "platform/host_clock.hpp"
#include "platform/memory_info.hpp"
#include "platform/numeric_conversion.hpp"
#include "platform/thread_priority.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::platform {
namespace {

TEST(HostClock, IsNearWallTimeAndNeverGoesBack) {
    const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    std::uint64_t previous = host_now_ns();
    // Both sides become signed before the subtraction, because the host clock may stand on either
    // side of the wall clock and an unsigned difference would wrap. Five seconds leaves room for a
    // slow machine.
    EXPECT_LT(std::llabs(static_cast<long long>(previous) - static_cast<long long>(wall)), 5'000'000'000LL);
    for (int i = 0; i < 100000; ++i) {
        const std::uint64_t now = host_now_ns();
        // Equal readings are allowed, as two calls may fall on the same tick. The assertion ends
        // the case at the first step back instead of reporting every later one.
        ASSERT_GE(now, previous);
        previous = now;
    }
}

// If this is the first use of the clock in the process, several threads may set it up at the same
// moment. All of them must end up with the same origin, or their readings would stand apart.
TEST(HostClock, ConcurrentFirstUseGivesOneTimeLine) {
    std::vector<std::thread> threads;
    std::vector<std::uint64_t> first(8);
    for (std::size_t t = 0; t < first.size(); ++t) {
        // The index is captured by value because the loop goes on changing it while the thread
        // starts. Each thread writes its own element, so no lock is needed, and the joins below
        // make the results visible here.
        threads.emplace_back([&, t] { first[t] = host_now_ns(); });
    }
    for (auto& thread : threads) thread.join();
    const std::uint64_t after = host_now_ns();
    for (std::uint64_t value : first) {
        // This also guards the next check: a value later than the last reading would make the
        // unsigned difference wrap to a huge number.
        EXPECT_LE(value, after);
        EXPECT_LT(after - value, 5'000'000'000ull);
    }
}

// Seconds are widened to 64 bits before they are multiplied; 2 s and 5 ns give 2'000'000'005.
std::int64_t kernel_clock_ns(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The clock receive times run on is the kernel's boot time, which goes on while the computer is
// suspended, and not the monotonic clock, which stands still meanwhile. They differ only once the
// computer has slept; CTest runs this case once more in a time namespace whose boot clock stands
// 1000 s ahead of its monotonic one, as after a sleep of that length, and says so through
// ZAVRIN_TEST_SLEPT_SECONDS.
TEST(HostClock, BootClockCountsTheTimeTheComputerSlept) {
    const char* slept = std::getenv("ZAVRIN_TEST_SLEPT_SECONDS");
    for (int i = 0; i < 1000; ++i) {
        // Two kernel readings enclose the two under test, so all four must come out in the order
        // they were taken. That holds only if both helpers use the boot clock and count in
        // nanoseconds: after a sleep, a monotonic reading would fall below boot_before.
        const std::int64_t boot_before = kernel_clock_ns(CLOCK_BOOTTIME);
        const std::int64_t ours = boot_now_ns();
        const std::int64_t chrono_ours = BootClock::now().time_since_epoch().count();
        const std::int64_t boot_after = kernel_clock_ns(CLOCK_BOOTTIME);
        ASSERT_LE(boot_before, ours);
        ASSERT_LE(ours, chrono_ours);
        ASSERT_LE(chrono_ours, boot_after);
    }
    // The monotonic clock is read first, so the time between the two calls can only widen the gap
    // and never make the checks below fail.
    const std::int64_t monotonic = kernel_clock_ns(CLOCK_MONOTONIC);
    const std::int64_t ours = boot_now_ns();
    if (slept != nullptr) {
        const std::int64_t ahead_ns = static_cast<std::int64_t>(std::atoll(slept)) * 1'000'000'000;
        // atoll gives 0 for text that holds no number, and a lead of 0 would let the next check
        // pass without proving anything. "1000" becomes 1'000'000'000'000 ns.
        ASSERT_GT(ahead_ns, 0) << slept;
        EXPECT_GE(ours - monotonic, ahead_ns) << "the boot clock of this run does not stand apart";
    }
    EXPECT_GE(ours, monotonic) << "a clock that counts a sleep is never behind one that does not";
}

TEST(HostClock, UtcTextIsIsoSecondsOfTheSystemClock) {
    // Read round it from the same clock: std::time() takes the kernel's coarse clock, which can
    // still show the last second for a few milliseconds after the system clock has passed it.
    const auto seconds_now = [] {
        return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    };
    const std::time_t before = seconds_now();
    const std::string text = utc_now_text();
    const std::time_t after = seconds_now();
    // Ten characters of date, the T, eight of time and the Z make 20, as in 2001-02-03T04:05:06Z.
    ASSERT_EQ(text.size(), 20u) << text;
    std::tm parts{};
    char zone = 0;
    const int read = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon,
                                 &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone);
    // Seven conversions are the six numbers and the zone letter; fewer means that the text broke
    // the pattern part of the way.
    ASSERT_EQ(read, 7) << text;
    EXPECT_EQ(zone, 'Z');
    // A tm counts years from 1900 and months from 0. timegm then takes the fields as UTC, where
    // mktime would shift them by the local time zone.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    const std::time_t read_back = timegm(&parts);
    EXPECT_GE(read_back, before) << text;
    EXPECT_LE(read_back, after) << text;
}

// Every line but the last carries the kB unit. HugePages_Total is a plain count, so it must come
// back unscaled.
constexpr const char* kMeminfo =
    "MemTotal:       16318424 kB\n"
    "MemFree:         1234567 kB\n"
    "MemAvailable:    8000000 kB\n"
    "Buffers:          123456 kB\n"
    "HugePages_Total:       0\n";

// The expected value is in bytes, although the text gives kB; nullopt means that the field is
// missing or can't be read.
struct MeminfoCase {
    const char* name;
    std::string text;
    const char* field;
    std::optional<std::uint64_t> expected;
};

class MeminfoParsing : public ::testing::TestWithParam<MeminfoCase> {};

TEST_P(MeminfoParsing, ReadsFieldsInBytes) {
    EXPECT_EQ(parse_meminfo_field(GetParam().text, GetParam().field), GetParam().expected);
}

// The two overflow rows fail at different steps. 99999999999999999999 does not fit in 64 bits at
// all, while 18014398509481984 is 2^54 and fits, but times 1024 it is 2^64, one more than the
// largest value. The last line counts even without a newline: 12 kB gives 12288.
INSTANTIATE_TEST_SUITE_P(
    Table, MeminfoParsing,
    ::testing::Values(MeminfoCase{"available", kMeminfo, "MemAvailable", 8000000ull * 1024},
                      MeminfoCase{"total", kMeminfo, "MemTotal", 16318424ull * 1024},
                      MeminfoCase{"no_unit", kMeminfo, "HugePages_Total", 0},
                      MeminfoCase{"absent", kMeminfo, "SwapTotal", std::nullopt},
                      MeminfoCase{"prefix_is_not_a_match", "MemAvailableX: 5 kB\n", "MemAvailable",
                                  std::nullopt},
                      MeminfoCase{"garbage_value", "MemAvailable: lots kB\n", "MemAvailable", std::nullopt},
                      MeminfoCase{"overflowing_value", "MemAvailable: 99999999999999999999 kB\n",
                                  "MemAvailable", std::nullopt},
                      MeminfoCase{"kilobytes_overflow_bytes", "MemAvailable: 18014398509481984 kB\n",
                                  "MemAvailable", std::nullopt},
                      MeminfoCase{"last_line_without_newline", "MemAvailable:  12 kB", "MemAvailable", 12288},
                      MeminfoCase{"empty", "", "MemAvailable", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// nullopt stands both for "max", which sets no limit, and for text that is not a number; the
// parser's result does not tell them apart.
struct CgroupValueCase {
    const char* name;
    const char* text;
    std::optional<std::uint64_t> expected;
};

class CgroupValues : public ::testing::TestWithParam<CgroupValueCase> {};

TEST_P(CgroupValues, AreBytesOrNoLimit) {
    EXPECT_EQ(parse_cgroup_memory_value(GetParam().text), GetParam().expected);
}

// The whole text must be a number: "123abc" is not taken as 123, and "-1" must not wrap round to a
// huge unsigned limit.
INSTANTIATE_TEST_SUITE_P(Table, CgroupValues,
                         ::testing::Values(CgroupValueCase{"max", "max\n", std::nullopt},
                                           CgroupValueCase{"bytes", "2147483648\n", 2147483648ull},
                                           CgroupValueCase{"empty", "", std::nullopt},
                                           CgroupValueCase{"trailing_garbage", "123abc", std::nullopt},
                                           CgroupValueCase{"negative", "-1", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

// A line reads id:controllers:path, and the v2 one has id 0 and no controllers. The v1 line before
// it must be passed over, and with no v2 line there is no path. Paths with ".." that lead above
// the root are refused for both versions, since they would be joined to the cgroup folder.
TEST(CgroupPath, ComesFromTheV2Line) {
    EXPECT_EQ(parse_cgroup_v2_path("0::/user.slice/session-1.scope\n"), "/user.slice/session-1.scope");
    EXPECT_EQ(parse_cgroup_v2_path("12:memory:/docker/abc\n0::/\n"), "/");
    EXPECT_FALSE(parse_cgroup_v2_path("12:memory:/docker/abc\n").has_value());
    EXPECT_FALSE(parse_cgroup_v2_path("0::/../escape\n").has_value());
    EXPECT_FALSE(parse_cgroup_v1_path("4:memory:/job/../../escape\n", "memory").has_value());
}

// max and current are the cgroup's limit and usage, each of which may be absent on its own.
struct CapCase {
    const char* name;
    std::optional<std::uint64_t> max;
    std::optional<std::uint64_t> current;
    std::uint64_t expected_total;
    std::uint64_t expected_available;
};

class CgroupCap : public ::testing::TestWithParam<CapCase> {};

TEST_P(CgroupCap, LimitsTotalAndAvailable) {
    // Small figures do here, as the capping is plain arithmetic: 16000 in total, 8000 of it
    // available.
    const PhysicalMemory machine{16000, 8000};
    const PhysicalMemory capped = cap_by_cgroup(machine, GetParam().max, GetParam().current);
    EXPECT_EQ(capped.total_bytes, GetParam().expected_total);
    EXPECT_EQ(capped.available_bytes, GetParam().expected_available);
}

// What is available is the smaller of the machine's figure and the limit less its usage. 4000 less
// 1000 leaves 3000; without a usage figure the whole 4000 counts. A usage of 5000 over a limit of
// 4000 must give 0, where an unsigned subtraction would wrap. A limit above the machine's memory
// changes nothing.
INSTANTIATE_TEST_SUITE_P(Table, CgroupCap,
                         ::testing::Values(CapCase{"no_limit", std::nullopt, 100, 16000, 8000},
                                           CapCase{"limit_above_machine", 1'000'000, 10, 16000, 8000},
                                           CapCase{"limit_below_available", 4000, std::nullopt, 4000, 4000},
                                           CapCase{"limit_minus_usage", 4000, 1000, 4000, 3000},
                                           CapCase{"usage_above_limit", 4000, 5000, 4000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PhysicalMemory, ReportsSomethingPlausibleOnThisMachine) {
    const auto memory = physical_memory();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(memory->total_bytes, 0u);
    // The available figure must not exceed the total even where a cgroup limit lowers both.
    EXPECT_LE(memory->available_bytes, memory->total_bytes);
}

TEST(DiskSpace, KnowsTheTemporaryFolderAndRefusesMissingPaths) {
    const auto free = free_disk_bytes(std::filesystem::temp_directory_path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(free_disk_bytes("/no/such/folder/anywhere").has_value());
}

TEST(ThreadPriority, LoweringAlwaysWorks) {
    // Done on a thread of its own, so that the lowered priority ends with it. Linux usually does
    // not let an unprivileged thread raise its priority again, which would slow the cases that
    // follow.
    std::thread worker([] { EXPECT_TRUE(set_current_thread_priority(ThreadPriority::BelowNormal)); });
    worker.join();
    // A higher nice value means a lower priority, so the comparisons run opposite to the names.
    EXPECT_LT(nice_value_for(ThreadPriority::AboveNormal), nice_value_for(ThreadPriority::Normal));
    EXPECT_GT(nice_value_for(ThreadPriority::Lowest), nice_value_for(ThreadPriority::BelowNormal));
}

struct IntegerCase {
    const char* name;
    const char* text;
    std::optional<std::int64_t> expected;
};

class EnvironmentIntegers : public ::testing::TestWithParam<IntegerCase> {};

// The range 1 to 64 includes both its ends, as the "lowest" and "highest" rows show; 0 and 65 are
// the nearest values refused.
TEST_P(EnvironmentIntegers, AreReadWithinRange) {
    EXPECT_EQ(parse_integer_in_range(GetParam().text, 1, 64), GetParam().expected);
}

// Blanks around the number and a leading plus are accepted, but anything else left over refuses
// the whole text: "4.5" and "4x" do not become 4. The "huge" row has 20 digits, too many for a
// 64-bit integer, and must be refused rather than wrapped or clamped to 64.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentIntegers,
    ::testing::Values(IntegerCase{"plain", "8", 8}, IntegerCase{"blanks", "  12 \n", 12},
                      IntegerCase{"plus", "+3", 3}, IntegerCase{"lowest", "1", 1},
                      IntegerCase{"highest", "64", 64}, IntegerCase{"below", "0", std::nullopt},
                      IntegerCase{"above", "65", std::nullopt}, IntegerCase{"negative", "-4", std::nullopt},
                      IntegerCase{"fraction", "4.5", std::nullopt},
                      IntegerCase{"trailing", "4x", std::nullopt}, IntegerCase{"empty", "", std::nullopt},
                      IntegerCase{"sign_only", "+", std::nullopt},
                      IntegerCase{"huge", "99999999999999999999", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct NumberCase {
    const char* name;
    const char* text;
    std::optional<double> expected;
};

class EnvironmentNumbers : public ::testing::TestWithParam<NumberCase> {};

TEST_P(EnvironmentNumbers, AreReadWithinRangeAndFinite) {
    // Exact comparison is fine here, because 2.5, 10 and 100 have exact binary forms.
    EXPECT_EQ(parse_number_in_range(GetParam().text, 0.0, 100.0), GetParam().expected);
}

// NaN needs its own row: every ordered comparison with it is false, so a check for "below the
// lowest or above the highest" alone would let it pass. "2,5" must not be cut short to 2, and the
// "empty" row holds a single blank.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentNumbers,
    ::testing::Values(NumberCase{"fraction", "2.5", 2.5}, NumberCase{"integer", "100", 100.0},
                      NumberCase{"exponent", "1e1", 10.0}, NumberCase{"above", "100.5", std::nullopt},
                      NumberCase{"nan", "nan", std::nullopt}, NumberCase{"infinity", "inf", std::nullopt},
                      NumberCase{"comma_decimal", "2,5", std::nullopt},
                      NumberCase{"empty", " ", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvironmentVariables, ReadFromTheProcessEnvironment) {
    ::setenv("ZAVRIN_TEST_FOUNDATION_INT", "42", 1);
    ::setenv("ZAVRIN_TEST_FOUNDATION_FLAG", "0", 1);
    ::setenv("ZAVRIN_TEST_FOUNDATION_EMPTY", "", 1);
    // One variable is read in several ways: 42 lies within 1 to 100 but outside 1 to 10, where the
    // result is absent and not clamped to 10.
    EXPECT_EQ(environment_integer("ZAVRIN_TEST_FOUNDATION_INT", 1, 100), 42);
    EXPECT_FALSE(environment_integer("ZAVRIN_TEST_FOUNDATION_INT", 1, 10).has_value());
    EXPECT_EQ(environment_number("ZAVRIN_TEST_FOUNDATION_INT", 0, 50), 42.0);
    EXPECT_FALSE(environment_flag("ZAVRIN_TEST_FOUNDATION_FLAG"));
    // A variable set to empty text counts as not set, just like a name that was never set.
    EXPECT_FALSE(environment_text("ZAVRIN_TEST_FOUNDATION_EMPTY").has_value());
    EXPECT_FALSE(environment_text("ZAVRIN_TEST_FOUNDATION_UNSET_NAME").has_value());
    EXPECT_EQ(environment_text("ZAVRIN_TEST_FOUNDATION_INT"), "42");
    EXPECT_TRUE(parse_flag("1"));
    EXPECT_TRUE(parse_flag("yes"));
    // Upper case is accepted as well, so "OFF" turns a flag off instead of counting as some other
    // non-empty text.
    EXPECT_FALSE(parse_flag("OFF"));
    EXPECT_FALSE(parse_flag("false"));
}

struct RoundCase {
    const char* name;
    double value;
    std::optional<std::int32_t> expected;
};

class CheckedRounding : public ::testing::TestWithParam<RoundCase> {};

TEST_P(CheckedRounding, RefusesWhatDoesNotFit) {
    EXPECT_EQ(round_to<std::int32_t>(GetParam().value), GetParam().expected);
}

// Halves round away from zero, so -2.5 gives -3. The range has to hold for the rounded value:
// 2147483647.5 rounds to 2147483648, one above the largest 32-bit integer. The lowest value is
// written as a subtraction because 2147483648 by itself does not fit in an int.
INSTANTIATE_TEST_SUITE_P(
    Table, CheckedRounding,
    ::testing::Values(RoundCase{"half_up", 2.5, 3}, RoundCase{"half_down", -2.5, -3},
                      RoundCase{"near", 1.49, 1}, RoundCase{"max", 2147483647.0, 2147483647},
                      RoundCase{"min", -2147483648.0, -2147483647 - 1},
                      RoundCase{"rounds_above_max", 2147483647.5, std::nullopt},
                      RoundCase{"below_min", -2147483649.0, std::nullopt},
                      RoundCase{"nan", std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                      RoundCase{"infinity", std::numeric_limits<double>::infinity(), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckedTruncation, SaturatesAndHandlesNan) {
    EXPECT_EQ(truncate_to<std::uint64_t>(4e6), 4'000'000u);
    EXPECT_EQ(truncate_to<std::uint64_t>(41666.67), 41666u);
    EXPECT_FALSE(truncate_to<std::uint64_t>(-1.0).has_value());
    // 2^64 is about 1.845e19, so 1.9e19 is just too large for the type.
    EXPECT_FALSE(truncate_to<std::uint64_t>(1.9e19).has_value());
    // The fraction is dropped before the sign matters: -0.5 becomes 0, which fits, while -1.0
    // above does not.
    EXPECT_EQ(truncate_to<std::uint64_t>(-0.5), 0u);
    // The saturating form always gives a number: values out of range go to the nearest end, and
    // NaN, which has no nearest end, gives the fallback passed as the second argument.
    EXPECT_EQ(truncate_saturating<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(truncate_saturating<std::uint64_t>(-5.0), 0u);
    EXPECT_EQ(truncate_saturating<std::uint64_t>(std::nan(""), 7u), 7u);
    // The largest float is about 3.4e38. Converting a finite double beyond that is undefined in
    // C++, so the helper has to give an infinity of the same sign itself.
    EXPECT_EQ(narrow_to_float(1e300), std::numeric_limits<float>::infinity());
    EXPECT_EQ(narrow_to_float(-1e300), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(narrow_to_float(0.5), 0.5f);
}

}  // namespace
}  // namespace zavrin::platform
