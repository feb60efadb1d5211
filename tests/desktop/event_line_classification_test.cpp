/*
 * Runs event texts through classify_event_topic and compares each returned topic with a fixed
 * word, one generated test per text, plus a null pointer case.
 */
#include "services/event_line_classification.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zavrin::desktop {
namespace {

struct EventCase {
    std::string text;
    const char* topic;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EventCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const EventCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\"";
}

class EventTopic : public ::testing::TestWithParam<EventCase> {};

TEST_P(EventTopic, SortsByKeywords) {
    const auto& c = GetParam();
    EXPECT_EQ(classify_event_topic(c.text.data(), c.text.size()), c.topic) << c.text;
}

// The two map texts differ in their ending: "Showing the map" stays at "session", and adding "
// now" turns it into "mapping". In the last text the bytes C3 89 are UTF-8 for an accented E,
// which must not count as a plain E, so neither word matches.
INSTANTIATE_TEST_SUITE_P(
    Events, EventTopic,
    ::testing::Values(EventCase{"Capture started", "session"},
                      EventCase{"Capture stopped, finalize FAILED", "session"},
                      EventCase{"Tracking lost ", "mapping"}, EventCase{"GNSS degraded (x) ", "gnss"},
                      EventCase{"Antenna lever arm measured 3", "calibration"},
                      EventCase{"Georeferenced export refused: x", "export"},
                      EventCase{"Trajectory export failed: could not write x", "export"},
                      EventCase{"Could not write the camera provenance record next to the session", "camera"},
                      EventCase{"Wrote the session QA report to x", "export"},
                      EventCase{"Live Avia device connected, broadcast code 1, address 2", "lidar"},
                      EventCase{"Loop closed (1 total, 2 keyframes) ", "mapping"},
                      EventCase{"Packet loss started (recorder 1, live queue 2) -- see the packet counters",
                                "session"},
                      EventCase{"Disk cannot write", "recorder"}, EventCase{"Showing the map", "session"},
                      EventCase{"Showing the map now", "mapping"}, EventCase{"", "session"},
                      EventCase{"\xc3\x89RROR in \xc3\x89XPORT", "session"}));

TEST(EventTopicInput, NullPointerIsAnEmptyText) {
    // The length of 5 is deliberately not zero: the null check has to come before the bytes are
    // read.
    EXPECT_EQ(classify_event_topic(nullptr, 5), "session");
}

}  // namespace
}  // namespace zavrin::desktop
