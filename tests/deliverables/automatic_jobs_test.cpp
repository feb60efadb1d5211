/*
 * Drives an automatic job sequence through a fake bridge on the test's own thread, then checks the
 * scheduling and the report texts of the site cloud on plain values. A stop queues a recording,
 * the sequence asks the fake to load, process and rebuild, and the fake answers load and process
 * by changing its view and signalling while the sequence's own call is still on the stack. Helpers
 * play the later steps, ending a request with processing_finished. Two logs hold the evidence: the
 * requests in order, and the sentence at each notification, including those replaced before a test
 * could read them.
 */
#include "deliverables/automatic_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

// The fake never sends this sentence, so it has to come from the sequence itself. The two below
// travel through process_status. Tests compare whole strings, so the wording and the single
// ellipsis character must match exactly.
const std::string kLoading = "Loading recording\u2026";
const std::string kMapping = "Processing: mapping the whole recording\u2026";
const std::string kWriting = "Processing: writing deliverables\u2026";

// A replay bridge that behaves like the real one at the moments the jobs look at it: `load`
// clears the session and signals, a missing file signals a load error, `process` accepts the
// request and signals its first sentence. The test drives the rest by changing the view and
// signalling.
class FakeHost : public AutoJobHost {
public:
    // Writing to it signals nothing. Except for values read on demand, such as the progress, a
    // test must call bridge_changed afterwards for the sequence to react.
    ReplayBridgeView view;
    bool open = true;
    std::vector<std::string> calls;
    std::vector<std::string> missing;
    // Takes the place of the normal acceptance in process, whereas on_load runs in addition to the
    // normal load.
    std::function<void()> on_process;
    std::function<void(const std::string&)> on_load;
    int changes = 0;
    std::vector<std::string> statuses;  // the sequence's sentence at each of its signals
    // Null until the fixture's SetUp, because the sequence needs the host to exist first. Signals
    // and notifications go through this pointer, so none may happen before then.
    AutoJobSequence* jobs = nullptr;

    ReplayBridgeView bridge() const override { return view; }
    bool project_open() const override { return open; }
    void load(const std::string& path) override {
        calls.push_back("load " + path);
        // Runs after the call is logged and before the view changes: a hook that throws leaves the
        // request in the log and the bridge as idle as it was.
        if (on_load) on_load(path);
        // process_status is left alone, so the previous job's final sentence is still in the view
        // while the next recording loads. The sequence must not take it for an answer to the new
        // job.
        view.loaded = false;
        view.load_error.clear();
        if (std::find(missing.begin(), missing.end(), path) != missing.end()) {
            view.load_error = "File not found.";
        } else {
            view.loading = true;
        }
        // Signalled last, because the sequence may answer with further requests that change the
        // view again.
        jobs->bridge_changed();
    }
    void process() override {
        calls.push_back("process");
        if (on_process) return on_process();
        signal_status(kMapping, true);
    }
    // Logged without touching the view: a cancelled remap stays active until the test ends it,
    // which lets tests look at the time in between.
    void cancel_remap() override { calls.push_back("cancel_remap"); }
    void rebuild_site_cloud() override { calls.push_back("rebuild"); }
    // Reads the sentence back during the notification, so the sequence must have set its new
    // status before it notifies.
    void notify_changed() override {
        ++changes;
        statuses.push_back(jobs->status_text());
    }

