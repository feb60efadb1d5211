#include "platform/stall_watchdog.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>

// Outside any anonymous namespace and exported (the test program exports its symbols), so the
// watchdog can name it.
extern "C++" void zavrin_test_block_gui_thread(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace zavrin::platform {
namespace {

std::string read_all(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto position = text.find(part); position != std::string::npos; position = text.find(part, position + 1)) {
        ++count;
    }
    return count;
}

class StallWatchdogTest : public ::testing::Test {
protected:
    void SetUp() override { output_ = memfd_create("stall", 0); ASSERT_GE(output_, 0); }
    void TearDown() override { close(output_); }
    int output_ = -1;
};

TEST_F(StallWatchdogTest, BlockedThreadGivesOneReportWithItsStack) {
    StallWatchdog watchdog(output_);
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(150)));
    EXPECT_FALSE(watchdog.arm(std::chrono::milliseconds(150)));  // arming twice does nothing
    zavrin_test_block_gui_thread(std::chrono::milliseconds(900));
    watchdog.stop();
    watchdog.stop();

    const std::string text = read_all(output_);
    EXPECT_EQ(count_of(text, "[stall] watchdog armed at 150 ms\n"), 1u);
    EXPECT_EQ(count_of(text, "[stall] GUI thread late by "), 1u) << text;
    const auto headline = text.find("[stall] GUI thread late by ");
    ASSERT_NE(headline, std::string::npos);
    const int lateness = std::stoi(text.substr(headline + 27));
    EXPECT_GT(lateness, 150);
    EXPECT_LT(lateness, 900);  // reported at the first check past the threshold, not at the end
    EXPECT_NE(text.find("[stall]   zavrin_test_block_gui_thread"), std::string::npos) << text;
    EXPECT_LE(count_of(text, "[stall]   "), 48u);
}

TEST_F(StallWatchdogTest, TwoStallsSeparatedByAHeartbeatGiveTwoReports) {
    StallWatchdog watchdog(output_);
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(100)));
    zavrin_test_block_gui_thread(std::chrono::milliseconds(300));
    watchdog.heartbeat();
    zavrin_test_block_gui_thread(std::chrono::milliseconds(300));
    watchdog.stop();
    EXPECT_EQ(count_of(read_all(output_), "[stall] GUI thread late by "), 2u);
}

TEST_F(StallWatchdogTest, BeatingThreadGivesNoReport) {
    StallWatchdog watchdog(output_);
    ASSERT_TRUE(watchdog.arm(std::chrono::milliseconds(400)));
    for (int beat = 0; beat < 50; ++beat) {
        watchdog.heartbeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    watchdog.stop();
    EXPECT_EQ(count_of(read_all(output_), "GUI thread late"), 0u);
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
