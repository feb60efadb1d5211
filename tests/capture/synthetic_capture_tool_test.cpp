// The synthetic capture tool run as a person runs it: it records the sensor time it was asked
// for at either rate, and on a volume that fills while it records (a file size limit stands in
// for the full volume) it stops early, says how long it really ran and why, and ends with an
// exit status of its own, so that a script can tell.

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
constexpr int kStoppedEarlyStatus = 3;                // as the tool's usage text gives it
// The longest gap between two packets of the rig: its IMU's 5 ms.
constexpr double kLongestPacketGapS = 0.005;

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

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    return all;
}

struct TimeSpan {
    double first_s = -1.0, last_s = -1.0;
};

// The synthetic time of the first and last packet the tool recorded.
TimeSpan time_span_of(const std::vector<std::string>& lines) {
    TimeSpan span;
    double length = 0.0;
    const std::string* line = line_starting(lines, "Time span: ");
    if (line != nullptr) {
        std::sscanf(line->c_str(), "Time span: %lf s of synthetic time (%lf s to %lf s)", &length,
                    &span.first_s, &span.last_s);
    }
    return span;
}

unsigned long long count_on(const std::vector<std::string>& lines, const std::string& start) {
    unsigned long long count = 0;
    const std::string* line = line_starting(lines, start);
    if (line != nullptr) std::sscanf(line->c_str() + start.size(), "%llu", &count);
    return count;
}

// At the fixture's own rate and at the sensor's, the tool records the sensor time asked for:
// every point and IMU sample of those seconds, and none after them.
TEST(SyntheticCaptureTool, RecordsTheSensorTimeAskedForAtEitherRate) {
    struct Case {
        const char* name;
        std::vector<std::string> rate;
        unsigned long long points_per_second;
    };
    for (const Case& c : {Case{"fixture_rate", {}, 24'000}, Case{"avia_rate", {"--avia-rate"}, 240'000}}) {
        SCOPED_TRACE(c.name);
        const test_support::ScratchFolder folder;
        ASSERT_FALSE(folder.path().empty());
        std::vector<std::string> command{ZAVRIN_SYNTHETIC_CAPTURE, "--seconds", "2", "--output",
                                         folder.path().string()};
        command.insert(command.end(), c.rate.begin(), c.rate.end());
        test::LineChildProcess tool;
        ASSERT_EQ(tool.start(command), "");
        const std::vector<std::string> lines = output_of(tool);
        SCOPED_TRACE(joined(lines));
        EXPECT_EQ(tool.wait_for_exit(), 0);

        const TimeSpan span = time_span_of(lines);
        EXPECT_EQ(span.first_s, 0.0);
        EXPECT_LE(span.last_s, 2.0) << "printed to the ms";
        EXPECT_GE(span.last_s, 2.0 - kLongestPacketGapS - 0.001) << "the last packet lies in the last tick";
        EXPECT_EQ(count_on(lines, "Points: "), 2 * c.points_per_second);
        EXPECT_EQ(count_on(lines, "IMU samples: "), 400u) << "200 a second";
        EXPECT_NE(line_starting(lines, "Synthetic capture: 2.000 s of capture time, 134 pump ticks"),
                  nullptr);
        EXPECT_EQ(line_starting(lines, "Stopped early"), nullptr);
    }
}

// What the tool says and how it ends after a 600 s capture that the volume cut short: the time
// that really ran, every packet of it and no other, the recorder's reason and a status of its own.
void expect_stopped_early(test::LineChildProcess& tool, const std::string& reason) {
    const std::vector<std::string> lines = output_of(tool);
    SCOPED_TRACE(joined(lines));
    EXPECT_EQ(tool.wait_for_exit(), kStoppedEarlyStatus) << "a script can tell the capture was cut short";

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

    const TimeSpan span = time_span_of(lines);
    const double ran_s = double(ticks) * 0.015;
    EXPECT_LT(span.last_s, ran_s);
    EXPECT_GE(span.last_s, ran_s - kLongestPacketGapS - 0.001)
        << "every tick that ran moved the packets of its 15 ms, and no other did";

    const std::string* stopped = line_starting(lines, "Stopped early, after ");
    ASSERT_NE(stopped, nullptr);
    const std::string expected_start = "Stopped early, after " + std::to_string(ticks) + " of " +
                                       std::to_string(kPlannedTicks) + " planned pump ticks (" + ran +
                                       " of 600.000 s): ";
    EXPECT_EQ(stopped->rfind(expected_start, 0), 0u) << *stopped;
    EXPECT_NE(stopped->find(reason), std::string::npos) << "the recorder's own reason";
}

// A write that fails half-way: the recorder's file can grow no further.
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
    expect_stopped_early(tool, "File too large");
}

// A small volume of its own (a tmpfs in a mount namespace of the tool's): the recorder stops
// before its reserve and closes the file whole, which once ended the tool as a full capture does.
TEST(SyntheticCaptureTool, AVolumeThatRunsOutOfRoomEndsTheCaptureWithItsOwnStatus) {
    const test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string mount = "mount -t tmpfs -o size=12m tmpfs '" + folder.path().string() + "'";
    {
        test::LineChildProcess probe;
        ASSERT_EQ(
            probe.start({"/usr/bin/unshare", "-rm", "sh", "-c", mount + " 2>/dev/null && echo mounted"}), "");
        if (probe.read_line(std::chrono::minutes(1)) != "mounted") {
            GTEST_SKIP() << "no mount namespace with a tmpfs of its own here";
        }
    }
    test::LineChildProcess tool;
    ASSERT_EQ(tool.start({"/usr/bin/unshare", "-rm", "sh", "-c",
                          mount + " && exec '" + ZAVRIN_SYNTHETIC_CAPTURE + "' --seconds 600 --output '" +
                              folder.path().string() + "'"}),
              "");
    expect_stopped_early(tool, "this volume is out of room");
}

}  // namespace
}  // namespace zavrin