    // Signalling a loaded view makes the sequence call process, so unless a hook is set the view
    // already shows the mapping step when this returns.
    void finish_load() {
        view.loading = false;
        view.loaded = true;
        jobs->bridge_changed();
    }
    // A step of the processing the bridge accepted.
    void signal_status(const std::string& status, bool remapping) {
        view.processing = true;
        view.process_status = status;
        view.remap_active = remapping;
        jobs->bridge_changed();
    }
    // The end of that processing: the final sentence is shown, then the end is signalled.
    void finish_processing(const std::string& status) {
        // The flag is cleared before the first signal, so the sequence sees an idle bridge with
        // the final sentence before it is told that the request ended.
        view.processing = false;
        view.process_status = status;
        view.remap_active = false;
        jobs->bridge_changed();
        jobs->processing_finished();
    }
    // A request the bridge did not accept: only its sentence changes.
    void refuse(const std::string& status) {
        // processing stays false, which is how the sequence can tell a refusal from a request that
        // was accepted.
        view.process_status = status;
        jobs->bridge_changed();
    }
    // One recording from its load to the bridge's final sentence.
    void complete(const std::string& final_status) {
        // Needs a load in progress. When a queued recording follows, its load has begun by the
        // time this returns, so calls can be made back to back.
        finish_load();
        signal_status(kWriting, false);
        finish_processing(final_status);
    }
};

class Jobs : public ::testing::Test {
protected:
    // The host is declared before the sequence, so it is built first and destroyed last, and the
    // reference the sequence receives stays valid throughout.
    void SetUp() override { host.jobs = &jobs; }
    FakeHost host;
    AutoJobSequence jobs{host};
};

TEST_F(Jobs, ProcessesSavedRecordingsOneAtATimeOldestFirst) {
    EXPECT_TRUE(jobs.recording_stopped("/p/sessions/a.2026.mcap", true));
    EXPECT_TRUE(jobs.recording_stopped("/p/sessions/b.mcap", true));
    EXPECT_TRUE(jobs.recording_stopped("/p/sessions/a.2026.mcap", true));  // the same path again
    // Only the last extension is dropped: a.2026.mcap gives a.2026, not a.
    EXPECT_EQ(jobs.scan_name(), "a.2026");
    EXPECT_EQ(jobs.status_text(), kLoading);
    // The first stop started its job at once and the running job is not counted. That leaves b and
    // the second a.2026, since an equal path is queued again rather than merged.
    EXPECT_EQ(jobs.queue_length(), 2);
    host.finish_load();
    EXPECT_EQ(jobs.status_text(), kMapping);
    host.finish_processing("Processed: map-local.laz. ");
    EXPECT_EQ(jobs.scan_name(), "b");
    host.complete("Processing failed: the deliverables could not be written");
    host.complete("Processed with problems -- not written: qa-report.html");
    EXPECT_FALSE(jobs.running());
    EXPECT_TRUE(jobs.status_text().empty());
    EXPECT_TRUE(jobs.scan_name().empty());
    // A rebuild follows each job, also the one whose deliverables could not be written, and it is
    // requested before the next load.
    const std::vector<std::string> expected = {"load /p/sessions/a.2026.mcap", "process", "rebuild",
                                               "load /p/sessions/b.mcap",      "process", "rebuild",
                                               "load /p/sessions/a.2026.mcap", "process", "rebuild"};
    EXPECT_EQ(host.calls, expected);
    // Each final sentence was shown once before the next job replaced it.
    EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(),
                        "Processing failed: the deliverables could not be written"),
              host.statuses.end());
}

struct IgnoredCase {
    const char* name;
    std::string path;
    bool saved;
    bool enabled;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const IgnoredCase& c, std::ostream* out) {
    *out << c.name;
}

// Jobs already derives from ::testing::Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class IgnoredStop : public Jobs, public ::testing::WithParamInterface<IgnoredCase> {};

