#include "capture/capture_timeline.hpp"
#include "capture/status_poll_events.hpp"

#include <gtest/gtest.h>

namespace zavrin::capture {
namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

TEST(CaptureClock, RunsWhileCapturingFreezesWhilePausedAndStandsAtTheStop) {
    CaptureClock clock;
    EXPECT_EQ(clock.seconds(50 * kSecond), 0.0);
    clock.start(10 * kSecond);
    EXPECT_DOUBLE_EQ(clock.seconds(13 * kSecond), 3.0);
    clock.pause(14 * kSecond);
    EXPECT_DOUBLE_EQ(clock.seconds(20 * kSecond), 4.0);
    clock.resume(30 * kSecond);
    EXPECT_DOUBLE_EQ(clock.seconds(30 * kSecond), 4.0);
    EXPECT_DOUBLE_EQ(clock.seconds(32 * kSecond), 6.0);
    clock.pause(33 * kSecond);
    clock.stop(40 * kSecond);  // stopped while paused: the pause instant is the end
    EXPECT_DOUBLE_EQ(clock.seconds(99 * kSecond), 7.0);
    clock.reset();
    EXPECT_EQ(clock.seconds(99 * kSecond), 0.0);
}

TEST(ElapsedText, WholeSecondsInTwoDigitFields) {
    EXPECT_EQ(elapsed_text(0.0), "00:00:00");
    EXPECT_EQ(elapsed_text(3600 + 120 + 5.9), "01:02:05");
    EXPECT_EQ(elapsed_text(100 * 3600.0), "100:00:00");
}

TEST(TimelineMarkers, FormatAndTheOldestGoesBeyondFourHundred) {
    TimelineMarkers markers;
    markers.add(0.0, "start", "Capture started");
    EXPECT_EQ(markers.lines().front(), "0.00|start|Capture started");
    for (int i = 1; i <= 400; ++i) markers.add(i * 0.5, "warn", "m" + std::to_string(i));
    ASSERT_EQ(markers.lines().size(), 400u);
    EXPECT_EQ(markers.lines().front(), "0.50|warn|m1");
    EXPECT_EQ(markers.lines().back(), "200.00|warn|m400");
}

desktop::MappingStatus tracking_status() {
    desktop::MappingStatus status;
    status.tracking = true;
    return status;
}

TEST(StatusChangeMarks, LossBeforeRecoveryAndNewSegmentNamedOneHigher) {
    desktop::MappingStatus before = tracking_status();
    desktop::MappingStatus now = before;
    now.tracking_losses = 1;
    now.relocalisations = 1;
    now.map_segments = 1;
    now.recovery_imu_seconds = 2.25;
    now.loops_closed = 2;
    now.keyframes = 9;
    PollMemory memory;
    const auto marks = status_change_marks(before, now, memory, 0);
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].text, "Loop closed (2 total, 9 keyframes) — trajectory and map corrected");
    EXPECT_EQ(marks[1].kind, "warn");
    EXPECT_EQ(marks[2].kind, "track");
    EXPECT_EQ(marks[2].text, "Tracking recovered: relocalised against the map after 2.2 s on the IMU");
    EXPECT_EQ(
        marks[3].text,
        "Mapping resumed as map segment 2 after 2.2 s on the IMU — walk back through this stretch to join "
        "the segments");
    // A reset worker's counts fall: nothing is raised.
    EXPECT_TRUE(status_change_marks(now, before, memory, 0).empty());
}

