#include "services/event_line_classification.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavrin::desktop {
namespace {

struct EventCase {
    std::string text;
    const char* level;
    const char* module;
};

void PrintTo(const EventCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\"";
}

class EventLineClassification : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventLineClassification, SortsByKeywords) {
    const auto& c = GetParam();
    const LogLineClass result = classify_log_line(c.text.data(), c.text.size());
    EXPECT_EQ(result.level, c.level) << c.text;
    EXPECT_EQ(result.module, c.module) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Events, EventLineClassification,
    ::testing::Values(
        EventCase{"Capture started", "INFO", "session"},
        EventCase{"Capture stopped, finalize FAILED", "ERROR", "session"},
        EventCase{"Tracking lost ", "WARN", "mapping"}, EventCase{"GNSS degraded (x) ", "WARN", "gnss"},
        EventCase{"Antenna lever arm measured 3", "INFO", "calibration"},
        EventCase{"Georeferenced export refused: x", "WARN", "export"},
        EventCase{"Trajectory export failed: could not write x", "ERROR", "export"},
        EventCase{"Could not write the camera provenance record next to the session", "ERROR", "camera"},
        EventCase{"Wrote the session QA report to x", "INFO", "export"},
        EventCase{"Live Avia device connected, broadcast code 1, address 2", "INFO", "lidar"},
        EventCase{"Loop closed (1 total, 2 keyframes) ", "INFO", "mapping"},
        EventCase{"Packet loss started (recorder 1, live queue 2) -- see the packet counters", "INFO",
                  "session"},
        EventCase{"Disk cannot write", "ERROR", "recorder"},
        EventCase{"Disk cannot keep up", "WARN", "recorder"}, EventCase{"Showing the map", "INFO", "session"},
        EventCase{"Showing the map now", "INFO", "mapping"}, EventCase{"", "INFO", "session"},
        EventCase{"\xc3\x89RROR in \xc3\x89XPORT", "INFO", "session"}));

struct MarkedCase {
    const char* kind;
    std::string text;
    const char* level;
};

void PrintTo(const MarkedCase& c, std::ostream* os) {
    *os << c.kind << " \"" << c.text << "\"";
}

class MarkedEventClassification : public ::testing::TestWithParam<MarkedCase> {};

// A timeline mark's kind is the least level of its event; the words can still raise it.
TEST_P(MarkedEventClassification, KindIsTheLeastLevel) {
    const auto& c = GetParam();
    EXPECT_EQ(classify_marked_event(c.kind, c.text.data(), c.text.size()).level, c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, MarkedEventClassification,
    ::testing::Values(
        MarkedCase{"warn", "Scan quality: unreliable -- Go back over the last stretch", "WARN"},
        MarkedCase{
            "warn",
            "Geometry weakly constrained \xe2\x80\x94 the map will drift along the unconstrained direction",
            "WARN"},
        MarkedCase{"warn", "Packet loss started (recorder 1, live queue 2) -- see the packet counters",
                   "WARN"},
        MarkedCase{"warn", "Device health: fan stopped", "WARN"},
        MarkedCase{"error", "Recorder stopped", "ERROR"},
        MarkedCase{"warn", "Capture stopped, finalize FAILED", "ERROR"},
        MarkedCase{"track", "Scan quality: good", "INFO"}, MarkedCase{"gnss", "GNSS fix: RTK fixed", "INFO"},
        MarkedCase{"gnss", "GNSS degraded (x) \xe2\x80\x94 global constraints withheld", "WARN"},
        MarkedCase{"loop", "Loop closed (1 total, 2 keyframes)", "INFO"}));

TEST(EventLineClassificationInput, NullPointerIsAnEmptyText) {
    const LogLineClass result = classify_log_line(nullptr, 5);
    EXPECT_EQ(result.level, "INFO");
    EXPECT_EQ(result.module, "session");
}

}  // namespace
}  // namespace zavrin::desktop