// Each row breaks one condition and keeps the other two. The change count runs from the start of
// the test, so in the Disabled row set_enabled(false) must not notify either.
TEST_P(IgnoredStop, QueuesNothingAndSaysNothing) {
    jobs.set_enabled(GetParam().enabled);
    EXPECT_FALSE(jobs.recording_stopped(GetParam().path, GetParam().saved));
    EXPECT_EQ(jobs.queue_length(), 0);
    EXPECT_EQ(host.changes, 0);
    EXPECT_TRUE(host.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(Jobs, IgnoredStop,
                         ::testing::Values(IgnoredCase{"Unsaved", "/p/a.mcap", false, true},
                                           IgnoredCase{"EmptyPath", "", true, true},
                                           IgnoredCase{"Disabled", "/p/a.mcap", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Jobs, DisablingDuringAJobStillProcessesWhatIsQueued) {
    jobs.recording_stopped("/p/a.mcap", true);
    jobs.recording_stopped("/p/b.mcap", true);
    jobs.set_enabled(false);
    // The switch is checked when a recording stops, not when a queued one starts: c is turned
    // away, while b, accepted earlier, still gets its turn.
    EXPECT_FALSE(jobs.recording_stopped("/p/c.mcap", true));
    host.complete("Processed: a");
    EXPECT_EQ(jobs.scan_name(), "b");
}

TEST_F(Jobs, WithoutAnOpenProjectTheRecordingWaitsInTheQueue) {
    host.open = false;
    jobs.recording_stopped("/p/a.mcap", true);
    EXPECT_FALSE(jobs.running());
    EXPECT_EQ(jobs.queue_length(), 1);
    EXPECT_TRUE(jobs.status_text().empty());
    // The waiting recording is still announced once, so that a view of the queue length can
    // update.
    EXPECT_EQ(host.changes, 1);
    EXPECT_TRUE(host.calls.empty());
    // Opening a project starts nothing by itself; the next stop finds the object idle.
    host.open = true;
    jobs.recording_stopped("/p/b.mcap", true);
    // The new stop goes to the back of the queue and the oldest entry starts: a is loaded and b is
    // the one left waiting.
    EXPECT_EQ(host.calls.front(), "load /p/a.mcap");
    EXPECT_EQ(jobs.queue_length(), 1);
}

TEST_F(Jobs, AMissingRecordingIsSkippedInsideItsLoad) {
    // With the project closed the first three stops pile up, so the stop of c has to pass two
    // failing loads in a row before it reaches b.
    host.missing = {"/p/gone.mcap"};
    host.open = false;
    jobs.recording_stopped("/p/gone.mcap", true);
    jobs.recording_stopped("/p/gone.mcap", true);
    jobs.recording_stopped("/p/b.mcap", true);
    host.open = true;
    jobs.recording_stopped("/p/c.mcap", true);
    // A missing file leads to neither a process nor a rebuild request; the next load follows
    // directly.
    const std::vector<std::string> expected = {"load /p/gone.mcap", "load /p/gone.mcap", "load /p/b.mcap"};
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(jobs.scan_name(), "b");
    EXPECT_EQ(jobs.status_text(), kLoading);
    EXPECT_EQ(jobs.queue_length(), 1);
    // Cancelling b starts c, cancelling c leaves nothing queued; with nothing after it, the
    // object is idle again before the stop returns.
    jobs.cancel();
    // The view still shows b's load as reading. A default view counts as idle, so the last stop
    // can load at once and meet its error inside that call, instead of waiting for the bridge.
    host.view = {};
    jobs.cancel();
    jobs.recording_stopped("/p/gone.mcap", true);
    EXPECT_FALSE(jobs.running());
    EXPECT_TRUE(jobs.status_text().empty());
}

// Work left running by a cancelled job, as the bridge shows it when the next job starts.
struct LeftoverCase {
    const char* name;
    ReplayBridgeView busy;
    // What the bridge signals when that work ends; its last signal leaves it idle.
    std::vector<ReplayBridgeView> endings;
};

void PrintTo(const LeftoverCase& c, std::ostream* out) {
    *out << c.name;
}

class LeftoverWork : public Jobs, public ::testing::WithParamInterface<LeftoverCase> {};

// The previous recording, still loaded, and its final sentence are never taken for the new job's.
TEST_P(LeftoverWork, TheNextJobLoadsOnlyOnceTheBridgeIsIdle) {
    // Set without a signal: the sequence finds the bridge busy when the stop makes it look.
    host.view = GetParam().busy;
    jobs.recording_stopped("/p/new.mcap", true);
    // The job has started and shows the loading sentence although no load has been requested yet.
    // Its progress is 0 even in the row where an older remap is active.
    EXPECT_TRUE(jobs.running());
    EXPECT_EQ(jobs.status_text(), kLoading);
    EXPECT_DOUBLE_EQ(jobs.progress(), 0.0);
    for (const auto& view : GetParam().endings) {
        EXPECT_TRUE(host.calls.empty()) << "loaded before the bridge was idle";
        // Worked out before the view is replaced, since it compares the old state with the new
        // one. In RemapBeingCancelled the first ending keeps processing true and gives false; the
        // second clears it and gives true. LoadStillReading never processes, so no end is
        // signalled.
        const bool processing_ends = host.view.processing && !view.processing;
        host.view = view;
        jobs.bridge_changed();
        // The earlier request's end comes after the new job's load: it is not this job's end.
        if (processing_ends) jobs.processing_finished();
    }
    // Exactly one request: the late end of the older work caused neither a rebuild nor a second
    // load.
    ASSERT_EQ(host.calls, std::vector<std::string>{"load /p/new.mcap"});
    EXPECT_EQ(jobs.status_text(), kLoading);
    host.complete("Processed: new");
    EXPECT_EQ(host.calls.back(), "rebuild");
    EXPECT_FALSE(jobs.running());
}

// The rows below pass the four flags by position: loading, remapping, loaded, processing. For
// example false, false, true, true is a loaded recording whose remap is over while its request
// still runs. Fields not set here keep their defaults.
ReplayBridgeView bridge_view(bool loading, bool remapping, bool loaded, bool processing,
                             const std::string& status) {
    ReplayBridgeView view;
    view.loading = loading;
    view.remap_active = remapping;
    view.loaded = loaded;
    view.processing = processing;
    view.process_status = status;
    return view;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, LeftoverWork,
    ::testing::Values(
        LeftoverCase{"LoadStillReading",
                     bridge_view(true, false, false, false, "Processed: older"),
                     {bridge_view(false, false, true, false, "Processed: older")}},
        LeftoverCase{"RemapBeingCancelled",
                     bridge_view(false, true, true, true, kMapping),
                     {bridge_view(false, false, true, true, kMapping),
                      bridge_view(false, false, true, false, "Processing cancelled.")}},
        LeftoverCase{"DeliverablesStillWritten",
                     bridge_view(false, false, true, true, kWriting),
                     {bridge_view(false, false, true, false, "Processed: the previous recording")}},
        // Known by the bridge's flag alone: a running request whose sentence says nothing of it.
        LeftoverCase{"ProcessingWithAnySentence",
                     bridge_view(false, false, true, true, "Levelling the start"),
                     {bridge_view(false, false, true, false, "Processed: the previous recording")}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Jobs, ARefusedProcessingRequestEndsTheJobInsteadOfWaiting) {
    // The refusal reaches the sequence from inside its own process call. No processing_finished
    // will follow, so waiting for one would block the queue for good. The hook stays set, but b
    // gets no further than loading here.
    host.on_process = [&] { host.refuse("Already processing -- wait for it to finish."); };
    jobs.recording_stopped("/p/a.mcap", true);
    jobs.recording_stopped("/p/b.mcap", true);
    host.finish_load();
    EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(),
                        "Processing failed: Already processing -- wait for it to finish."),
              host.statuses.end());
    EXPECT_EQ(jobs.scan_name(), "b");
}

// The bridge's end of the request ends the job, whatever its sentence; a sentence alone ends
// nothing while the request runs.
TEST_F(Jobs, TheEndOfTheProcessingEndsTheJobWhateverItsSentence) {
    jobs.recording_stopped("/p/a.mcap", true);
    jobs.recording_stopped("/p/b.mcap", true);
    host.finish_load();
    // The text looks final, but signal_status keeps processing true, so a must remain the current
    // job.
    host.signal_status("Processed: a, while the report is still written", false);
    EXPECT_EQ(jobs.scan_name(), "a");
    host.finish_processing("Processing cancelled.");
    EXPECT_EQ(jobs.scan_name(), "b");
    EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), "Processing cancelled."),
              host.statuses.end());
    // This ending came from the bridge and not from cancel on the sequence, so a rebuild is
    // requested even though the sentence says cancelled.
    const std::vector<std::string> expected = {"load /p/a.mcap", "process", "rebuild", "load /p/b.mcap"};
    EXPECT_EQ(host.calls, expected);
}

struct ThrowCase {
    const char* name;
    bool in_load;
    std::function<void()> raise;
    std::string sentence;
};

void PrintTo(const ThrowCase& c, std::ostream* out) {
    *out << c.name;
}

class ThrowingBridge : public Jobs, public ::testing::WithParamInterface<ThrowCase> {};

TEST_P(ThrowingBridge, EndsTheJobAsAFailedRecordingAndGoesOn) {
    const auto& c = GetParam();
    if (c.in_load) {
        // Throws for a alone, so that b can load normally afterwards and show that the queue goes
        // on.
        host.on_load = [&](const std::string& path) {
            if (path == "/p/a.mcap") c.raise();
        };
    } else {
        host.on_process = [&] {
            host.on_process = nullptr;
            c.raise();
        };
    }
    jobs.recording_stopped("/p/a.mcap", true);
    jobs.recording_stopped("/p/b.mcap", true);
    // A load that throws has already ended a within the first stop, and b is loading by now. In
    // the other rows a is still loading, and finishing it triggers the process call that throws.
    if (!c.in_load) host.finish_load();
    EXPECT_NE(std::find(host.statuses.begin(), host.statuses.end(), c.sentence), host.statuses.end());
    // An exception counts as a failed recording and still brings a rebuild, even when thrown by
    // load, unlike a missing file reported through load_error.
    EXPECT_NE(std::find(host.calls.begin(), host.calls.end(), "rebuild"), host.calls.end());
    EXPECT_EQ(jobs.scan_name(), "b");
    EXPECT_TRUE(jobs.running());
}

// The text after the prefix is the exception's what(). For std::bad_alloc the standard library
// chooses it, so that row relies on a library that returns the type's name. A thrown int has no
// message and gets the fallback text.
INSTANTIATE_TEST_SUITE_P(Jobs, ThrowingBridge,
                         ::testing::Values(ThrowCase{"Load", true,
                                                     [] { throw std::runtime_error("disk gone"); },
                                                     "Processing failed: disk gone"},
                                           ThrowCase{"Process", false, [] { throw std::bad_alloc(); },
                                                     "Processing failed: std::bad_alloc"},
                                           ThrowCase{"NotAnException", false, [] { throw 7; },
                                                     "Processing failed: unknown error"}),
                         [](const auto& info) { return std::string(info.param.name); });

// "Cancel" on the job in progress stops that job only: the recording queued behind it is loaded
// as soon as the bridge has let go of the cancelled remap, and is processed to its end.
TEST_F(Jobs, CancelStopsTheJobInProgressAndTheNextQueuedOneRuns) {
    jobs.recording_stopped("/p/a.mcap", true);
    jobs.recording_stopped("/p/b.mcap", true);
    host.finish_load();
    ASSERT_TRUE(host.view.remap_active);
    jobs.cancel();
    // Being the last call, it also shows that a cancelled job asks for no rebuild and that b's
    // load is held back while the remap is active.
    EXPECT_EQ(host.calls.back(), "cancel_remap");
    EXPECT_TRUE(jobs.running());
    EXPECT_EQ(jobs.scan_name(), "b");
    EXPECT_EQ(jobs.status_text(), kLoading);
    EXPECT_EQ(jobs.queue_length(), 0);
    // The cancelled remap ends: only then is the next recording loaded.
    host.finish_processing("Processing cancelled.");
    EXPECT_EQ(host.calls.back(), "load /p/b.mcap");
    EXPECT_EQ(jobs.status_text(), kLoading);
    host.complete("Processed: b");
    EXPECT_FALSE(jobs.running());
    EXPECT_EQ(host.calls.back(), "rebuild");
    // finish_processing signals twice, once through bridge_changed and once through
    // processing_finished; b must be loaded by one of them and not again by the other.
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "load /p/b.mcap"), 1);
}