TEST(StatusChangeMarks, GeometryTrackingStartQualityAndFidelity) {
    PollMemory memory;
    desktop::MappingStatus before;
    before.observability = 0.1;  // weak numbers do not count before tracking
    desktop::MappingStatus now = tracking_status();
    now.observability = 0.1;
    now.start_mode = slam::StartMode::MovingWindow;
    now.scan_quality = desktop::TrackingHealth::Thin;
    now.preview_fidelity_step = 2;
    now.preview_voxel_m = 0.05;
    auto marks = status_change_marks(before, now, memory, 0);
    ASSERT_EQ(marks.size(), 4u);
    EXPECT_EQ(marks[0].text,
              "Geometry weakly constrained — the map will drift along the unconstrained direction");
    EXPECT_EQ(
        marks[1].text,
        "Mapping: no stationary window found, tracking started from a moving IMU window (orientation only)");
    EXPECT_EQ(marks[2].text, "Scan quality: thin");
    EXPECT_EQ(marks[2].kind, "warn");
    EXPECT_EQ(marks[3].text, "Live preview fidelity step 2 (voxel 0.050 m) -- recording unaffected");
    EXPECT_EQ(marks[3].kind, "warn");

    desktop::MappingStatus lost = now;
    lost.tracking = false;
    lost.preview_fidelity_step = 1;
    marks = status_change_marks(now, lost, memory, 0);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].text, "Geometry constrains the pose again");
    EXPECT_EQ(marks[1].kind, "track");
    EXPECT_TRUE(status_change_marks(lost, lost, memory, 0).empty());
}

// One poll of a mapper's backlog: its lag and the packets it has left out so far, the marks the
// poll raises and the note beside the verdict after it.
struct BacklogStep {
    double lag_seconds;
    std::uint64_t dropped;
    std::vector<TimelineMark> marks;
    std::string note;
    std::uint64_t map_restarts = 0;
};

// A mapper that falls behind, leaves packets out of its full queue and catches up: each is told
// once as it begins, the note says how far behind it is meanwhile, and a lag that wavers between
// the two lines tells nothing more.
TEST(StatusChangeMarks, ALiveMapThatFallsBehindIsToldUntilItHasCaughtUp) {
    const std::vector<BacklogStep> steps{
        {1.9, 0, {}, ""},
        {2.0,
         0,
         {{"warn",
           "Mapping falls behind: the live map is 2.0 s behind the sensor and shows where it was then"}},
         "The live map is 2.0 s behind the sensor: the mapper cannot keep up with the data, so the map shows "
         "where the sensor was then."},
        {1.5,
         0,
         {},
         "The live map is 1.5 s behind the sensor: the mapper cannot keep up with the data, so the "
         "map shows where the sensor was then."},
        {13.04,
         40,
         {{"warn",
           "Mapping cannot keep up: it leaves packets out of the live map only, to hold its delay (40 "
           "packets so far)"}},
         "The live map is 13.0 s behind the sensor: the mapper cannot keep up with the data, so the map "
         "shows where the sensor was then. It has left 40 packets out to hold the delay; only the live "
         "map misses them."},
        {12.0, 90, {}, ""},
        // Under the line of catching up, but still leaving packets out.
        {0.9, 95, {}, ""},
        {0.9,
         95,
         {{"track",
           "Mapping caught up: the live map follows the sensor again after falling 13.0 s behind; it "
           "left 95 packets out"}},
         ""},
        {1.9, 95, {}, ""},
        // Leaving a packet out is falling behind, whatever the lag.
        {0.2,
         96,
         {{"warn",
           "Mapping falls behind: the live map is 0.2 s behind the sensor and shows where it was then"},
          {"warn",
           "Mapping cannot keep up: it leaves packets out of the live map only, to hold its delay (1 "
           "packet so far)"}},
         ""},
        // A reset worker starts with an empty queue: its backlog went with it, untold.
        {0.0, 0, {}, ""},
        {2.5,
         0,
         {{"warn",
           "Mapping falls behind: the live map is 2.5 s behind the sensor and shows where it was then"}},
         ""},
        // A map started afresh (a capture's start) has nothing to catch up with: a backlog of the
        // map before it ends untold, left out packets or not.
        {0.0, 0, {}, "", 1},
        {0.4, 0, {}, "", 1},
    };
    PollMemory memory;
    desktop::MappingStatus before = tracking_status();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        desktop::MappingStatus now = before;
        now.lag_seconds = steps[i].lag_seconds;
        now.dropped_packets = steps[i].dropped;
        now.map_restarts = steps[i].map_restarts;
        const std::vector<TimelineMark> marks = status_change_marks(before, now, memory, 0);
        ASSERT_EQ(marks.size(), steps[i].marks.size());
        for (std::size_t m = 0; m < marks.size(); ++m) {
            EXPECT_EQ(marks[m].kind, steps[i].marks[m].kind);
            EXPECT_EQ(marks[m].text, steps[i].marks[m].text);
        }
        if (!steps[i].note.empty()) {
            EXPECT_EQ(mapping_behind_text(now, memory.backlog), steps[i].note);
        }
        before = now;
    }
    EXPECT_FALSE(memory.backlog.behind);
    EXPECT_EQ(mapping_behind_text(before, memory.backlog), "");
}

