/*
 * Checks the capture controller's state machine against a fake source and a fake recorder that it
 * owns. Each row of a table drives a fresh controller into a starting state, applies one
 * operation, and compares the result, the next state and what reached the recorder. Separate tests
 * cover the order of the readiness checks at start, the order of shutdown as written to a shared
 * journal, and the text for each state value.
 */
#include "capture/capture_controller.hpp"

#include "capture_fakes.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zavrin::capture {
namespace {

using testing::FakeRecorder;
using testing::FakeSource;
using testing::numbered_packet;

enum class Op { Start, Pause, Resume, Finish, WritePacket, WriteMetadata };

// The raw pointers look into objects that the controller owns. They let a test change or inspect
// the fakes, and they dangle once the controller is destroyed.
struct Fixture {
    FakeSource* source = nullptr;
    FakeRecorder* recorder = nullptr;
    std::unique_ptr<CaptureController> controller;

    Fixture() {
        auto s = std::make_unique<FakeSource>(nullptr, "source", false);
        auto r = std::make_unique<FakeRecorder>();
        // The addresses must be read before the moves in the controller's construction, which
        // leave both local pointers null.
        source = s.get();
        recorder = r.get();
        controller = std::make_unique<CaptureController>(std::move(s), std::move(r));
    }

    // Drives a fresh controller into the state through the operations that lead there.
    void reach(CaptureState state) {
        if (state == CaptureState::Ready) return;
        // A failed ASSERT returns only from this helper and not from the calling test, so callers
        // check the state again afterwards.
        ASSERT_EQ(controller->start(), StartResult::Started);
        if (state == CaptureState::Paused) {
            ASSERT_TRUE(controller->pause());
        }
        if (state == CaptureState::Complete) {
            ASSERT_TRUE(controller->finish());
        }
        if (state == CaptureState::Failed) {
            // Failed is reached by finishing with a recorder that cannot close. The flag stays
            // false afterwards, so the fake would go on failing if it were closed again.
            recorder->close_ok = false;
            ASSERT_FALSE(controller->finish());
        }
    }

    // The operation's result as a number: a start code, or 1/0 for true/false.
    int apply(Op op) {
        switch (op) {
        case Op::Start:
            // The numeric value of the start code is what the table compares, so the table depends
            // on how StartResult is numbered.
            return static_cast<int>(controller->start());
        case Op::Pause:
            return controller->pause() ? 1 : 0;
        case Op::Resume:
            return controller->resume() ? 1 : 0;
        case Op::Finish:
            return controller->finish() ? 1 : 0;
        case Op::WritePacket:
            return controller->write_packet(numbered_packet(1)) ? 1 : 0;
        case Op::WriteMetadata:
            return controller->write_metadata("zavrin.capture_config", {{"a", "b"}}) ? 1 : 0;
        }
        // Reached only for a value outside the enumerators. No row expects -1, so such a value
        // would fail the test.
        return -1;
    }
};

struct TableCase {
    const char* name;
    CaptureState from;
    Op op;
    // Read it together with the operation: 0 means success for Start but a refusal for all the
    // others.
    int result;
    CaptureState to;
};

class ControllerStateTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(ControllerStateTable, OperationGivesResultAndNextState) {
    const TableCase& c = GetParam();
    Fixture f;
    f.reach(c.from);
    // Stops here if the setup did not reach the starting state, since the checks below would then
    // describe a different transition.
    ASSERT_EQ(f.controller->state(), c.from);
    // The counts are taken after the setup because reaching Complete or Failed already involves
    // the recorder. Only the effect of the one operation is measured.
    const std::size_t packets_before = f.recorder->packets.size();
    const std::size_t metadata_before = f.recorder->metadata.size();
    const int closes_before = f.recorder->closes;

