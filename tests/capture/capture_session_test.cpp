/*
 * Drives a CaptureSession through fake sources, recorders and hand-moved clocks, and checks what
 * an operator would see: return codes, states, event notes and timeline markers. A test sets the
 * factory and the inputs first, because the session is built at its first use and each new source
 * takes its phase and connection from the factory. It then calls start, pause, stop or a source
 * change, alters the newest fake source or recorder, and calls tick(), the step in which the
 * session looks at the driver and moves packets. Parameterised suites run the same steps over
 * tables of outcomes, where the exact sentences are part of what must hold. Time passes for the
 * capture clock when a test adds to now_ns, so most durations come out exact.
 */
#include "capture/capture_session.hpp"

#include "capture/readiness_gates.hpp"
#include "capture_fakes.hpp"
#include "mapping/mapping_worker.hpp"
#include "platform/host_clock.hpp"
#include "recording/recording_gaps.hpp"
#include "recording/recording_loss.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace zavrin::capture {
namespace {

using testing::FakeFactory;
using testing::RecordedEvents;

// One second in the nanoseconds that both fixture clocks count. It is an integer, so moving a
// clock by whole multiples brings in no rounding.
constexpr std::int64_t kSecond = 1'000'000'000;

// Gives the index of the first line equal to the one asked for. A line that is absent gives
// lines.size(), which is greater than the index of any line that is there.
std::size_t position_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// The session is built at the first call of session(), so a test can still replace an input or set
// up the factory before that call and have the session start out with it. References to fake
// sources taken from the factory last until the session sets up another source in their place.
class CaptureSessionTest : public ::testing::Test {
protected:
    // The lambdas hold `this` and read the members when they are called. A test that adds to
    // now_ns or wall_ns is therefore seen at the session's next clock reading, with nothing to
    // hand over again.
    CaptureSessionTest() {
        inputs.capture_directory = [this] { return scratch.path(); };
        inputs.device_settings = [] { return livox_avia::DeviceSettings{}; };
        inputs.steady_ns = [this] { return now_ns; };
        // Counts up before it returns, so two readings are never equal and the first gives wall_ns
        // + 1. Session files are named from this clock, which is why two captures in one test get
        // different paths although no wall time was added between them.
        inputs.system_ns = [this] { return ++wall_ns; };
    }

    // Builds the session on first use and returns the same one afterwards. Building it already
    // selects the synthetic source and leaves a note, so a bare `session();` in a test serves to
    // get that set-up done before counting or moving a clock.
    CaptureSession& session() {
        if (!session_) session_ = std::make_unique<CaptureSession>(factory, worker, events, inputs);
        return *session_;
    }

    // Puts a one-byte file where the recording would be, so that the stop finds one; without it a
    // clean close ends as NothingRecorded. Call it after start(), because the start gives the file
    // a new name and a file made earlier would lie at the old path.
    void touch_session_file() { std::ofstream(session().session_path()) << "x"; }
    // Starts a capture of the live source, sampling, which has recorded three packets by the next
    // tick; returns the source.
    testing::FakeSource& start_live_capture() {
        // Both settings must come before choose_source: they describe sources yet to be made, and
        // choosing the live source makes one. Set later, they would leave this source unconnected
        // and the start would not go through.
        factory.live_connected = true;
        factory.new_live_phase = kPhaseSampling;
        session().choose_source(SourceKind::Live);
        EXPECT_EQ(session().start({}), StartResult::Started);
        testing::FakeSource& live = *factory.newest_source;
        live.add(3);
        return live;
    }
    // Lets `seconds` of capture time pass, then ticks.
    void pass(double seconds) {
        // Passing 0 seconds is useful too: it ticks at the same instant, so the session notices a
        // change just made to the fake driver before capture time moves on. Tests use this to fix
        // the exact moment at which a silence begins or ends.
        now_ns += static_cast<std::int64_t>(seconds * static_cast<double>(kSecond));
        session().tick();
    }

    test_support::ScratchFolder scratch{"zavrin-capture-session"};
    FakeFactory factory;
    RecordedEvents events;
    desktop::ScenePointStore store;
    // Built from `store`, so the store must stay declared above it: members are constructed in the
    // order of their declaration and destroyed in reverse.
    desktop::MappingWorker worker{store, desktop::MappingConfig{}};
    CaptureInputs inputs;
    // Starts at 100 s rather than at zero, so capture time that was read straight off this clock
    // instead of being counted from the start would show up at once in the markers, which begin at
    // 0.00.
    std::int64_t now_ns = 100 * kSecond;
    std::int64_t wall_ns = 1'700'000'000'000'000'000;
    // Declared last so that it is destroyed first, while the factory, worker, events and inputs it
    // was built with still exist. Moving it above them would let the session's destructor run
    // after theirs.
    std::unique_ptr<CaptureSession> session_;
};

// The very first call picks the synthetic source without being asked and leaves exactly one note.
// The `sessions` folder exists from then on, before any capture, and live() is null as long as the
// source is not the live one.
TEST_F(CaptureSessionTest, FirstControllerHasTheSyntheticSourceAndASessionPathUnderSessions) {
    EXPECT_EQ(session().source_kind(), SourceKind::Synthetic);
    EXPECT_EQ(session().state(), CaptureState::Ready);
    EXPECT_EQ(events.notes, std::vector<std::string>{"Source: synthetic fixture selected"});
    EXPECT_EQ(session().session_path().parent_path(), scratch.path() / "sessions");
    EXPECT_TRUE(std::filesystem::is_directory(scratch.path() / "sessions"));
    EXPECT_EQ(session().live(), nullptr);
}

// Three set-ups follow each other: the first session() call makes source1, the choice of the live
// source makes source2 and the reconnect makes source3. The journal numbers the fakes as they come
// and go, so the order of teardown and construction can be compared by position.
TEST_F(CaptureSessionTest, RebuildStopsTheOldSourceBeforeTheNewOneIsMade) {
    session();
    ASSERT_TRUE(session().choose_source(SourceKind::Live));
    ASSERT_TRUE(session().reconnect_live());
    const auto& lines = factory.journal.lines;
    // The recorder goes before the source it records from, and the old source is gone before the
    // next is made, so two sources never exist side by side during a rebuild.
    EXPECT_LT(position_of(lines, "recorder1 gone"), position_of(lines, "source1 gone"));
    EXPECT_LT(position_of(lines, "source1 gone"), position_of(lines, "source2 made"));
    EXPECT_LT(position_of(lines, "source2 gone"), position_of(lines, "source3 made"));
    EXPECT_TRUE(events.noted("Source: Livox Avia (live) selected, discovery started (any device)"));
    EXPECT_TRUE(events.noted("Reconnecting with updated device settings"));
}

TEST_F(CaptureSessionTest, RebuildRemembersTheDeviceTheLiveSourceFound) {
    session().choose_source(SourceKind::Live);
    // No tick comes between this answer and the reconnect, so the rebuild itself has to ask the
    // old source for its address before letting it go. Memory filled by ticks alone would miss a
    // device found just before the press.
    factory.newest_source->endpoint = {{192, 168, 1, 40}, true};
    session().reconnect_live();
    EXPECT_TRUE(factory.last_device_given.known);
    EXPECT_EQ(factory.last_device_given.address, (livox_avia::Ipv4Octets{192, 168, 1, 40}));
    factory.newest_source->endpoint = {};  // an unknown answer keeps the memory
    session().reconnect_live();
    EXPECT_TRUE(factory.last_device_given.known);
}

// Outside a capture, choosing a source sets one up; while capturing it returns false, leaves no
// note and makes no source, even when the source asked for is the one in use. Reconnect is refused
// first because the source is still the synthetic one.
TEST_F(CaptureSessionTest, SourceSwitchesAreRefusedWhileCapturingAndReconnectNeedsTheLiveSource) {
    EXPECT_FALSE(session().reconnect_live());
    ASSERT_EQ(session().start({}), StartResult::Started);
    // Counted after the refused reconnect and the start, since both of those leave notes of their
    // own. What is compared is the two refused choices alone.
    const std::size_t notes = events.notes.size();
    EXPECT_FALSE(session().choose_source(SourceKind::Live));
    EXPECT_FALSE(session().choose_source(SourceKind::Synthetic));
    EXPECT_EQ(events.notes.size(), notes);
    EXPECT_EQ(factory.sources_made, 1);
}

// Paused differs from capturing here: a source change is accepted and ends the recording on the
// way. It must be closed and announced under its old path before the new set-up takes another path
// and returns to Ready.
TEST_F(CaptureSessionTest, SwitchingWhilePausedFinalisesAndAnnouncesTheRecording) {
    ASSERT_EQ(session().start({}), StartResult::Started);
    // Kept now because the choice of source below gives the session a new path, while the stop
    // event has to name the file that was recorded.
    const auto path = session().session_path();
    ASSERT_TRUE(session().pause());
    touch_session_file();
    ASSERT_TRUE(session().choose_source(SourceKind::Live));
    ASSERT_EQ(events.stopped.size(), 1u);
    EXPECT_EQ(events.stopped[0].first, path);
    EXPECT_TRUE(events.stopped[0].second);
    EXPECT_TRUE(std::any_of(events.notes.begin(), events.notes.end(), [](const std::string& n) {
        // Searching backwards from position 0 can match at index 0 alone, so this asks whether the
        // note begins with the text. The same test is used further down wherever a sentence ends
        // in a path or another part that varies.
        return n.rfind("Capture stopped, session finalized: ", 0) == 0;
    }));
    EXPECT_NE(session().session_path(), path);
    EXPECT_EQ(session().state(), CaptureState::Ready);
}

// The configuration has to be in the file before any packet and be the single record written at
// the start, so that a reader meets the settings ahead of the data they explain.
TEST_F(CaptureSessionTest, StartWritesTheConfigurationRecordFirstAndMarksTheTimeline) {
    const recording::MetadataEntries config{{"profile", "forest"}};
    ASSERT_EQ(session().start(config), StartResult::Started);
    ASSERT_EQ(factory.newest_recorder->metadata.size(), 1u);
    EXPECT_EQ(factory.newest_recorder->metadata[0].first, "zavrin.capture_config");
    EXPECT_EQ(factory.newest_recorder->metadata[0].second, config);
    // A marker line is the capture time with two decimals, then its kind, then its text, joined by
    // bars. The start sets the capture clock to zero, hence 0.00 although the steady clock stands
    // at 100 s.
    EXPECT_EQ(session().markers().lines().back(), "0.00|start|Capture started");
    EXPECT_EQ(events.started, std::vector<std::filesystem::path>{session().session_path()});
}

// The scan lists read a scan's start from its file name: the name carries the moment the
// recording started, however long after the choice of source that was.
TEST_F(CaptureSessionTest, TheSessionFileIsNamedWhenItsRecordingStarts) {
    session();
    // Four minutes go by between the set-up and the start. A name fixed when the source was chosen
    // would carry the earlier moment and fail the comparison below.
    wall_ns += 240 * kSecond;
    const std::int64_t expected = wall_ns + 1;  // the next reading of the wall clock
    ASSERT_EQ(session().start({}), StartResult::Started);
    // The expected number is one above wall_ns because the fixture's clock counts up before
    // answering. The match also requires that the start takes the name from its first reading of
    // the wall clock; an extra reading ahead of it would shift the name by one.
    EXPECT_EQ(session().session_path().filename(), "zavrin-session-" + std::to_string(expected) + ".mcap");
    EXPECT_EQ(factory.recorder_paths.back(), session().session_path());
    EXPECT_EQ(events.started, std::vector<std::filesystem::path>{session().session_path()});
}

// What a worker has been through since its last reset.
std::uint64_t worker_activity(const desktop::MappingStatus& status) {
    // Sums the received, queued, dropped and refused counts, because the worker moves packets
    // along by itself and which counter holds them at a given moment is a matter of timing. Tests
    // can ask whether anything is left of the earlier packets, but not for an exact figure.
    return status.points_received + status.imu_samples_received + status.queued_packets +
           status.dropped_packets + status.clock_refused_packets;
}

// The readiness checks must come before the start resets the mapping and the timeline. In the
// other order a refused click would wipe the map of the scan before it.
TEST_F(CaptureSessionTest, RefusedStartLeavesTheMapAndTheTimelineAlone) {
    session().choose_source(SourceKind::Live);  // not connected
    // From its hand-over on a packet is waiting or counted, however far the worker has got.
    for (int i = 0; i < 3; ++i) worker.submitPacket(testing::numbered_packet(i));
    ASSERT_GT(worker_activity(worker.status()), 0u);
    // Gives the timeline one line to lose. After the refusal the count must still be one, which
    // also shows that the refusal is noted as an event but is not written on the timeline.
    session().mark("warn", "before");
    EXPECT_EQ(session().start({}), StartResult::SourceNotReady);
    EXPECT_EQ(events.notes.back(), "Start Capture refused: source not ready");
    EXPECT_TRUE(events.started.empty());
    EXPECT_EQ(session().markers().lines().size(), 1u);
    EXPECT_GT(worker_activity(worker.status()), 0u);  // a reset would have cleared it
}

// One row per way a stop can end. With a file and a clean close it is Saved, without a file
// NothingRecorded, and with a file whose close failed FinalizeFailed; `saved` is the flag the stop
// event carries and is true for the first alone.
struct StopCase {
    const char* name;
    bool file_written;
    bool close_ok;
    StopOutcome outcome;
    std::string event_prefix;
    bool saved;
};

class CaptureStop : public CaptureSessionTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(CaptureStop, OutcomeFollowsTheCloseAndTheFile) {
    const StopCase& c = GetParam();
    ASSERT_EQ(session().start({}), StartResult::Started);
    const std::string path = session().session_path().string();
    if (c.file_written) touch_session_file();
    // Both sidecars are written in every case, so that their absence afterwards can come from the
    // stop alone.
    std::ofstream(path + ".camera.txt") << "c";
    std::ofstream(path + ".gnss.txt") << "g";
    // Set after start(), because the start makes the recorder that will be closed; the one from
    // the set-up is no longer the newest.
    factory.newest_recorder->close_ok = c.close_ok;

