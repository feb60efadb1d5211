// The synthetic capture tool run as a person runs it, on a volume that fills while it records (a
// file size limit stands in for the full volume): it stops early and says how long it really ran
// and why, not how long it was asked to run.

#include "support/file_size_limit.hpp"
#include "support/line_child_process.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace zavrin {
namespace {

constexpr unsigned long long kPlannedTicks = 40'000;  // 600 s of 15 ms ticks

std::vector<std::string> output_of(test::LineChildProcess& tool) {
    std::vector<std::string> lines;
    for (;;) {
        std::string line = tool.read_line(std::chrono::minutes(3));
        if (line.empty()) return lines;  // the tool prints no empty line: this is its end
        lines.push_back(std::move(line));
    }
}

const std::string* line_starting(const std::vector<std::string>& lines, const std::string& start) {
    for (const std::string& line : lines) {
        if (line.rfind(start, 0) == 0) return &line;
    }
    return nullptr;
}

TEST(SyntheticCaptureTool, AStopOnAFullVolumeReportsTheTimeThatReallyRan) {
    const test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    test::LineChildProcess tool;
    {
        // The tool keeps the limit; this process gives it up again at once.
        const test_support::FileSizeLimit volume(2u << 20);
        ASSERT_TRUE(volume.in_force());
        ASSERT_EQ(
            tool.start({ZAVRIN_SYNTHETIC_CAPTURE, "--seconds", "600", "--output", folder.path().string()}),
            "");
    }
    const std::vector<std::string> lines = output_of(tool);
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    SCOPED_TRACE(all);

    const std::string* capture = line_starting(lines, "Synthetic capture: ");
    ASSERT_NE(capture, nullptr);
    char seconds[32] = {};
    unsigned long long ticks = 0;
    ASSERT_EQ(std::sscanf(capture->c_str(), "Synthetic capture: %31s s of capture time, %llu pump ticks",
                          seconds, &ticks),
              2);
    EXPECT_GT(ticks, 0u);
    EXPECT_LT(ticks, kPlannedTicks) << "the volume filled long before 600 s of capture";
    char ran[32];
    std::snprintf(ran, sizeof ran, "%.3f", double(ticks) * 0.015);
    EXPECT_STREQ(seconds, ran) << "the capture time is that of the ticks that ran";

    const std::string* packets = line_starting(lines, "Packets: ");
    ASSERT_NE(packets, nullptr);
    unsigned long long packet_count = 0;
    ASSERT_EQ(std::sscanf(packets->c_str(), "Packets: %llu", &packet_count), 1);
    EXPECT_EQ(packet_count, 16 * ticks) << "every tick that ran moved its 16 packets, and no other did";

    const std::string* stopped = line_starting(lines, "Stopped early, after ");
    ASSERT_NE(stopped, nullptr);
    const std::string expected_start = "Stopped early, after " + std::to_string(ticks) + " of " +
                                       std::to_string(kPlannedTicks) + " planned pump ticks (" + ran +
                                       " of 600.000 s): writing ";
    EXPECT_EQ(stopped->rfind(expected_start, 0), 0u) << *stopped;
    EXPECT_NE(stopped->find("File too large"), std::string::npos) << "the recorder's own reason";
}

}  // namespace
}  // namespace zavrin