// One poll of the mapping's tracking: when it was taken, the counts of losses, relocalisations
// and new segments, and the lines it tells.
struct TrackingStep {
    double at_s;
    std::uint64_t losses;
    std::uint64_t relocalisations;
    std::uint64_t segments;
    std::vector<std::string> told;
    std::uint64_t map_restarts = 0;
};

constexpr const char* kLost = "Tracking lost — scanning continues on the IMU; this stretch is not mapped";
constexpr const char* kRelocalised = "Tracking recovered: relocalised against the map after 0.5 s on the IMU";

// A track lost and found many times within seconds: the first loss and the first recovery are
// told as they come, the rest once with their counts when the losses have stopped for ten
// seconds; a loss after the quiet starts a run anew, and a live map started afresh (a capture's
// start) starts with no run of the map before it.
TEST(StatusChangeMarks, LossesThatRepeatWithinSecondsAreToldOnceWithTheirCount) {
    const std::vector<TrackingStep> steps{
        {0.0, 0, 0, 0, {}},
        {1.0, 1, 1, 0, {kLost, kRelocalised}},
        {1.1, 2, 2, 0, {}},
        {1.2, 3, 3, 0, {}},
        {3.0, 5, 4, 1, {}},
        {12.9, 5, 4, 1, {}},
        {13.0,
         5,
         4,
         1,
         {"Tracking lost 4 more times in 2.0 s — scanning continued on the IMU each time; relocalised "
          "against "
          "the map 3 times, resumed as a new map segment 1 time (map segment 2 now)"}},
        {20.0, 6, 4, 1, {kLost}},
        {21.0, 7, 4, 1, {}},
        {21.5, 8, 4, 1, {}},
        {22.0, 0, 0, 0, {}, 1},
        {22.5, 1, 0, 0, {kLost}, 1},
        {40.0, 1, 0, 0, {}, 1},
        // Lost for longer than the run lasts: the recovery is told when it comes.
        {41.0, 1, 1, 0, {kRelocalised}, 1},
    };
    PollMemory memory;
    desktop::MappingStatus before = tracking_status();
    before.recovery_imu_seconds = 0.5;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        desktop::MappingStatus now = before;
        now.tracking_losses = steps[i].losses;
        now.relocalisations = steps[i].relocalisations;
        now.map_segments = steps[i].segments;
        now.map_restarts = steps[i].map_restarts;
        std::vector<std::string> told;
        for (const TimelineMark& mark :
             status_change_marks(before, now, memory, static_cast<std::uint64_t>(steps[i].at_s * 1e9))) {
            told.push_back(mark.text);
            EXPECT_EQ(mark.kind, mark.text == kRelocalised ? "track" : "warn") << mark.text;
        }
        EXPECT_EQ(told, steps[i].told);
        before = now;
    }
}

// A capture stopped while its run of lost tracks is still open: the run is told at the stop, with
// its counts, so a start within the quiet that restarts the live map cuts nothing short; a stop
// with no run open, or with a run that held nothing more than its first loss, tells nothing.
struct StopStep {
    double at_s;
    std::uint64_t losses;
    std::uint64_t relocalisations;
    bool stop;  // the capture stops after this poll
    std::vector<std::string> told;
    std::uint64_t map_restarts = 0;
};