TEST_F(Jobs, CancelOfTheLastJobLeavesTheObjectIdleAndIgnoresWhatFollows) {
    jobs.recording_stopped("/p/a.mcap", true);
    host.finish_load();
    jobs.cancel();
    EXPECT_EQ(host.calls.back(), "cancel_remap");
    EXPECT_FALSE(jobs.running());
    EXPECT_TRUE(jobs.scan_name().empty());
    // Two late endings, one of them worded as a success, reach an idle sequence and must bring
    // neither a rebuild nor a load.
    host.finish_processing("Processing cancelled.");
    host.finish_processing("Processed: a");
    EXPECT_EQ(host.calls.back(), "cancel_remap");
    const int before = host.changes;
    jobs.cancel();  // idle: still signals, and asks the bridge for nothing
    EXPECT_EQ(host.changes, before + 1);
    EXPECT_EQ(host.calls.back(), "cancel_remap");
    EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "cancel_remap"), 1);
}

TEST_F(Jobs, ProgressFollowsTheRemapBetweenReadingAndWriting) {
    EXPECT_DOUBLE_EQ(jobs.progress(), 0.0);
    jobs.recording_stopped("/p/a.mcap", true);
    EXPECT_DOUBLE_EQ(jobs.progress(), 0.0);
    host.finish_load();
    // No signal follows, so progress has to be read from the bridge at the moment it is asked for.
    host.view.remap_progress = 0.25;
    EXPECT_DOUBLE_EQ(jobs.progress(), 0.25);
    host.signal_status(kWriting, false);
    // remap_progress is still 0.25 here. The value is 1 because the remap is no longer active
    // while the request still runs.
    EXPECT_DOUBLE_EQ(jobs.progress(), 1.0);
}