    EXPECT_EQ(session().stop(), c.outcome);
    EXPECT_EQ(events.notes.back().rfind(c.event_prefix, 0), 0u) << events.notes.back();
    // Every one of these ends is announced once, also when nothing was saved. A listener learns
    // from the flag, not from the absence of the event, that there is no file to open.
    ASSERT_EQ(events.stopped.size(), 1u);
    EXPECT_EQ(events.stopped[0].second, c.saved);
    // Sidecars go only with a session that left no file.
    const bool sidecars_kept = c.outcome != StopOutcome::NothingRecorded;
    EXPECT_EQ(std::filesystem::exists(path + ".camera.txt"), sidecars_kept);
    EXPECT_EQ(std::filesystem::exists(path + ".gnss.txt"), sidecars_kept);
}

// The last argument turns each row's name into part of the test's name. gtest takes letters,
// digits and underscores there and needs the names in a suite to differ, so a new row needs a name
// of that form.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CaptureStop,
    ::testing::Values(StopCase{"Saved", true, true, StopOutcome::Saved,
                               "Capture stopped, session finalized: ", true},
                      StopCase{"NothingRecorded", false, true, StopOutcome::NothingRecorded,
                               "Capture stopped with no sensor data; no empty session was saved", false},
                      StopCase{"CloseFailed", true, false, StopOutcome::FinalizeFailed,
                               "Capture stopped, finalize FAILED", false}),
    [](const auto& info) { return std::string(info.param.name); });

// `record_fits` says whether the recorder accepts the closing records and `recorder_error` is the
// reason it would give. The two vary separately: an error with records that did fit adds nothing
// to the stop's sentence.
struct LossRecordCase {
    const char* name;
    std::uint64_t recorder_dropped;
    bool record_fits;
    std::string recorder_error;
    std::string after_loss;  // what the Stop's sentence says after the loss
};

class StopLossRecord : public CaptureSessionTest, public ::testing::WithParamInterface<LossRecordCase> {};

// The file's record of what it lacks is written as the file is finished; a Stop whose file was
// finished without it says so, and why, since then the Stop's sentence alone tells the loss.
TEST_P(StopLossRecord, TheStopSaysWhenTheFileLacksItsLossRecord) {
    const LossRecordCase& c = GetParam();
    ASSERT_EQ(session().start({}), StartResult::Started);
    touch_session_file();
    // Taken after start() and read again after stop(): the closed recorder stays in place until
    // the next set-up, so the reference still holds for the checks below.
    testing::FakeRecorder& recorder = *factory.newest_recorder;
    recorder.dropped_count = c.recorder_dropped;
    // Changed after the start, so the configuration record is already in and the refusal meets
    // just the records written at the stop.
    recorder.metadata_fits = c.record_fits;
    recorder.error = c.recorder_error;
    ASSERT_EQ(session().stop(), StopOutcome::Saved);

    ASSERT_FALSE(recorder.metadata.empty());
    // The loss record is the last one offered, after the record of gaps, so back() finds it. The
    // fake keeps what it was offered even when it reports that it did not fit, which lets this
    // check run for the refused rows too.
    const auto& [name, entries] = recorder.metadata.back();
    EXPECT_EQ(name, recording::kCaptureLossRecordName);
    // Reads the entries back with the parser that replay would need and compares them with the
    // session's own account, so writer, parser and the figures shown cannot drift apart.
    EXPECT_EQ(recording::parse_recording_loss(entries), session().recording_loss());
    const recording::RecordingLoss loss = session().recording_loss();
    EXPECT_EQ(loss.recorder_dropped, c.recorder_dropped);
    std::string expected = "Capture stopped, session finalized: " + session().session_path().string();
    // The sentence speaks of a loss when something was dropped. With a count of zero it goes
    // straight from the path to whatever `after_loss` adds.
    if (c.recorder_dropped > 0)
        expected += ". The session file lacks " + recording::recording_loss_text(loss);
    expected += c.after_loss;
    ASSERT_FALSE(events.told.empty());
    const auto told =
        std::find_if(events.told.begin(), events.told.end(),
                     [&expected](const testing::RecordedEvents::Told& t) { return t.text == expected; });
    ASSERT_NE(told, events.told.end()) << expected << "\nlast: " << events.notes.back();
    // Either reason alone is enough for a warning. The row RefusedForAnotherReason lost no packet,
    // yet it warns because the file has no record of that; WrittenNothingLost stays at Info.
    const bool warned = c.recorder_dropped > 0 || !c.record_fits;
    EXPECT_EQ(told->level, warned ? EventLevel::Warning : EventLevel::Info);
}

