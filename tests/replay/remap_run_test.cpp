/*
 * Drives RemapRun by hand, with the tests standing in for the mapping worker and for the timer
 * that would call step(). A run goes from start() through task_finished(), which reports the
 * preparation, to repeated step() calls that hand over batches, drain the queue and complete. The
 * run and the caller share one ReplayCursor, which holds how far submission has come. A cancel
 * ends through a second task, the quiesce, reported by task_finished() with true as its first
 * argument.
 */
#include "replay/remap_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavrin::replay {
namespace {

struct Remap {
    RemapRun run;
    ReplayCursor cursor;
    std::vector<std::string> statuses;
    std::uint64_t handed = 0;
    std::uint64_t queued = 0;
    bool backlogged = false;
    bool failed = false;

    explicit Remap(std::uint64_t packets) { cursor.reset(packets); }
    // Records a status when it differs from the last one, so repeated waiting steps leave a single
    // entry.
    void note() {
        if (statuses.empty() || statuses.back() != run.status()) statuses.push_back(run.status());
    }
    RemapRun::Step step() {
        const auto s = run.step(cursor, failed, "worker stopped", queued, backlogged);
        // The range is half-open, so a batch from 500 to 1000 counts 500 packets.
        if (s.submit) handed += s.submit->end - s.submit->first;
        note();
        return s;
    }
    // Reports the end of the preparation. An empty `result` stands for a preparation that threw,
    // with `error` as its text.
    void prepared(std::optional<bool> result = true, const std::string& error = {}) {
        run.task_finished(false, result, error, cursor);
        note();
    }
};

TEST(RemapRun, StatusSequenceOfAWholeRemap) {
    Remap r(1200);
    ASSERT_TRUE(r.run.start(1200, r.cursor));
    r.note();
    EXPECT_EQ(r.run.progress(r.cursor), 0.0);
    r.prepared();
    // Runs until a step asks for no further call. The 1200 packets go out as 500, 500 and 200.
    while (r.step().rearm_ms) {
    }
    EXPECT_EQ(r.statuses, (std::vector<std::string>{
                              "Preparing remap: waiting for mapping worker", "Submitting 0 / 1200 packets",
                              "Submitting 500 / 1200 packets", "Submitting 1000 / 1200 packets",
                              "Submitting 1200 / 1200 packets", "Draining remap queue: 1200 / 1200 submitted",
                              "Remap complete: 1200 packets mapped"}));
    EXPECT_EQ(r.handed, 1200u);
    EXPECT_FALSE(r.run.active());
    EXPECT_EQ(r.run.progress(r.cursor), 1.0);
}

TEST(RemapRun, WaitsForTheQueueAndTheBacklog) {
    Remap r(600);
    r.run.start(600, r.cursor);
    r.prepared();
    r.backlogged = true;
    auto s = r.step();
    EXPECT_FALSE(s.submit);
    EXPECT_EQ(s.rearm_ms, RemapRun::wait_ms);
    r.backlogged = false;
    // These two steps hand over 500 and then the remaining 100 packets, so the third finds nothing
    // left to submit and turns to draining.
    r.step();
    r.step();
    r.queued = 40;
    r.step();  // to draining
    s = r.step();
    EXPECT_EQ(r.run.phase(), RemapPhase::Draining);
    EXPECT_EQ(s.rearm_ms, RemapRun::wait_ms);
    r.queued = 0;
    EXPECT_TRUE(r.step().completed);
}

TEST(RemapRun, PauseHoldsBatchesAndResumeHandsOverAtOnce) {
    Remap r(2000);
    r.run.start(2000, r.cursor);
    r.prepared();
    r.step();
    // The result tells the caller whether to step at once: false on pausing, true on resuming.
    EXPECT_FALSE(r.run.set_paused(true));
    for (int i = 0; i < 3; ++i) {
        const auto s = r.step();
        EXPECT_FALSE(s.submit);
        EXPECT_EQ(s.rearm_ms, RemapRun::wait_ms);
    }
    EXPECT_EQ(r.run.phase(), RemapPhase::Submitting);
    EXPECT_EQ(r.handed, 500u);
    EXPECT_TRUE(r.run.set_paused(false));
    EXPECT_TRUE(r.step().submit);
    EXPECT_EQ(r.handed, 1000u);
}

TEST(RemapRun, CancelDuringPreparationWaitsForItThenQuiesces) {
    Remap r(1000);
    r.run.start(1000, r.cursor);
    EXPECT_FALSE(r.run.cancel(true));  // the preparation still runs
    EXPECT_EQ(r.run.status(), "Cancelling remap: waiting for mapping worker");
    // Even a preparation that returned false leads on to the quiesce here, because the cancel was
    // asked for first.
    EXPECT_EQ(r.run.task_finished(false, false, {}, r.cursor), RemapRun::Next::StartQuiesce);
    EXPECT_TRUE(r.run.active());
    EXPECT_EQ(r.run.task_finished(true, true, {}, r.cursor), RemapRun::Next::Nothing);
    EXPECT_FALSE(r.run.active());
    EXPECT_EQ(r.run.status(), "Remap cancelled; mapping reset to an empty map");
    EXPECT_FALSE(r.run.recovery_required());
    EXPECT_EQ(r.run.progress(r.cursor), 0.0);
}

TEST(RemapRun, CancelWhileSubmittingResetsTheMappedPrefix) {
    Remap r(1000);
    r.run.start(1000, r.cursor);
    r.prepared();
    r.step();
    // With no preparation running, the quiesce can start at once, hence true.
    EXPECT_TRUE(r.run.cancel(false));
    EXPECT_FALSE(r.step().submit);  // no batch after a cancel
    r.run.task_finished(true, true, {}, r.cursor);
    // The cursor goes back to the start while end() keeps the length of the cancelled run.
    EXPECT_EQ(r.cursor.submitted, 0u);
    EXPECT_EQ(r.run.end(), 1000u);

    // A quiesce that throws leaves mapping to be recovered.
    r.run.start(1000, r.cursor);
    r.prepared();
    r.run.cancel(false);
    r.run.task_finished(true, std::nullopt, "no thread", r.cursor);
    EXPECT_EQ(r.run.status(),
              "Remap cancellation failed to restore mapping: Remap preparation failed: no thread");
    EXPECT_TRUE(r.run.recovery_required());
}

struct FailureCase {
    const char* name;
    std::optional<bool> prepared;
    std::string error;
    bool worker_fails;
    std::string status;
};

class RemapFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(RemapFailures, LeaveMappingToBeRecovered) {
    const FailureCase& c = GetParam();
    Remap r(1000);
    r.run.start(1000, r.cursor);
    r.prepared(c.prepared, c.error);
    r.failed = c.worker_fails;
    // The worker_failed case needs this step, since `failed` reaches the run through it. The other
    // three must still show their preparation's outcome after it.
    r.step();
    EXPECT_FALSE(r.run.active());
    EXPECT_TRUE(r.run.recovery_required());
    EXPECT_EQ(r.run.status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(Replay, RemapFailures,
                         ::testing::Values(FailureCase{"preparation_threw", std::nullopt, "bad config", false,
                                                       "Remap preparation failed: bad config"},
                                           FailureCase{"threw_unknown", std::nullopt, "", false,
                                                       "Remap preparation failed: unknown error"},
                                           FailureCase{"preparation_false", false, "", false,
                                                       "Preparing remap: waiting for mapping worker"},
                                           FailureCase{"worker_failed", true, "", true,
                                                       "Remap failed: worker stopped"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RemapRun, StartIsRefusedWithoutPacketsOrWhileActive) {
    Remap empty(0);
    EXPECT_FALSE(empty.run.start(10, empty.cursor));
    Remap r(10);
    // Showing packet 0 makes shown_position() 1, a count of packets rather than an index.
    r.cursor.seek(0);
    ASSERT_TRUE(r.run.start(r.cursor.shown_position(), r.cursor));  // up to the cursor: one packet
    EXPECT_EQ(r.run.end(), 1u);
    EXPECT_FALSE(r.run.start(10, r.cursor));
    // The refused start must not move the end of the running remap from 1 to 10.
    EXPECT_EQ(r.run.end(), 1u);
    EXPECT_EQ(r.run.progress(r.cursor), 0.0);
    Remap fresh(10);
    // A run that was never started reports 1.0, whereas one just started reports 0.0.
    EXPECT_EQ(fresh.run.progress(fresh.cursor), 1.0);
}

}  // namespace
}  // namespace zavrin::replay