TEST(SiteCloudSchedule, ARequestDuringABuildRunsOnceAfterIt) {
    SiteCloudSchedule schedule;
    // True tells the caller to start a build now. False means one is running and the request is
    // kept; the two kept here merge into one.
    EXPECT_TRUE(schedule.request());
    EXPECT_FALSE(schedule.request());
    EXPECT_FALSE(schedule.request());
    EXPECT_TRUE(schedule.building());
    EXPECT_TRUE(schedule.finished());  // the kept request
    // finished reports the kept request but does not start it: the schedule is idle again, and the
    // caller has to call request, which then returns true. With nothing kept during that build,
    // the next finished returns false.
    EXPECT_FALSE(schedule.building());
    EXPECT_TRUE(schedule.request());
    EXPECT_FALSE(schedule.finished());
}

TEST(SiteCloudRows, StitchedScansThenExcludedFoldersWithTheirReasons) {
    SiteCloudResult result;
    auto scan = [](const char* folder, bool refined, bool ok, double residual, const char* reason,
                   double overlap) {
        ScanAlignmentReport report;
        // The row's name comes from the folder that holds the file, so /p/exports/north/map.laz
        // becomes north.
        report.path = std::filesystem::path("/p/exports") / folder / "map.laz";
        report.refined = refined;
        report.ok = ok;
        report.residual = residual;
        report.failure_reason = reason;
        report.overlap = overlap;
        return report;
    };
    // The three scans cover a successful refinement, none at all, and one that failed. west has
    // refined true but ok false, so it is reported as placed by GNSS only with its reason added,
    // and it keeps its residual of 0.9.
    result.scans = {scan("north", true, true, 0.02, "", 0.48), scan("east", false, false, 0.0, "", 0.0),
                    scan("west", true, false, 0.9, "too few overlapping points", 0.03)};
    result.excluded = {"south: no georeferenced deliverable (map.laz or map-approximate.laz) yet"};
    const auto rows = site_cloud_outcomes(result);
    // Stops the test on a wrong count, because the loop and the checks below index the rows
    // directly.
    ASSERT_EQ(rows.size(), 4U);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"north", "refined"},
        {"east", "placed by GNSS only"},
        {"west", "placed by GNSS only: too few overlapping points"},
        {result.excluded[0], "excluded"}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].name, expected[i].first);
        EXPECT_EQ(rows[i].reason, expected[i].second);
    }
    EXPECT_TRUE(rows[0].refined);
    EXPECT_DOUBLE_EQ(rows[2].residual_m, 0.9);
    EXPECT_DOUBLE_EQ(rows[0].overlap, 0.48);
    EXPECT_DOUBLE_EQ(rows[2].overlap, 0.03);
    EXPECT_FALSE(rows[3].ok || rows[3].refined);
    // An excluded folder was not aligned, so -1 marks the missing numbers; 0 would read as a real
    // measurement, as an overlap of 0.0 does for east.
    EXPECT_DOUBLE_EQ(rows[3].residual_m, -1.0);
    EXPECT_DOUBLE_EQ(rows[3].overlap, -1.0);
}