TEST(StatusChangeMarks, ARunOfLostTracksStillOpenAtStopIsToldAtTheStop) {
    const char* const kHeld =
        "Tracking lost 9 more times in 18.0 s — scanning continued on the IMU each "
        "time; relocalised against the map 9 times";
    std::vector<StopStep> steps{{0.0, 0, 0, false, {}}};
    // Ten losses two seconds apart, each found again at once; the first told as it comes.
    for (std::uint64_t i = 1; i <= 10; ++i) {
        steps.push_back(
            {2.0 * static_cast<double>(i) - 1.0, i, i, false,
             i == 1 ? std::vector<std::string>{kLost, kRelocalised} : std::vector<std::string>{}});
    }
    steps.back().stop = true;
    steps.back().told = {};
    steps.push_back({21.0, 10, 10, true, {}});  // a stop with the run told already tells nothing
    // The next capture's start restarts the live map four seconds on: its own first loss is told.
    steps.push_back({25.0, 0, 0, false, {}, 1});
    steps.push_back({26.0, 1, 0, true, {kLost}, 1});
    steps.push_back({36.5, 1, 0, false, {}, 1});

    std::vector<std::vector<std::string>> at_stops{{kHeld}, {}, {}};
    PollMemory memory;
    desktop::MappingStatus before = tracking_status();
    before.recovery_imu_seconds = 0.5;
    std::size_t stops = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        desktop::MappingStatus now = before;
        now.tracking_losses = steps[i].losses;
        now.relocalisations = steps[i].relocalisations;
        now.map_restarts = steps[i].map_restarts;
        std::vector<std::string> told;
        for (const TimelineMark& mark :
             status_change_marks(before, now, memory, static_cast<std::uint64_t>(steps[i].at_s * 1e9))) {
            told.push_back(mark.text);
        }
        EXPECT_EQ(told, steps[i].told);
        if (steps[i].stop) {
            std::vector<std::string> at_stop;
            for (const TimelineMark& mark : loss_run_at_stop(memory)) {
                EXPECT_EQ(mark.kind, "warn") << mark.text;
                at_stop.push_back(mark.text);
            }
            EXPECT_EQ(at_stop, at_stops[stops]) << "stop " << stops;
            ++stops;
        }
        before = now;
    }
    EXPECT_EQ(stops, at_stops.size());
}

struct BehindNoteCase {
    const char* name;
    std::uint64_t left_out;    // by the mapper since it fell behind
    std::uint64_t file_lacks;  // datagrams the device sent that the session file lacks
    std::string ending;        // of the note, after how far behind the map is
};

class BehindNote : public ::testing::TestWithParam<BehindNoteCase> {};

// The note says only the live map misses what the mapper left out while the file lacks nothing;
// once the file lacks datagrams too, it says so instead.
TEST_P(BehindNote, SaysWhatTheFileLacksBesideWhatTheMapLeftOut) {
    const BehindNoteCase& c = GetParam();
    desktop::MappingStatus status = tracking_status();
    status.lag_seconds = 13.0;
    status.dropped_packets = 100 + c.left_out;
    const MappingBacklog backlog{true, 13.0, 100, true};
    const std::string start =
        "The live map is 13.0 s behind the sensor: the mapper cannot keep up with the data, so the map shows "
        "where the sensor was then.";
    EXPECT_EQ(mapping_behind_text(status, backlog, c.file_lacks), start + c.ending);
}

INSTANTIATE_TEST_SUITE_P(
    Notes, BehindNote,
    ::testing::Values(
        BehindNoteCase{"NothingLeftOutNothingLacking", 0, 0, ""},
        BehindNoteCase{"LeftOutFileWhole", 40, 0,
                       " It has left 40 packets out to hold the delay; only the live map misses them."},
        BehindNoteCase{
            "LeftOutFileLacking", 40, 278564,
            " It has left 40 packets out to hold the delay; the session file holds them, but lacks 278564 "
            "datagrams the device sent."},
        BehindNoteCase{"NothingLeftOutFileLacking", 0, 5,
                       " The session file lacks 5 datagrams the device sent."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::capture