// A full volume is reported in plain words as "the disk is full", while other errors are passed on
// word for word. The second and third rows carry the same error and the same 4 dropped packets and
// differ only in whether the records fitted.
INSTANTIATE_TEST_SUITE_P(
    Records, StopLossRecord,
    ::testing::Values(
        LossRecordCase{"WrittenNothingLost", 0, true, "", ""},
        LossRecordCase{"WrittenWithTheLoss", 4, true, "this volume is out of room, writing s.mcap", ""},
        LossRecordCase{"NoRoomForIt", 4, false, "this volume is out of room, writing s.mcap",
                       ". The records of its losses and gaps could not be written: the disk is full"},
        LossRecordCase{"RefusedForAnotherReason", 0, false, "writing s.mcap failed: Input/output error",
                       ". The records of its losses and gaps could not be written: writing s.mcap failed: "
                       "Input/output error"}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop outside a capture leaves a note but sends no stop event and keeps the state. A caller
// must therefore tell Refused from FinalizeFailed, where a recording did exist and was announced.
TEST_F(CaptureSessionTest, StopWithNothingCapturingIsARefusalNotAFailure) {
    EXPECT_EQ(session().stop(), StopOutcome::Refused);
    EXPECT_EQ(events.notes.back(), "Stop Capture refused: nothing is being captured");
    EXPECT_TRUE(events.stopped.empty());
    EXPECT_EQ(session().state(), CaptureState::Ready);
}

// The update runs once per finished capture and ahead of the stop's own note, so whoever reacts to
// that note finds the update already handed over. The second stop is refused and must not run it
// again.
TEST_F(CaptureSessionTest, StopHandsTheGeoreferenceUpdateToTheGivenRunnerBeforeItsOutcome) {
    std::size_t notes_at_update = 0;
    int updates = 0;
    // Given before the first call of session(), which builds the session with these inputs.
    inputs.update_georeference = [&] {
        ++updates;
        notes_at_update = events.notes.size();
    };
    ASSERT_EQ(session().start({}), StartResult::Started);
    const std::size_t notes_before_stop = events.notes.size();
    session().stop();
    EXPECT_EQ(updates, 1);
    // Equal counts mean that no note was added between the stop request and the update, so the
    // sentence about the outcome comes after it.
    EXPECT_EQ(notes_at_update, notes_before_stop);
    EXPECT_EQ(events.stopped.size(), 1u);
    session().stop();
    EXPECT_EQ(updates, 1);
}

// While the recorder closes, the window's timers go on and may ask for a new source, a new scan
// name or a start: none of them may set the capture up again, which would destroy the recorder
// being closed.
struct DuringCloseCase {
    // `act` makes its request from inside the close and checks the answer itself, since each
    // request is turned down or accepted in its own way. The effects on the recorder, which are
    // the same for all rows, are checked by the test body.
    const char* name;
    std::function<void(CaptureSession&)> act;
    std::string last_note;  // a note the request leaves; empty: none
};

class CaptureDuringClose : public CaptureSessionTest,
                           public ::testing::WithParamInterface<DuringCloseCase> {};

TEST_P(CaptureDuringClose, LeavesTheClosingRecorderAlone) {
    // Both start values differ from what is expected below, so the test fails if the session never
    // calls the hook, instead of passing without having tried anything.
    int made_during_close = -1;
    CaptureState state_during_close = CaptureState::Idle;
    // The session hands over its close as a function and takes the returned bool as the result.
    // The request is made before close() runs, at the point where a window that keeps its timers
    // going would let one in.
    inputs.finish_recording = [&](const std::function<bool()>& close) {
        const int made_before = factory.recorders_made;
        GetParam().act(session());
        made_during_close = factory.recorders_made - made_before;
        state_during_close = session().state();
        return close();
    };
    ASSERT_EQ(session().start({}), StartResult::Started);
    testing::FakeRecorder* closing = factory.newest_recorder;
    touch_session_file();
    EXPECT_EQ(session().stop(), StopOutcome::Saved);
    // A new recorder made at this point would replace the one being closed. Even the accepted
    // request, the scan name, has to wait with its effect until the close is over.
    EXPECT_EQ(made_during_close, 0);
    // Finalising is what holds the requests off: the state has to change before the hook runs, not
    // after it returns.
    EXPECT_EQ(state_during_close, CaptureState::Finalising);
    EXPECT_EQ(session().state(), CaptureState::Complete);
    // Exactly one close. The pointer was taken before the stop, so this speaks of the recorder
    // that held the capture, not of one put in its place.
    EXPECT_EQ(closing->closes, 1);
    if (!GetParam().last_note.empty()) {
        EXPECT_NE(std::find(events.notes.begin(), events.notes.end(), GetParam().last_note),
                  events.notes.end());
    }
}

// The three requests end differently: a start is refused with a note, a source change is refused
// silently, and a scan name is accepted and noted because it concerns the next file.
INSTANTIATE_TEST_SUITE_P(
    Requests, CaptureDuringClose,
    ::testing::Values(
        DuringCloseCase{"start", [](CaptureSession& s) { EXPECT_EQ(s.start({}), StartResult::InvalidState); },
                        "Start Capture refused: invalid state"},
        DuringCloseCase{"source", [](CaptureSession& s) { EXPECT_FALSE(s.choose_source(SourceKind::Live)); },
                        ""},
        DuringCloseCase{"scan_name", [](CaptureSession& s) { EXPECT_TRUE(s.set_scan_name("next")); },
                        "Session name set to \"next\""}),
    [](const ::testing::TestParamInfo<DuringCloseCase>& info) { return std::string(info.param.name); });

// After a completed capture a second start works without choosing a source again: it does the
// set-up by itself. It must not reopen the finished file, so the path has to change.
TEST_F(CaptureSessionTest, StartAfterACompletedCaptureRecordsIntoANewFile) {
    ASSERT_EQ(session().start({}), StartResult::Started);
    const auto first = session().session_path();
    session().stop();
    ASSERT_EQ(session().start({}), StartResult::Started);
    EXPECT_NE(session().session_path(), first);
    // One for the choice of source, one named at the first start, one for the second capture.
    EXPECT_EQ(factory.recorders_made, 3);
}

// A stop ends the LiDAR driver with the capture, so the next start needs a new one that has yet
// to find its device: the start waits for it instead of being refused, and records once it streams.
TEST_F(CaptureSessionTest, StartAfterAFinishedLiveCaptureWaitsForTheNewDriverAndThenRecords) {
    factory.live_connected = true;
    factory.new_live_phase = kPhaseSampling;
    ASSERT_TRUE(session().choose_source(SourceKind::Live));
    ASSERT_EQ(session().start({}), StartResult::Started);
    factory.newest_source->add(3);
    session().tick();
    touch_session_file();
    ASSERT_EQ(session().stop(), StopOutcome::Saved);
    // Tells apart a driver that the session closed itself from one that lost its device. It turns
    // false again as soon as a new driver exists.
    EXPECT_TRUE(session().live_closed_by_stop());

    // From here on a new driver comes up unconnected and still searching, as after a real restart.
    // Without these two lines the start below would find a sampling driver and record at once.
    factory.live_connected = false;
    factory.new_live_phase = kPhaseAwaitingBroadcast;
    const recording::MetadataEntries config{{"profile", "forest"}};
    // SourceNotReady stands both for a refusal and for a start that is being held. start_waiting()
    // tells which it is, so callers must not read the result code alone as a failure.
    EXPECT_EQ(session().start(config), StartResult::SourceNotReady);
    EXPECT_TRUE(session().start_waiting());
    EXPECT_FALSE(session().live_closed_by_stop());
    EXPECT_EQ(session().state(), CaptureState::Ready);
    EXPECT_EQ(session().start_notice(),
              "Waiting for the Livox Avia to stream: the capture starts as soon as it does");
    EXPECT_FALSE(events.noted("Start Capture refused: source not ready"));
    EXPECT_EQ(events.started.size(), 1u);

    // Fetched after the start, since the start made a new driver; the source of the first capture
    // has been replaced and must not be touched.
    testing::FakeSource& driver = *factory.newest_source;
    // Phase 2 is the handshake: the device has answered but does not stream yet, so the held start
    // has to stay held.
    driver.driver_phase = 2;
    EXPECT_FALSE(session().tick().capture_started);
    driver.driver_phase = kPhaseSampling;
    driver.is_connected = true;
    driver.add(5);
    // One tick has to do both: release the held start and move the five packets into the new
    // recording. The tick's result reports the start so that the caller can follow a capture it
    // did not begin at that moment.
    const PumpTickResult tick = session().tick();
    EXPECT_TRUE(tick.capture_started);
    EXPECT_TRUE(tick.changed);
    EXPECT_EQ(session().state(), CaptureState::Capturing);
    EXPECT_FALSE(session().start_waiting());
    EXPECT_EQ(session().start_notice(), "");
    ASSERT_EQ(events.started.size(), 2u);
    EXPECT_EQ(events.started.back(), session().session_path());
    // The start goes through before the tick's packets move, so they are the recording's, and
    // the configuration the operator started with is its first record.
    EXPECT_EQ(factory.newest_recorder->packets.size(), 5u);
    ASSERT_EQ(factory.newest_recorder->metadata.size(), 1u);
    EXPECT_EQ(factory.newest_recorder->metadata[0].second, config);
    EXPECT_EQ(session().packets_recorded(), 5u);
}

// Both phases mean that the driver is no longer looking. A waiting start that ignored either of
// them would wait for a device nobody searches for.
struct WaitEndCase {
    const char* name;
    std::uint8_t phase;  // what the driver turns to while the start waits
};

class WaitingStartEnd : public CaptureSessionTest, public ::testing::WithParamInterface<WaitEndCase> {};

// A driver that stops looking for its device ends the wait with the refusal and its reason.
TEST_P(WaitingStartEnd, TheRefusalSaysWhyOnTheTickTheDriverGivesUp) {
    // The waiting also applies to a first start with a driver that is still searching; no earlier
    // capture is needed for it.
    factory.new_live_phase = kPhaseAwaitingBroadcast;
    ASSERT_TRUE(session().choose_source(SourceKind::Live));
    ASSERT_EQ(session().start({}), StartResult::SourceNotReady);
    ASSERT_TRUE(session().start_waiting());
    EXPECT_TRUE(events.noted(
        "Start Capture waits for the Livox Avia to stream; the capture starts as soon as it does"));
    factory.newest_source->driver_phase = GetParam().phase;
    EXPECT_TRUE(session().tick().changed);
    EXPECT_FALSE(session().start_waiting());
    EXPECT_EQ(session().state(), CaptureState::Ready);
    EXPECT_TRUE(events.noted("Start Capture refused: source not ready"));
    // The notice goes further than the event: it adds what to do about the missing device. Only
    // its beginning is compared, so the advice can be reworded without touching this test.
    EXPECT_EQ(
        session().start_notice().rfind("Start Capture refused: source not ready. No Livox Avia answered", 0),
        0u)
        << session().start_notice();
    EXPECT_TRUE(events.started.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, WaitingStartEnd,
                         ::testing::Values(WaitEndCase{"Failed", 4}, WaitEndCase{"Idle", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The source in use has failed, while the factory is told to hand out searching ones. The start
// replaces the failed driver, which makes one more source, and then waits for it instead of
// refusing on the old driver's state.
TEST_F(CaptureSessionTest, AStartAfterTheDriverGaveUpLooksForTheDeviceAgain) {
    ASSERT_TRUE(session().choose_source(SourceKind::Live));
    factory.newest_source->driver_phase = 4;
    factory.new_live_phase = kPhaseAwaitingBroadcast;
    const int sources = factory.sources_made;
    EXPECT_EQ(session().start({}), StartResult::SourceNotReady);
    EXPECT_EQ(factory.sources_made, sources + 1);
    EXPECT_TRUE(session().start_waiting());
}

TEST_F(CaptureSessionTest, StopCancelsAWaitingStartAndASourceChangeDropsIt) {
    factory.new_live_phase = kPhaseAwaitingBroadcast;
    ASSERT_TRUE(session().choose_source(SourceKind::Live));
    ASSERT_EQ(session().start({}), StartResult::SourceNotReady);
    // The answer is Refused because no capture was running, but the held start is dropped all the
    // same. The note says that a start was cancelled, not that nothing was being captured.
    EXPECT_EQ(session().stop(), StopOutcome::Refused);
    EXPECT_FALSE(session().start_waiting());
    EXPECT_EQ(session().start_notice(), "");
    EXPECT_EQ(events.notes.back(), "Start Capture cancelled before the Livox Avia streamed");
    EXPECT_TRUE(events.stopped.empty());

    ASSERT_EQ(session().start({}), StartResult::SourceNotReady);
    ASSERT_TRUE(session().choose_source(SourceKind::Synthetic));
    EXPECT_FALSE(session().start_waiting());
    EXPECT_TRUE(events.noted("The waiting start was cancelled: the capture source was set up again"));
    // The synthetic source is ready at once, so a held start that survived the change would go
    // through on this tick and record from a source the operator never started.
    session().tick();
    EXPECT_EQ(session().state(), CaptureState::Ready);
}

// `event` is compared in full with the newest note, `notice_start` with the beginning of the
// notice, which goes on to name what is in the way.
struct RefusalNoticeCase {
    const char* name;
    SourceKind kind;
    bool recorders_ok;
    std::string event;
    std::string notice_start;
};

class StartRefusalNotice : public CaptureSessionTest,
                           public ::testing::WithParamInterface<RefusalNoticeCase> {};

TEST_P(StartRefusalNotice, SaysWhatStandsInTheWay) {
    const RefusalNoticeCase& c = GetParam();
    // Must come before the choice of source, which makes the recorder the start will judge.
    factory.recorders_ok = c.recorders_ok;
    ASSERT_TRUE(session().choose_source(c.kind));
    EXPECT_NE(session().start({}), StartResult::Started);
    // Neither row is held back for later. Waiting is for a LiDAR that is being looked for; a
    // silent GNSS receiver or a file that cannot be written ends the start at once.
    EXPECT_FALSE(session().start_waiting());
    EXPECT_EQ(events.notes.back(), c.event);
    EXPECT_EQ(session().start_notice().rfind(c.notice_start, 0), 0u) << session().start_notice();
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, StartRefusalNotice,
    ::testing::Values(RefusalNoticeCase{"GnssReceiverNotStreaming", SourceKind::GnssOnly, true,
                                        "Start Capture refused: source not ready",
                                        "Start Capture refused: source not ready. The GNSS receiver is not "
                                        "streaming yet"},
                      RefusalNoticeCase{"RecorderCannotWrite", SourceKind::Synthetic, false,
                                        "Start Capture refused: recorder not ready",
                                        "Start Capture refused: recorder not ready. The session file cannot "
                                        "be written in "}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty optional stands for free space that could not be read, which is a different case from
// zero bytes free. `<dir>` in the expected sentence is a placeholder, because the scratch folder's
// path is known only when the test runs.
struct RoomCase {
    const char* name;
    std::optional<std::uint64_t> free_bytes;
    bool folder_is_a_file;
    const char* shortfall;  // what the notice says after "recorder not ready. "; empty: started
};

class StartRoom : public CaptureSessionTest, public ::testing::WithParamInterface<RoomCase> {};

// A start takes the recorder gate's verdict: below the room a capture needs where its session is
// written, or without a folder that takes the file, it is refused with the sentence that says why,
// and the recorder reads as not ready before the click as after it.
TEST_P(StartRoom, StartsOnlyWhereTheGatePasses) {
    const RoomCase& c = GetParam();
    factory.free_bytes = c.free_bytes;
    std::filesystem::path directory = scratch.path();
    if (c.folder_is_a_file) {
        // A plain file used as the capture directory: no `sessions` folder can be created below
        // it, so opening the session file fails on any platform without changing permissions.
        std::ofstream(scratch.path() / "a-file") << "not a folder";
        directory = scratch.path() / "a-file";
    }
    // Captures the path by value, since the local variable ends with this function while the
    // session may still ask for the directory when the fixture is torn down.
    inputs.capture_directory = [directory] { return directory; };
    const bool expect_start = std::string(c.shortfall).empty();
    // Asked before the start on purpose. The button's state and the outcome of the click have to
    // come from the same verdict, or the operator could press a start that looks possible and is
    // refused.
    EXPECT_EQ(session().recorder_ready(), expect_start);
    const StartResult result = session().start({});
    if (expect_start) {
        EXPECT_EQ(result, StartResult::Started);
        EXPECT_EQ(session().start_notice(), "");
        return;
    }
    EXPECT_EQ(result, StartResult::RecorderNotReady);
    EXPECT_EQ(session().state(), CaptureState::Ready);
    // A refused start must not have handed the recorder a single packet, or an unwanted file could
    // be left behind.
    EXPECT_EQ(factory.newest_recorder->offered, 0u);
    std::string expected = std::string("Start Capture refused: recorder not ready. ") + c.shortfall;
    const std::size_t dir = expected.find("<dir>");
    if (dir != std::string::npos) expected.replace(dir, 5, directory.string());
    EXPECT_EQ(session().start_notice(), expected);
    EXPECT_EQ(events.notes.back(), expected);
}

// The limit itself is enough, and one byte less is not. Sizes are cut, not rounded, so the
// sentence never says that 2.0 GB is less than 2.0 GB: a byte short shows as 1.9 GB. Likewise
// 30,000,000 bytes are 28.6 times 1,048,576 and show as 28 MB. Free space that cannot be read
// counts as a refusal.
INSTANTIATE_TEST_SUITE_P(
    Volumes, StartRoom,
    ::testing::Values(
        RoomCase{"ExactlyTheRoomNeeded", kCaptureMinimumFreeBytes, false, ""},
        RoomCase{"AByteShort", kCaptureMinimumFreeBytes - 1, false,
                 "1.9 GB free in <dir> is less than the 2.0 GB a capture needs: make room there, or open a "
                 "project on another drive"},
        RoomCase{"ASmallVolume", 30'000'000, false,
                 "28 MB free in <dir> is less than the 2.0 GB a capture needs: make room there, or open a "
                 "project on another drive"},
        RoomCase{"RoomThatCannotBeRead", std::nullopt, false,
                 "The free space in <dir> cannot be read, so nothing vouches that the recording fits: open a "
                 "project on another drive"},
        RoomCase{"AFolderThatTakesNoFile", kCaptureMinimumFreeBytes, true,
                 "The session file cannot be written in <dir>/sessions"}),
    [](const auto& info) { return std::string(info.param.name); });

// A volume that filled during the last capture holds the next one back: the finished recorder's
// successor would be ready, the room is not.
TEST_F(CaptureSessionTest, AfterAStopOnAFullVolumeTheRecorderIsNotReady) {
    ASSERT_EQ(session().start({}), StartResult::Started);
    touch_session_file();
    ASSERT_EQ(session().stop(), StopOutcome::Saved);
    factory.free_bytes = kRecorderReserveBytes / 2;
    EXPECT_FALSE(session().recorder_ready());
    EXPECT_EQ(session().start({}), StartResult::RecorderNotReady);
    // The refused start leaves the finished capture as it was. Falling back to Ready would take
    // the result of the last scan off the screen although nothing new has begun.
    EXPECT_EQ(session().state(), CaptureState::Complete);
}

// After a stop the finished recorder is closed, but the next capture writes with a new one: the
// readiness of the recorder is that of the next capture.
TEST_F(CaptureSessionTest, AfterAStopTheRecorderIsReadyForTheNextCapture) {
    ASSERT_EQ(session().start({}), StartResult::Started);
    touch_session_file();
    ASSERT_EQ(session().stop(), StopOutcome::Saved);
    // Sets up the difference the next two lines show: the controller still answers for the closed
    // recorder, while the session answers for the one the next start will make. Asking the
    // controller after a stop would keep the start button disabled for good.
    factory.newest_recorder->is_ok = false;  // closed
    EXPECT_FALSE(session().controller().recorder_ready());
    EXPECT_TRUE(session().recorder_ready());
    EXPECT_FALSE(session().live_closed_by_stop());  // the synthetic source has no link
}

// A name typed before a capture names its file and leaves the source alone: setting it up again
// would restart the LiDAR link and its discovery for every name.
TEST_F(CaptureSessionTest, ScanNameNamesTheNextFileWithoutRestartingTheSourceAndWaitsDuringACapture) {
    const auto before = session().session_path();
    const int sources = factory.sources_made;
    // The name has two spaces in a row and a '#' after a space. In the file name each such run
    // becomes a single dash, giving North-field-2, while the note keeps what the operator typed.
    EXPECT_TRUE(session().set_scan_name("North  field #2"));
    EXPECT_EQ(factory.sources_made, sources);
    EXPECT_NE(session().session_path(), before);
    EXPECT_NE(session().session_path().filename().string().find("zavrin-session-North-field-2-"),
              std::string::npos);
    EXPECT_EQ(events.notes.back(), "Session name set to \"North  field #2\"");
    // The same name again changes nothing and returns false, so a text field may send its content
    // repeatedly without a new note or path each time.
    EXPECT_FALSE(session().set_scan_name("North  field #2"));

    ASSERT_EQ(session().start({}), StartResult::Started);
    ASSERT_TRUE(session().pause());
    const auto during = session().session_path();
    // During a capture, paused or not, the name is accepted but the path stays: the open file must
    // keep the name under which its start was announced.
    EXPECT_TRUE(session().set_scan_name("other"));
    EXPECT_EQ(session().session_path(), during);
    EXPECT_EQ(session().state(), CaptureState::Paused);
}

// A finished scan renamed by the operator is still the session's: it follows its file and shows
// the name it was given; another file, or one renamed while a capture runs, changes nothing.
TEST_F(CaptureSessionTest, AFinishedScanRenamedElsewhereIsFollowedUnderItsNewName) {
    EXPECT_TRUE(session().set_scan_name("north"));
    ASSERT_EQ(session().start({}), StartResult::Started);
    const auto recorded = session().session_path();
    ASSERT_TRUE(session().pause());
    // Refused because the capture is paused and its file still open. Following the rename here
    // would point the session at a path its recorder is not writing to.
    EXPECT_FALSE(session().follow_renamed_session(recorded, recorded.parent_path() / "moved.mcap", "south"));
    EXPECT_EQ(session().session_path(), recorded);
    touch_session_file();
    ASSERT_EQ(session().stop(), StopOutcome::Saved);

    const auto renamed = recorded.parent_path() / "zavrin-session-south-1.mcap";
    // The old path has to be the session's own. A rename of some other scan in the folder must not
    // change the name or path shown for this one.
    EXPECT_FALSE(session().follow_renamed_session(recorded.parent_path() / "other.mcap", renamed, "south"));
    EXPECT_EQ(session().scan_name(), "north");
    EXPECT_TRUE(session().follow_renamed_session(recorded, renamed, "south"));
    EXPECT_EQ(session().session_path(), renamed);
    EXPECT_EQ(session().scan_name(), "south");
}

// Three seconds run, sixty pass in the pause and two more run, so the clock reads 3.0 and then
// 5.0. A marker set during the pause carries 3.00, the moment in the recording it belongs to.
TEST_F(CaptureSessionTest, TheClockStandsStillWhilePausedAndMarkersCarryIt) {
    ASSERT_EQ(session().start({}), StartResult::Started);
    now_ns += 3 * kSecond;
    ASSERT_TRUE(session().pause());
    now_ns += 60 * kSecond;
    EXPECT_DOUBLE_EQ(session().capture_seconds(), 3.0);
    session().mark("warn", "while paused");
    EXPECT_EQ(session().markers().lines().back(), "3.00|warn|while paused");
    ASSERT_TRUE(session().resume());
    now_ns += 2 * kSecond;
    EXPECT_DOUBLE_EQ(session().capture_seconds(), 5.0);
}

TEST_F(CaptureSessionTest, LivePacketsMoveOnlyWhenConnectedAndAllThatWaitInOneTick) {
    session().choose_source(SourceKind::Live);
    testing::FakeSource& live = *factory.newest_source;
    // 600 packets wait while the link is down and none may move. Once it is up they all go in one
    // tick, leaving nothing for the second, so there is no limit per tick that would let a backlog
    // grow. They are moved but not counted as recorded, because no capture is running.
    live.add(600);
    live.is_connected = false;
    EXPECT_EQ(session().tick().packets_moved, 0u);
    live.is_connected = true;
    live.driver_phase = kPhaseSampling;
    std::vector<std::size_t> moved;
    for (int i = 0; i < 2; ++i) moved.push_back(session().tick().packets_moved);
    EXPECT_EQ(moved, (std::vector<std::size_t>{600, 0}));
    EXPECT_EQ(session().packets_recorded(), 0u);  // nothing records while Ready
}

// This source delivers nothing while Ready or Paused and 16 packets per tick in a capture,
// whatever time has passed. The fake's packets count 40 bytes each, so one tick makes 640 bytes.
TEST_F(CaptureSessionTest, SyntheticSourceGivesSixteenPacketsPerTickOnlyWhileCapturing) {
    EXPECT_EQ(session().tick().packets_moved, 0u);
    ASSERT_EQ(session().start({}), StartResult::Started);
    const PumpTickResult tick = session().tick();
    EXPECT_EQ(tick.packets_moved, 16u);
    EXPECT_TRUE(tick.changed);
    EXPECT_EQ(session().packets_recorded(), 16u);
    EXPECT_EQ(session().bytes_recorded(), 16u * 40u);
    ASSERT_TRUE(session().pause());
    EXPECT_EQ(session().tick().packets_moved, 0u);
}

TEST_F(CaptureSessionTest, OneLossMarkerPerControllerMadeOnlyWhileCapturing) {
    ASSERT_EQ(session().start({}), StartResult::Started);
    ASSERT_TRUE(session().pause());
    // The drop shows up during the pause, where the timeline must stay as it is. The tick after
    // the resume then reports it, so it is delayed, not forgotten.
    factory.newest_recorder->dropped_count = 1;
    session().tick();
    EXPECT_TRUE(session().markers().lines().size() == 1);  // only the start
    ASSERT_TRUE(session().resume());
    session().tick();
    factory.newest_recorder->dropped_count = 5;
    session().tick();
    const auto& lines = session().markers().lines();
    const auto losses = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(
                   "|warn|Packet loss started (recorder 1, driver's ring 0 (dropped before the recorder, not "
                   "in "
                   "the file), missing from the device's stream 0) -- see the packet counters") !=
               std::string::npos;
    });
    EXPECT_EQ(losses, 1);
    // The start and the one loss line. The line keeps the count it was made with, 1, although the
    // recorder has since reached 5, and neither the pause nor the resume adds a line.
    EXPECT_EQ(lines.size(), 2u);
}

// The ring's part of a loss line: what it is, and that the file lacks its drops.
const std::string kRingNone = "driver's ring 0 (dropped before the recorder, not in the file)";

// A loss that goes on is followed in the log: its running total when it has grown, at most once
// a minute, and the whole of it when the capture stops.
TEST_F(CaptureSessionTest, TheEventsFollowALossThatGoesOnAndGiveItsTotalAtStop) {
    ASSERT_EQ(session().start({}), StartResult::Started);
    // Keeps the notes that begin with "Packet loss" in their order, so the whole series can be
    // compared at once and an extra line fails the test just as a missing one does.
    const auto loss_notes = [this] {
        std::vector<std::string> found;
        for (const std::string& note : events.notes) {
            if (note.rfind("Packet loss", 0) == 0) found.push_back(note);
        }
        return found;
    };
    // Traced in seconds: at 0 the first drop is told; at 30 the count is 3 but the minute is not
    // over; at 61 "3 lost so far" is told. At 151 nothing has been added, so there is no line. At
    // 156 the count is 4 and the last line is 95 s old, so it is told at once.
    factory.newest_recorder->dropped_count = 1;
    session().tick();
    factory.newest_recorder->dropped_count = 3;
    now_ns += 30 * kSecond;
    session().tick();  // grown, but within a minute of the first
    now_ns += 31 * kSecond;
    session().tick();
    now_ns += 90 * kSecond;
    session().tick();  // a minute on, nothing more lost
    factory.newest_recorder->dropped_count = 4;
    now_ns += 5 * kSecond;
    session().tick();
    ASSERT_NE(session().stop(), StopOutcome::Refused);
    EXPECT_EQ(loss_notes(),
              (std::vector<std::string>{"Packet loss started (recorder 1, " + kRingNone +
                                            ", missing from the device's stream 0) -- see the "
                                            "packet counters",
                                        "Packet loss goes on: 3 lost so far (recorder 3, " + kRingNone +
                                            ", missing from the device's stream 0)",
                                        "Packet loss goes on: 4 lost so far (recorder 4, " + kRingNone +
                                            ", missing from the device's stream 0)",
                                        "Packet loss over the capture: 4 lost (recorder 4, " + kRingNone +
                                            ", missing from the device's stream 0)"}));
}

// The rows differ in the error text and in whether a file exists. `%path` in the suffix stands for
// the session path, which is known only after the start.
struct WriteFailureCase {
    const char* name;
    std::string error;
    bool file_written;
    std::string expected_suffix;   // after "Capture stopped: <error>"
    bool stopped_for_full_volume;  // the state then says the recording is safe
};

class CaptureWriteFailure : public CaptureSessionTest,
                            public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(CaptureWriteFailure, OneTickStopsTheCaptureSaysWhyAndMovesNothing) {
    const WriteFailureCase& c = GetParam();
    ASSERT_EQ(session().start({}), StartResult::Started);
    if (c.file_written) touch_session_file();
    // Set before the first tick of the capture. The synthetic source would give 16 packets on it,
    // so zero moved shows that the failure is looked at before any packet is taken from the
    // source.
    factory.newest_recorder->full = true;
    factory.newest_recorder->error = c.error;
    const std::string path = session().session_path().string();

    const PumpTickResult tick = session().tick();
    EXPECT_EQ(tick.packets_moved, 0u);
    EXPECT_TRUE(factory.newest_recorder->packets.empty());
    EXPECT_EQ(session().state(), CaptureState::Complete);
    ASSERT_EQ(events.stopped.size(), 1u);
    std::string expected = "Capture stopped: " + c.error + c.expected_suffix;
    if (expected.find("%path") != std::string::npos) expected.replace(expected.find("%path"), 5, path);
    EXPECT_EQ(events.notes.back(), expected);
    // True needs both an error that says the volume ran out of room and a file on disk. The flag
    // promises that the scan so far can be replayed, and without a file there is nothing to keep
    // that promise.
    EXPECT_EQ(session().stopped_for_full_volume(), c.stopped_for_full_volume);
    // The next capture's set-up forgets why the last one ended.
    ASSERT_TRUE(session().choose_source(SourceKind::Synthetic));
    EXPECT_FALSE(session().stopped_for_full_volume());
}

// Every row sets the same `full` flag, so the error text is what marks a full volume. Another
// write failure reports its error and adds no word about the scan being kept.
INSTANTIATE_TEST_SUITE_P(
    Failures, CaptureWriteFailure,
    ::testing::Values(
        WriteFailureCase{
            "DiskFullClosedCleanly", "this volume is out of room, writing s.mcap", true,
            ". The scan captured before the drive filled was finalized and is safe to replay: %path", true},
        WriteFailureCase{"DiskFullWithoutAFile", "this volume is out of room, writing s.mcap", false,
                         ". The session file could not be closed cleanly; repair it before replaying: %path",
                         false},
        WriteFailureCase{"OtherWriteFailure", "writing s.mcap failed: Input/output error", true, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureSessionTest, DriverWatchReportsPhasesRetriesAndDeviceHealth) {
    session().choose_source(SourceKind::Live);
    testing::FakeSource& live = *factory.newest_source;
    live.code = "3WEDH7600101621";
    live.endpoint = {{192, 168, 1, 40}, true};
    live.pattern_status = "Scan pattern: non-repetitive";
    // Drops the note left by choosing the source, so the list compared at the end begins with the
    // first phase change.
    events.notes.clear();

    live.driver_phase = 1;
    live.retries = 1;
    EXPECT_TRUE(session().tick().changed);
    live.driver_phase = 2;
    session().tick();
    live.driver_phase = 3;
    live.warnings = "fan stopped";
    session().tick();
    live.warnings.clear();
    // The device goes from sampling back to searching with the retry count still at 1. That retry
    // is told again because it belongs to a new search; comparing it with the last number told
    // would have kept it silent.
    live.driver_phase = 1;
    live.retries = 1;
    session().tick();
    // Fixes the order within a tick as well: the phase comes first, then the retry or the
    // connected device, then the scan pattern, and the device's health last. A phase or health
    // text that stays the same is not repeated.
    EXPECT_EQ(events.notes,
              (std::vector<std::string>{
                  "Live Avia phase: Idle -> Waiting for device broadcast…",
                  "Live Avia discovery: retry 1 (probing the last-known device directly)",
                  "Live Avia phase: Waiting for device broadcast… -> Handshaking…",
                  "Live Avia phase: Handshaking… -> Sampling",
                  "Live Avia device connected, broadcast code 3WEDH7600101621, address 192.168.1.40",
                  "Scan pattern: non-repetitive",
                  "Device health: fan stopped",
                  "Live Avia phase: Sampling -> Waiting for device broadcast…",
                  "Live Avia discovery: retry 1 (probing the last-known device directly)",
                  "Device health: back to normal",
              }));
    // Nothing differs from the tick before, so there is nothing to redraw.
    EXPECT_FALSE(session().tick().changed);
}

// `looks_anew` is what the call returns. The two counts tell a rebuild, which makes a new source,
// from a restart of the driver in use; during a capture only the second may happen, because a
// rebuild would end the recording.
struct ReconnectCase {
    const char* name;
    SourceKind kind;
    bool capturing;
    std::uint8_t driver_phase;
    bool device_lost;
    const char* event;
    bool looks_anew;
    int sources_made_after;   // a rebuild makes one more
    int driver_starts_after;  // the same driver started again
};

class ReconnectPressed : public CaptureSessionTest, public ::testing::WithParamInterface<ReconnectCase> {};

// Every press of Reconnect leaves an event: it reconnects, or says why it does not.
TEST_P(ReconnectPressed, ReconnectsOrSaysWhyNot) {
    const ReconnectCase& c = GetParam();
    // The factory hands out a streaming device so that the rows with a capture can start one. The
    // phase and the loss of the row are then set on the driver already in use.
    factory.live_connected = true;
    factory.new_live_phase = kPhaseSampling;
    session().choose_source(c.kind);
    if (c.capturing) {
        ASSERT_EQ(session().start({}), StartResult::Started);
    }
    testing::FakeSource& driver = *factory.newest_source;
    driver.driver_phase = c.driver_phase;
    if (c.device_lost) driver.silence.points = 1;
    // Counts from before the press; the set-up and the start have made sources and started drivers
    // of their own.
    const int made = factory.sources_made;
    const int starts = driver.starts;
    events.notes.clear();

    EXPECT_EQ(session().reconnect_live(), c.looks_anew);
    ASSERT_FALSE(events.notes.empty());
    // The first note after the press has to be the answer to it. A rebuild can add further notes,
    // so the last one would be the wrong one to compare.
    EXPECT_EQ(events.notes.front(), c.event);
    EXPECT_EQ(factory.sources_made - made, c.sources_made_after);
    // After a rebuild the old driver is destroyed and `driver` no longer refers to anything, so
    // its counter may be read only when no new source was made.
    if (factory.sources_made == made) {
        EXPECT_EQ(driver.starts - starts, c.driver_starts_after);
    }
    EXPECT_EQ(session().state() == CaptureState::Capturing, c.capturing) << "a capture goes on";
}

// Outside a capture the source is rebuilt with the new settings. In a capture the answer depends
// on the driver: one that gave up is started again, one still searching is left to go on, and one
// that streams is left alone with advice to stop first.
INSTANTIATE_TEST_SUITE_P(
    OutsideAndDuringACapture, ReconnectPressed,
    ::testing::Values(
        ReconnectCase{"OutsideACapture", SourceKind::Live, false, kPhaseSampling, false,
                      "Reconnecting with updated device settings", true, 1, 0},
        ReconnectCase{"WithAnotherSource", SourceKind::Synthetic, false, 0, false,
                      "Reconnect refused: the Livox Avia is not the capture source; choose it under Sources",
                      false, 0, 0},
        ReconnectCase{
            "DuringACaptureWhoseDriverGaveUp", SourceKind::Live, true, kPhaseFailed, true,
            "Reconnecting the Livox Avia: looking for it again; the capture records again as soon as it "
            "streams",
            true, 0, 1},
        ReconnectCase{
            "DuringACaptureWhileTheDriverLooks", SourceKind::Live, true, kPhaseAwaitingBroadcast, true,
            "Reconnect: the Livox Avia is already being looked for; the capture records again as soon as "
            "it streams",
            false, 0, 0},
        ReconnectCase{
            "DuringACaptureOfAStreamingDevice", SourceKind::Live, true, kPhaseSampling, false,
            "Reconnect refused during a capture: the Livox Avia is streaming into this session. Stop the "
            "capture to reconnect with changed device settings",
            false, 0, 0}),
    [](const ::testing::TestParamInfo<ReconnectCase>& info) { return info.param.name; });

// The LiDAR's streams falling silent and flowing again, as the driver reports them: each change is
// told once, on the timeline, and the device's health carries the silence meanwhile.
TEST_F(CaptureSessionTest, SilentStreamsAreToldWhenTheyStopAndWhenTheyFlowAgain) {
    factory.live_connected = true;
    factory.new_live_phase = kPhaseSampling;
    session().choose_source(SourceKind::Live);
    ASSERT_EQ(session().start({}), StartResult::Started);
    testing::FakeSource& live = *factory.newest_source;
    // A warning that is there from the start, so the health text below has to join the silence and
    // the device's own report, with the silence first.
    live.warnings = "fan stopped";
    session().tick();
    events.notes.clear();
    const auto last_note = [this] { return events.notes.empty() ? std::string() : events.notes.back(); };
    // The marker `back` places before the newest; the mapping's own line follows the device's.
    const auto marker = [this](std::size_t back) {
        // Counts back from the newest line and cuts the time off at the first bar, leaving
        // "kind|text". The caller has to know that the timeline has more than `back` lines.
        const auto& lines = session().markers().lines();
        const std::string& line = lines[lines.size() - 1 - back];
        return line.substr(line.find('|') + 1);
    };
    const auto last_marker = [&] { return marker(0); };

    // A silence is an optional time: empty while the stream flows, otherwise the moment of its
    // last datagram, with 0 meaning that none has come. Here points flow on, so the capture is
    // good but the map lacks inertial data.
    live.silence.imu = 0;  // never streamed
    EXPECT_TRUE(session().tick().changed);
    EXPECT_EQ(
        marker(1),
        "warn|Livox Avia IMU stream silent: no readings since sampling started, while points flow; the map "
        "has no inertial data");
    EXPECT_EQ(last_marker().rfind("warn|Mapping without the IMU -- ", 0), 0u) << last_marker();
    EXPECT_EQ(session().device_health_text(),
              "IMU stream silent: no readings from the Livox Avia while points flow; fan stopped");
    EXPECT_FALSE(session().tick().changed) << "told once";

    // Now the points stop too. The health text speaks of the lost device and no longer of the IMU,
    // although that is still silent, because a lost device explains both.
    live.silence.points = 1;
    live.driver_phase = kPhaseAwaitingBroadcast;
    session().tick();
    EXPECT_EQ(events.notes[events.notes.size() - 3],
              "Live Avia phase: Sampling -> Waiting for device broadcast…");
    const std::string lost = events.notes[events.notes.size() - 2];
    EXPECT_EQ(lost.rfind("Livox Avia lost: no point data for ", 0), 0u) << lost;
    EXPECT_NE(lost.find("s; looking for it again. The capture goes on and records again as soon as the "
                        "device streams"),
              std::string::npos)
        << lost;
    EXPECT_EQ(last_note().rfind("Mapping waiting for points -- The Livox Avia is lost", 0), 0u)
        << last_note();
    EXPECT_EQ(session().device_health_text(),
              "Point stream silent: the Livox Avia is lost, looking for it again; fan stopped");
    EXPECT_EQ(session().state(), CaptureState::Capturing);

    live.silence.points.reset();
    live.driver_phase = kPhaseSampling;
    live.add(3);
    EXPECT_EQ(session().tick().packets_moved, 3u);
    // The packets land in the recorder that was there before the loss, so the gap lies within one
    // file and the return of the device starts no new session.
    EXPECT_EQ(factory.newest_recorder->packets.size(), 3u) << "the same capture records again";
    EXPECT_EQ(marker(1).rfind("track|Livox Avia back: points flow again after ", 0), 0u) << marker(1);
    EXPECT_NE(marker(1).find(" s of silence, recorded into the same session"), std::string::npos);
    // The points are back but the IMU is still silent, so the mapping returns to its earlier
    // complaint instead of reporting that it goes on. That message comes below, when both streams
    // flow.
    EXPECT_EQ(last_marker().rfind("warn|Mapping without the IMU -- ", 0), 0u) << last_marker();

    live.silence.imu.reset();
    session().tick();
    EXPECT_EQ(marker(1), "track|Livox Avia IMU stream back: readings flow again");
    EXPECT_EQ(last_marker().rfind("track|Mapping goes on: the LiDAR's data reach the map again after ", 0),
              0u)
        << last_marker();
    live.warnings.clear();
    session().tick();
    EXPECT_EQ(session().device_health_text(), "");
}

// One silence is told over the same seconds by the device's line and by the mapping's through it,
// both from the stream's last datagram; the mapping's lines are tagged as the mapping's, and the
// stream flowing again is no fault.
TEST_F(CaptureSessionTest, ASilenceAndTheMappingsWaitThroughItAreToldOverTheSameSeconds) {
    factory.live_connected = true;
    factory.new_live_phase = kPhaseSampling;
    session().choose_source(SourceKind::Live);
    testing::FakeSource& live = *factory.newest_source;
    session().tick();
    // This test leaves inputs.host_ns unset and counts the silence from the platform's own clock.
    // The last datagram is dated ten seconds back, so the test need not wait, but the figure may
    // come out slightly above 10, which is why it is checked with a lower bound. No capture is
    // started: silences are told outside one too.
    live.silence.points = platform::host_now_ns() - 10'000'000'000ull;
    session().tick();
    // Returns a copy, because events.told is cleared below while the results are still used. A
    // missing line is recorded as a failure with the text looked for, and the test goes on.
    const auto told = [this](const std::string& start) {
        for (const RecordedEvents::Told& n : events.told) {
            if (n.text.rfind(start, 0) == 0) return n;
        }
        ADD_FAILURE() << "nothing noted begins with " << start;
        return RecordedEvents::Told{};
    };
    const RecordedEvents::Told waiting = told("Mapping waiting for points -- ");
    EXPECT_EQ(waiting.level, EventLevel::Warning);
    EXPECT_EQ(waiting.topic, "mapping");

    live.silence.points.reset();
    events.told.clear();
    session().tick();
    const RecordedEvents::Told back = told("Livox Avia back: points flow again after ");
    const RecordedEvents::Told goes_on = told("Mapping goes on: the LiDAR's data reach the map again after ");
    // Cuts the number out of the sentence: it starts 7 characters after the place where " after "
    // begins, which is that word's length, and ends before the next " s". From "again after 10.0 s
    // of silence" it takes "10.0". The printed figures are compared, since those are what the
    // operator reads side by side.
    const auto seconds = [](const std::string& text) {
        const std::size_t after = text.find(" after ") + 7;
        return text.substr(after, text.find(" s", after) - after);
    };
    EXPECT_EQ(seconds(goes_on.text), seconds(back.text)) << goes_on.text << " / " << back.text;
    EXPECT_GE(std::stod(seconds(back.text)), 10.0) << back.text;
    EXPECT_EQ(back.level, EventLevel::Info);
    EXPECT_EQ(goes_on.level, EventLevel::Info);
    EXPECT_EQ(goes_on.topic, "mapping");
}

// The stretches in which the LiDAR sent nothing are counted on the capture clock: a pause cuts
// no stretch in two and adds none of its own time, and the Stop tells what they add up to.
TEST_F(CaptureSessionTest, StretchesWithoutLidarDataAreToldAtStop) {
    factory.live_connected = true;
    factory.new_live_phase = kPhaseSampling;
    session().choose_source(SourceKind::Live);
    ASSERT_EQ(session().start({}), StartResult::Started);
    testing::FakeSource& live = *factory.newest_source;
    // Traced in capture seconds: data until 10, then silence. At 15 the stretch is 5 s long; the
    // pause adds nothing of its 100 s; 3 s after the resume it is 8 s and the points return. Two
    // seconds of data follow, then a second stretch of 1 s, which makes 2 stretches and 9 s.
    pass(10);
    live.silence.points = 0;  // silent from here: no datagram came since the driver started
    pass(0);
    pass(5);
    EXPECT_EQ(session().lidar_gaps(), (LidarGaps{1, 5.0, {}}));
    ASSERT_TRUE(session().pause());
    pass(100);
    ASSERT_TRUE(session().resume());
    pass(3);
    live.silence.points.reset();
    pass(0);
    pass(2);
    EXPECT_EQ(session().lidar_gaps(), (LidarGaps{1, 8.0, {}})) << "the pause cut the stretch in two";
    live.silence.points = 0;
    pass(0);
    pass(1);
    events.notes.clear();
    // No file was touched, so nothing is saved, but the count of the finished capture can still be
    // read afterwards, with the stretch that was open at the stop included.
    EXPECT_EQ(session().stop(), StopOutcome::NothingRecorded);
    EXPECT_EQ(session().lidar_gaps(), (LidarGaps{2, 9.0, {}}));

    // With a file, the Stop says how much of it holds no data.
    factory.new_live_phase = kPhaseSampling;
    // The driver made for this start comes up sampling, so it begins at once. The gaps count from
    // zero again: one stretch of 6 s, not three of 15 s.
    ASSERT_EQ(session().start({}), StartResult::Started);
    testing::FakeSource& next = *factory.newest_source;
    next.add(3);
    pass(4);
    next.silence.points = 0;
    pass(0);
    pass(6);
    touch_session_file();
    events.notes.clear();
    ASSERT_EQ(session().stop(), StopOutcome::Saved);
    EXPECT_EQ(session().lidar_gaps(), (LidarGaps{1, 6.0, {}}));
    ASSERT_FALSE(events.notes.empty());
    EXPECT_EQ(events.notes.back(),
              "Capture stopped with gaps: 1 stretch, 6.0 s of its 10.0 s hold no LiDAR data (the Livox Avia "
              "was lost); the map and the deliverables cover only the rest");
    // Checks the wording by itself: the plural from two stretches on, and seconds cut to one
    // decimal, 68.44 to 68.4.
    EXPECT_EQ(lidar_gaps_text({2, 68.44, {}}), "2 stretches, 68.4 s");
}

// Why the LiDAR fell silent, as the driver tells it: the device was lost, or the computer did not
// run for so long that the device let it go. Each look tells the silence from when the device sent
// its last datagram to when the first one came after it, though the look comes later to both.
struct SilenceCauseCase {
    // `host_held_ns` is how long the computer left the device unanswered; zero means that the
    // device itself went away. The same silence must then be worded for its cause in three places:
    // the lost line, the health text and the stop's sentence.
    const char* name;
    std::uint64_t host_held_ns;
    const char* lost_tail;  // what the lost line says after its seconds
    const char* health;
    const char* cause;  // the Stop's, in brackets
};

class SilenceCause : public CaptureSessionTest, public ::testing::WithParamInterface<SilenceCauseCase> {};

TEST_P(SilenceCause, IsToldWhenItBeginsAndAtTheStopOverTheSecondsTheDeviceSentNothing) {
    const SilenceCauseCase& c = GetParam();
    // Puts the host clock, in which the driver dates its datagrams, on the same hand-moved time as
    // the capture clock. With the real host clock the 2.0 s and 4.0 s below could not be exact.
    inputs.host_ns = [this] { return static_cast<std::uint64_t>(now_ns); };
    testing::FakeSource& live = start_live_capture();
    pass(10);
    events.notes.clear();
    // The session looks at capture second 10, but the last datagram came at second 8. The stretch
    // has to begin there, so the first line already speaks of 2.0 s without data.
    live.silence.points = static_cast<std::uint64_t>(now_ns - 2 * kSecond);
    live.silence.points_host_held_ns = c.host_held_ns;
    pass(0);
    ASSERT_TRUE(events.noted(std::string("Livox Avia lost: no point data for 2.0 s") + c.lost_tail))
        << (events.notes.empty() ? std::string() : events.notes.front());
    EXPECT_EQ(session().device_health_text(), c.health);

    pass(2);
    live.silence = {};
    // The first new datagram is dated at second 12, and the session looks again only at 13. The
    // stretch runs from 8 to 12, which is 4.0 s; counting from look to look would give 10 to 13,
    // or 3 s. The capture as a whole lasts 13.0 s.
    live.back_ns = static_cast<std::uint64_t>(now_ns);
    live.add(3);
    pass(1);
    touch_session_file();
    ASSERT_EQ(session().stop(), StopOutcome::Saved);
    EXPECT_EQ(session().lidar_gaps().stretches, 1u);
    EXPECT_DOUBLE_EQ(session().lidar_gaps().seconds, 4.0);
    EXPECT_EQ(events.notes.back(),
              std::string("Capture stopped with gaps: 1 stretch, 4.0 s of its 13.0 s hold no "
                          "LiDAR data (") +
                  c.cause + "); the map and the deliverables cover only the rest");
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SilenceCause,
    ::testing::Values(
        SilenceCauseCase{
            "TheDeviceWasLost", 0,
            "; looking for it again. The capture goes on and records again as soon as the device "
            "streams",
            "Point stream silent: the Livox Avia is lost, looking for it again", "the Livox Avia was lost"},
        SilenceCauseCase{
            "TheComputerDidNotRun", 2'500'000'000,
            ": the computer did not answer the device for 2.5 s, and it stopped sending; looking for "
            "it again. The capture goes on and records again as soon as the device streams",
            "Point stream silent: the computer did not answer the device for 2.5 s, and it stopped "
            "sending; looking for it again",
            "the computer did not answer the device for 2.5 s, and it stopped sending until it was "
            "found again"}),
    [](const ::testing::TestParamInfo<SilenceCauseCase>& info) { return info.param.name; });

// Gaps and losses are kept apart: a gap is time in which the device sent nothing, a loss is data
// it sent that the file lacks. A loss belongs in the stop's sentence and makes it a warning, while
// a gap leaves that sentence at Info and gets a line of its own after it.
struct ShortfallCase {
    const char* name;
    bool device_lost;  // the LiDAR sent nothing for the last 6 of the capture's 10 s
    std::uint64_t recorder_dropped;
    bool drive_filled;         // the recorder stopped writing, and the capture stops with it
    std::string lacks;         // what the Stop sentence says the file lacks, after the path
    EventLevel level;          // the Stop sentence's
    std::string gaps;          // what the Stop warns of after it
    bool imu_stopped = false;  // the IMU sent nothing for the last 6 s while points flowed
};

class StopShortfall : public CaptureSessionTest, public ::testing::WithParamInterface<ShortfallCase> {};

// A Stop says in its own sentence what the saved recording lacks of what the device sent, by
// cause, as a warning (and so in the log as one), and warns of the stretches without LiDAR data
// and without IMU data after it; the file keeps each stretch.
TEST_P(StopShortfall, TheStopSentenceSaysWhatTheFileLacks) {
    const ShortfallCase& c = GetParam();
    testing::FakeSource& live = start_live_capture();
    pass(4);
    if (c.device_lost) live.silence.points = 0;
    if (c.imu_stopped) live.silence.imu = 0;
    // Lets the session see the silence at second 4 before six more seconds pass. The stream does
    // not come back, so the stretch is still open at the stop, which has to close it at second 10.
    pass(0);
    pass(6);
    touch_session_file();
    testing::FakeRecorder& recorder = *factory.newest_recorder;
    recorder.dropped_count = c.recorder_dropped;
    events.told.clear();
    // With a full drive the capture ends on a tick and not on a request. The same account of the
    // loss is expected on both ways, so neither may skip it.
    if (c.drive_filled) {
        factory.newest_recorder->full = true;
        factory.newest_recorder->error = "this volume is out of room, writing s.mcap";
        session().tick();
        ASSERT_EQ(session().state(), CaptureState::Complete);
    } else {
        ASSERT_EQ(session().stop(), StopOutcome::Saved);
    }
    EXPECT_EQ(session().recorder_lost(), c.recorder_dropped);
    EXPECT_EQ(session().recording_loss().datagrams(), c.recorder_dropped);
    const auto& lines = session().markers().lines();
    const std::string finalized =
        "Capture stopped, session finalized: " + session().session_path().string() + c.lacks;
    const auto at = std::find(lines.begin(), lines.end(), "10.00|stop|" + finalized);
    ASSERT_NE(at, lines.end()) << lines.back();
    // Everything on the timeline after the stop's sentence: one warning about the gaps or nothing.
    // Comparing the whole remainder also catches a line too many.
    const std::vector<std::string> after(std::next(at), lines.end());
    EXPECT_EQ(after,
              c.gaps.empty() ? std::vector<std::string>{} : std::vector<std::string>{"10.00|warn|" + c.gaps});
    const auto told =
        std::find_if(events.told.begin(), events.told.end(),
                     [&finalized](const RecordedEvents::Told& t) { return t.text == finalized; });
    ASSERT_NE(told, events.told.end());
    EXPECT_EQ(told->level, c.level);

    // Looked up by name, because the configuration record comes before it and the loss record
    // after it.
    const auto record = std::find_if(recorder.metadata.begin(), recorder.metadata.end(), [](const auto& m) {
        return m.first == recording::kCaptureGapsRecordName;
    });
    // Required in every row, also where there was no gap. An empty list then says that the capture
    // had none, which a missing record could not.
    ASSERT_NE(record, recorder.metadata.end()) << "the file keeps no stretches";
    // A stretch is kept as its start and its length in capture seconds, not its end: silent from 4
    // to 10 is {4.0, 6.0}.
    const std::vector<recording::GapStretch> last_six{{4.0, 6.0}};
    EXPECT_EQ(recording::parse_recording_gaps(record->second),
              (recording::RecordingGaps{c.device_lost ? last_six : std::vector<recording::GapStretch>{},
                                        c.imu_stopped ? last_six : std::vector<recording::GapStretch>{},
                                        {}}));
}

const std::string kSixSecondGap =
    "Capture stopped with gaps: 1 stretch, 6.0 s of its 10.0 s hold no LiDAR data (the Livox Avia was lost); "
    "the map and the deliverables cover only the rest";

const std::string kSixSecondImuGap =
    "Capture stopped with gaps: 1 stretch, 6.0 s of its 10.0 s hold no IMU data (the Livox Avia's IMU "
    "readings stopped while its points flowed): their scans were mapped without the IMU";

// What the file lacks when only the recorder dropped `count`, of no stream the fakes stamp.
std::string recorder_lacks(std::uint64_t count) {
    // All datagrams lost fall to the recorder here, so the total and the recorder's share are the
    // same number and the other two causes are spelled out as 0. The wording follows the session's
    // exactly, down to the seconds for each cause.
    return ". The session file lacks " + std::to_string(count) +
           " datagrams the device sent (0.0 s): never arrived 0 (0.0 s), dropped by the driver's ring before "
           "the "
           "recorder 0 (0.0 s), dropped by the recorder " +
           std::to_string(count) + " (0.0 s)";
}

// With both streams silent, one warning holds both parts: the LiDAR's first, then the IMU's after
// a full stop. The second part leaves out the capture's length, since the first has already given
// it.
INSTANTIATE_TEST_SUITE_P(
    Recordings, StopShortfall,
    ::testing::Values(
        ShortfallCase{"NothingLacking", false, 0, false, "", EventLevel::Info, ""},
        ShortfallCase{"GapsOnly", true, 0, false, "", EventLevel::Info, kSixSecondGap},
        ShortfallCase{"RecorderLossOnly", false, 9123, false, recorder_lacks(9123), EventLevel::Warning, ""},
        ShortfallCase{"GapsAndARecorderLoss", true, 1, false, recorder_lacks(1), EventLevel::Warning,
                      kSixSecondGap},
        // The drive's own sentence follows and says why.
        ShortfallCase{"RecorderLossAsTheDriveFilled", false, 40, true, recorder_lacks(40),
                      EventLevel::Warning, ""},
        ShortfallCase{"ImuSilentOnly", false, 0, false, "", EventLevel::Info, kSixSecondImuGap, true},
        ShortfallCase{"GapsOfBothStreams", true, 0, false, "", EventLevel::Info,
                      kSixSecondGap +
                          ". 1 stretch, 6.0 s hold no IMU data (the Livox Avia's IMU readings "
                          "stopped while its points flowed): their scans were mapped without the IMU",
                      true}),
    [](const auto& info) { return std::string(info.param.name); });

// A stopped driver listens to nothing: the silence it last heard does not stay beside the
// device's health as if the stream were still being watched, and its end is not told as the
// stream flowing again.
TEST_F(CaptureSessionTest, ASilenceHeardBeforeStopIsNotShownOnceTheDriverIsIdle) {
    factory.live_connected = true;
    factory.new_live_phase = kPhaseSampling;
    session().choose_source(SourceKind::Live);
    ASSERT_EQ(session().start({}), StartResult::Started);
    testing::FakeSource& live = *factory.newest_source;
    // Makes the session hear a silence during the capture, so that there is something which could
    // wrongly remain after the stop.
    live.silence.imu = 0;
    session().tick();
    ASSERT_EQ(session().device_health_text(),
              "IMU stream silent: no readings from the Livox Avia while points flow");

    session().stop();
    live.driver_phase = 0;  // the driver's own stop leaves it idle; what it last heard stays
    events.notes.clear();
    // The fake still reports the silence, but its driver is idle. The health text must therefore
    // depend on the phase as well as on the last silence heard, and dropping the silence here must
    // not look like the stream's return.
    session().tick();
    EXPECT_EQ(session().device_health_text(), "");
    for (const std::string& note : events.notes) {
        EXPECT_EQ(note.find("stream back"), std::string::npos) << note;
    }
}

TEST_F(CaptureSessionTest, ADeviceFoundAtItsLastAddressIsNamedByTheCodeItHadThere) {
    factory.new_live_phase = kPhaseSampling;
    session().choose_source(SourceKind::Live);
    factory.newest_source->code = "3WEDH7600101621";
    factory.newest_source->endpoint = {{127, 0, 0, 2}, true};
    // Connects once with both a code and an address, which is where the session learns that the
    // two belong together.
    session().tick();
    const auto connected_line = [this](const livox_avia::DeviceEndpoint& found) {
        // The next driver begins by searching, so that the later change to Sampling is a real
        // transition; the connected line is told on that change. Set to Sampling from the outset,
        // the driver would give the session no search to follow.
        factory.new_live_phase = kPhaseAwaitingBroadcast;
        events.notes.clear();
        session().reconnect_live();
        factory.newest_source->endpoint = found;  // found by its probe answer: no code
        factory.newest_source->driver_phase = kPhaseSampling;
        session().tick();
        for (const std::string& note : events.notes) {
            if (note.rfind("Live Avia device connected", 0) == 0) return note;
        }
        return std::string();
    };
    // The address matches the remembered one, so the code known for it may be used. At the other
    // address below, a different device could be answering, and the session says that the code is
    // not known instead of giving the old one.
    EXPECT_EQ(connected_line({{127, 0, 0, 2}, true}),
              "Live Avia device connected, broadcast code 3WEDH7600101621, address 127.0.0.2");
    EXPECT_EQ(
        connected_line({{127, 0, 0, 9}, true}),
        "Live Avia device connected, broadcast code not known (it answered at its last address), address "
        "127.0.0.9");
}

// The clock shown beside the capture moves on each second, also when nothing streams.
TEST_F(CaptureSessionTest, EachSecondOfCaptureChangesWhatIsShownWithoutAnyPacket) {
    factory.live_connected = true;
    factory.new_live_phase = kPhaseSampling;
    session().choose_source(SourceKind::Live);
    ASSERT_EQ(session().start({}), StartResult::Started);
    // Takes in the first look at the new capture, so the ticks after it differ from each other by
    // the clock alone.
    session().tick();
    // Half a second stays within the displayed second and changes nothing; the next half completes
    // it and does. A further tick at the same instant is again no change, so the display is
    // redrawn once per second however often the session ticks.
    now_ns += kSecond / 2;
    EXPECT_FALSE(session().tick().changed);
    now_ns += kSecond / 2;
    EXPECT_TRUE(session().tick().changed);
    EXPECT_FALSE(session().tick().changed);
}

// The entries are read by position, so their order matters as well as their names. Calibration is
// not set here and must come out as "false", so that an unconfirmed rig is not written down as a
// calibrated one.
TEST(CaptureConfigEntries, EightPairsWithSeventeenSignificantDigits) {
    CaptureConfigValues values;
    values.profile = "outdoor";
    values.return_mode = "first";
    values.scan_pattern = "flower";
    values.imu_from_lidar = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0.1, 0.02326, -0.0284};
    values.lever_arm_m = {0, 0.5, 1};
    values.build_commit = "1a2b3c4+";
    const auto entries = capture_config_entries(values);
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[3], (std::pair<std::string, std::string>{"rig.imu_from_lidar_calibrated", "false"}));
    // Seventeen significant digits are enough to get the same double back from the text, which is
    // why 0.1 appears as 0.10000000000000001. Values such as 1 and 0.5 are exact in binary and
    // stay short.
    EXPECT_EQ(entries[4].second,
              "1,0,0,0,1,0,0,0,1,0.10000000000000001,0.023259999999999999,-0.028400000000000002");
    EXPECT_EQ(entries[6].second, "0,0.5,1");
    EXPECT_EQ(entries[7].second, "1a2b3c4+");
}

}  // namespace
}  // namespace zavrin::capture