struct StatusCase {
    const char* name;
    bool ok;
    bool skipped;
    std::string message;
    std::string status;
    // The default lets rows without partly made maps leave the field out.
    std::vector<std::string> made_in_part = {};
};

void PrintTo(const StatusCase& c, std::ostream* out) {
    *out << c.name;
}

class SiteCloudStatusText : public ::testing::TestWithParam<StatusCase> {};

TEST_P(SiteCloudStatusText, SaysWhatTheBuildDid) {
    SiteCloudResult result;
    result.ok = GetParam().ok;
    result.skipped = GetParam().skipped;
    result.message = GetParam().message;
    result.output_path = "/p/exports/site-cloud.laz";
    // The path and the point count are filled in for failed and skipped builds too, so those rows
    // also prove that neither leaks into their sentence.
    result.points_written = 1234567;
    result.made_in_part = GetParam().made_in_part;
    EXPECT_EQ(site_cloud_status(result), GetParam().status);
}

// One partly made map gives "its session", two are joined by a comma and give "their sessions". A
// skipped build shows its message even with ok set, and a fixed sentence when the message is
// empty. The partly made maps are left out when the build failed.
INSTANTIATE_TEST_SUITE_P(
    SiteCloud, SiteCloudStatusText,
    ::testing::Values(
        StatusCase{"Written", true, false, "", "Site cloud: 1234567 points to /p/exports/site-cloud.laz"},
        StatusCase{
            "WrittenWithAMapFromPartOfItsSession",
            true,
            false,
            "",
            "Site cloud: 1234567 points to /p/exports/site-cloud.laz -- in part: site-02 was made from "
            "part of its session",
            {"site-02"}},
        StatusCase{
            "WrittenWithTwoSuchMaps",
            true,
            false,
            "",
            "Site cloud: 1234567 points to /p/exports/site-cloud.laz -- in part: site-02, site-05 were "
            "made from part of their sessions",
            {"site-02", "site-05"}},
        StatusCase{"FailedSaysNothingOfThem",
                   false,
                   false,
                   "no overlap",
                   "Site cloud build failed: no overlap",
                   {"site-02"}},
        StatusCase{"SkippedWinsOverOk", true, true, "no exports folder yet", "no exports folder yet"},
        StatusCase{"SkippedWithoutReason", false, true, "", "site cloud: nothing to build yet"},
        StatusCase{"Failed", false, false, "no overlap", "Site cloud build failed: no overlap"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
