#include "platform/stall_watchdog.hpp"
#include "support/fd_text.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

// Outside any anonymous namespace and exported (the test program exports its symbols), so the
// watchdog can name it. Blocks until done() holds, then for `after` more; false when done() did not
// come within `limit`.
extern "C++" bool zavrin_test_block_gui_thread(
    const std::function<bool()>& done, std::chrono::milliseconds limit,
    std::chrono::milliseconds after = std::chrono::milliseconds(0)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto end = std::chrono::steady_clock::now() + after;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

namespace zavrin::platform {
namespace {

using zavrin::test_support::read_fd_text;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto position = text.find(part); position != std::string::npos;
         position = text.find(part, position + 1)) {
        ++count;
    }
    return count;
}

class StallWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override {
        output_ = memfd_create("stall", 0);
        ASSERT_GE(output_, 0);
    }
    void TearDown() override { close(output_); }
    int output_ = -1;
};

TEST_F(StallWatchdogTest, BlockedThreadGivesOneReportWithItsStack) {
    StallWatchdog watchdog(output_);
    const auto armed_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(150)));
    EXPECT_FALSE(watchdog.arm(std::chrono::milliseconds(150)));  // arming twice does nothing
    // Still blocked well past the report, so a repeated report for the same stall would show.
    std::chrono::milliseconds blocked_until_report{0};
    const bool reported = zavrin_test_block_gui_thread(
        [&] {
            const bool seen = count_of(read_fd_text(output_), "[stall] GUI thread late by ") > 0;
            blocked_until_report = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - armed_at);
            return seen;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(500));
    watchdog.stop();
    watchdog.stop();
    ASSERT_TRUE(reported) << "no stall report within 30 s";

    const std::string text = read_fd_text(output_);
    EXPECT_EQ(count_of(text, "[stall] watchdog armed at 150 ms\n"), 1u);
    EXPECT_EQ(count_of(text, "[stall] GUI thread late by "), 1u) << text;
    const auto headline = text.find("[stall] GUI thread late by ");
    ASSERT_NE(headline, std::string::npos);
    // Whole milliseconds, cut down: a stall of 150.4 ms is over the threshold and reads 150.
    const int lateness = std::stoi(text.substr(headline + 27));
    EXPECT_GE(lateness, 150);
    // Reported while the thread was still blocked, not when it came back.
    EXPECT_LE(lateness, blocked_until_report.count());
    EXPECT_NE(text.find("[stall]   zavrin_test_block_gui_thread"), std::string::npos) << text;
    EXPECT_LE(count_of(text, "[stall]   "), 48u);
}

TEST_F(StallWatchdogTest, TwoStallsSeparatedByAHeartbeatGiveTwoReports) {
    StallWatchdog watchdog(output_);
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(100)));
    const auto reports = [&] { return count_of(read_fd_text(output_), "[stall] GUI thread late by "); };
    const bool first = zavrin_test_block_gui_thread([&] { return reports() >= 1; }, std::chrono::seconds(30));
    watchdog.heartbeat();
    const bool second =
        first && zavrin_test_block_gui_thread([&] { return reports() >= 2; }, std::chrono::seconds(30),
                                              std::chrono::milliseconds(300));
    watchdog.stop();
    EXPECT_TRUE(first && second) << "reports within 30 s: " << reports();
    EXPECT_EQ(reports(), 2u);
}

TEST_F(StallWatchdogTest, BeatingThreadGivesNoReport) {
    StallWatchdog watchdog(output_);
    // Beating for longer than the threshold; the threshold leaves room for a busy machine's
    // scheduling gaps between beats.
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(1000)));
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
    while (std::chrono::steady_clock::now() < end) {
        watchdog.heartbeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    watchdog.stop();
    EXPECT_EQ(count_of(read_fd_text(output_), "GUI thread late"), 0u);
}

TEST(StallReport, FormatsHeadlineAndFrames) {
    EXPECT_EQ(format_stall_report(151.9, {"main", "0x1f"}),
              "[stall] GUI thread late by 151 ms\n[stall]   main\n[stall]   0x1f\n");
}

TEST(StallReport, UnknownAddressIsHexadecimal) {
    EXPECT_EQ(symbolise_address(reinterpret_cast<const void*>(0x10)), "0x10");
}

}  // namespace
}  // namespace zavrin::platform