    EXPECT_EQ(f.apply(c.op), c.result);
    EXPECT_EQ(f.controller->state(), c.to);
    // A refused operation reaches neither the recorder nor (for writes) its counters.
    const bool accepted_write = (c.op == Op::WritePacket || c.op == Op::WriteMetadata) && c.result == 1;
    // Packets and metadata are summed, so an accepted write of either kind must add exactly one
    // entry and any other operation none.
    EXPECT_EQ(f.recorder->packets.size() + f.recorder->metadata.size(),
              packets_before + metadata_before + (accepted_write ? 1 : 0));
    // Only a successful finish may close the recorder, and only once. CapturingFinish expects one
    // more close, CompleteFinish none.
    EXPECT_EQ(f.recorder->closes, closes_before + (c.op == Op::Finish && c.result == 1 ? 1 : 0));
}

using S = CaptureState;
constexpr int kStarted = 0;
// Must equal the numeric value of StartResult::InvalidState, because the results are compared as
// integers.
constexpr int kInvalid = 3;

// The rows allow Start only from Ready, Resume only from Paused, and Finish from Capturing or
// Paused. Each row's name becomes part of the test's name, so it must be unique and free of
// spaces.
INSTANTIATE_TEST_SUITE_P(
    EveryStateAndOperation, ControllerStateTable,
    ::testing::Values(TableCase{"ReadyStart", S::Ready, Op::Start, kStarted, S::Capturing},
                      TableCase{"ReadyPause", S::Ready, Op::Pause, 0, S::Ready},
                      TableCase{"ReadyResume", S::Ready, Op::Resume, 0, S::Ready},
                      TableCase{"ReadyFinish", S::Ready, Op::Finish, 0, S::Ready},
                      TableCase{"ReadyWrite", S::Ready, Op::WritePacket, 0, S::Ready},
                      TableCase{"ReadyMetadata", S::Ready, Op::WriteMetadata, 0, S::Ready},
                      TableCase{"CapturingStart", S::Capturing, Op::Start, kInvalid, S::Capturing},
                      TableCase{"CapturingPause", S::Capturing, Op::Pause, 1, S::Paused},
                      TableCase{"CapturingResume", S::Capturing, Op::Resume, 0, S::Capturing},
                      TableCase{"CapturingFinish", S::Capturing, Op::Finish, 1, S::Complete},
                      TableCase{"CapturingWrite", S::Capturing, Op::WritePacket, 1, S::Capturing},
                      TableCase{"CapturingMetadata", S::Capturing, Op::WriteMetadata, 1, S::Capturing},
                      TableCase{"PausedStart", S::Paused, Op::Start, kInvalid, S::Paused},
                      TableCase{"PausedPause", S::Paused, Op::Pause, 0, S::Paused},
                      TableCase{"PausedResume", S::Paused, Op::Resume, 1, S::Capturing},
                      TableCase{"PausedFinish", S::Paused, Op::Finish, 1, S::Complete},
                      TableCase{"PausedWrite", S::Paused, Op::WritePacket, 0, S::Paused},
                      TableCase{"PausedMetadata", S::Paused, Op::WriteMetadata, 0, S::Paused},
                      TableCase{"CompleteStart", S::Complete, Op::Start, kInvalid, S::Complete},
                      TableCase{"CompletePause", S::Complete, Op::Pause, 0, S::Complete},
                      TableCase{"CompleteResume", S::Complete, Op::Resume, 0, S::Complete},
                      TableCase{"CompleteFinish", S::Complete, Op::Finish, 0, S::Complete},
                      TableCase{"CompleteWrite", S::Complete, Op::WritePacket, 0, S::Complete},
                      TableCase{"FailedStart", S::Failed, Op::Start, kInvalid, S::Failed},
                      TableCase{"FailedPause", S::Failed, Op::Pause, 0, S::Failed},
                      TableCase{"FailedResume", S::Failed, Op::Resume, 0, S::Failed},
                      TableCase{"FailedFinish", S::Failed, Op::Finish, 0, S::Failed},
                      TableCase{"FailedWrite", S::Failed, Op::WritePacket, 0, S::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureControllerStart, AsksTheSourceBeforeTheRecorderAndStartsNothingWhenRefused) {
    Fixture f;
    // Both sides are unready at once, so the returned code shows which is asked first.
    f.source->is_connected = false;
    f.recorder->is_ok = false;
    EXPECT_EQ(f.controller->start(), StartResult::SourceNotReady);
    f.source->is_connected = true;
    // This second attempt gets the recorder's reason and not InvalidState, because a refused start
    // leaves the controller in Ready and can be repeated.
    EXPECT_EQ(f.controller->start(), StartResult::RecorderNotReady);
    EXPECT_FALSE(f.source->running());
    EXPECT_EQ(f.controller->state(), CaptureState::Ready);
    EXPECT_EQ(start_refusal_text(StartResult::SourceNotReady), "source not ready");
    EXPECT_EQ(start_refusal_text(StartResult::RecorderNotReady), "recorder not ready");
    EXPECT_EQ(start_refusal_text(StartResult::InvalidState), "invalid state");
}

TEST(CaptureControllerFinish, StopsTheSourceBeforeClosingAndPausedWritesDoNotCountAsDropped) {
    // Declared before the fakes and the controller so that it outlives them, since the fakes still
    // add lines when they are destroyed.
    testing::Journal journal;
    auto source = std::make_unique<FakeSource>(&journal, "source", false);
    auto recorder = std::make_unique<FakeRecorder>(&journal);
    FakeRecorder* recorder_view = recorder.get();
    {
        // The inner block destroys the controller before the journal is read. Without it the two
        // "gone" lines would be absent from the comparison.
        CaptureController controller(std::move(source), std::move(recorder));
        ASSERT_EQ(controller.start(), StartResult::Started);
        ASSERT_TRUE(controller.pause());
        EXPECT_FALSE(controller.write_packet(numbered_packet(3)));
        // The controller turns the paused write away itself: the recorder is never offered the
        // packet, and the dropped count stays at 0.
        EXPECT_EQ(recorder_view->offered, 0u);
        EXPECT_EQ(controller.dropped_count(), 0u);
        EXPECT_TRUE(controller.finish());
    }
    // A source stopped after the close could still deliver packets to a closed recorder, hence the
    // order of the second and third lines. The last two fix the order of release, with the
    // recorder destroyed before the source.
    EXPECT_EQ(journal.lines, (std::vector<std::string>{"source made", "source stopped", "recorder closed",
                                                       "recorder gone", "source gone"}));
}

TEST(CaptureStateNames, EveryValueHasItsText) {
    // The plain numbers pin each state's numeric value as well as its text, so reordering the
    // enumerators fails here. Values without a state, such as 7, must fall back to "Unknown".
    const std::vector<std::pair<int, std::string>> names{{0, "Idle"},
                                                         {1, "Ready"},
                                                         {2, "Capturing"},
                                                         {3, "Paused"},
                                                         {4, "Finalising recording"},
                                                         {5, "Capture complete"},
                                                         {6, "Capture failed"},
                                                         {7, "Unknown"},
                                                         {255, "Unknown"}};
    for (const auto& [value, text] : names) {
        // The value is added to the failure message because all the pairs share this one check.
        EXPECT_EQ(capture_state_name(static_cast<CaptureState>(value)), text) << value;
    }
}

}  // namespace
}  // namespace zavrin::capture
