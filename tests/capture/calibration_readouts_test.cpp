/*
 * Pins down the wording and rounding of the calibration readouts, and the rules by which accepted
 * results are merged into a rig's record. Most tests fill a result or a RigCalibration with chosen
 * figures, ask for the text and compare it whole, by its beginning or by fragments. Others follow
 * progress reports through their stages, or check that accepting one kind of result leaves the
 * rest of the record alone. The with_ functions return a new rig, so the tests chain them and
 * compare the outcome with the input.
 */
#include "capture/calibration_readouts.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace zavrin::capture {
namespace {

using desktop::MountPreset;
using desktop::SessionSolveResult;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A successful, validated solve for the tests to alter. The figures carry more digits than the
// texts show, so the expected strings fix the rounding as well.
SessionSolveResult solved() {
    SessionSolveResult r;
    r.ok = true;
    r.packets = 1200;
    r.camera_frames = 30;
    auto& s = r.solve;
    s.ok = true;
    s.validated = true;
    s.held_out.match_count = 400;
    s.held_out.trimmed_mean_px = 1.234;
    s.held_out.median_px = 0.987;
    s.held_out.coverage = 0.4567;
    s.alignment.matched_points = 812;
    s.alignment.rotation_sigma_deg = {0.012, 0.034, 0.021};
    s.alignment.translation_sigma_mm = {1.5, 2.25, 3.0};
    s.alignment.weakest_sigma = 0.00123;
    s.alignment.centre_offset_mm = 4.321;
    s.scenes_used = 3;
    s.captures_supplied = 4;
    // The third figure is the margin between the first two, 1.9 - 0.8 = 1.1 px, and the fourth is
    // the size in degrees of the deliberate error. The texts quote all four.
    s.null_test = {0.8, 1.9, 1.1, 2.0, true};
    return r;
}

TEST(SolveReadouts, SummaryAndEvidenceCarryTheFiguresOfTheHeldSolve) {
    SessionSolveResult r = solved();
    const std::string summary = solve_summary(r);
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with this string. The same idiom recurs below.
    EXPECT_EQ(
        summary.rfind("VALIDATED against captures it was not fitted to. The LiDAR corners land 1.23 px", 0),
        0u);
    // Of the three rotation uncertainties the summary quotes the largest, 0.034, whereas the
    // evidence lists them all.
    for (const char* part :
         {"(half within 0.99 px), from 812 matched points across 3 of 4 captures.", "pinned to +/-0.034 deg.",
          "scores 1.100 px worse. Accept to use it, or discard it."}) {
        EXPECT_TRUE(has(summary, part)) << part;
    }
    const std::string evidence = solve_evidence(r);
    for (const char* part :
         {"1200 packets, 30 frames.", " Coverage 46% of the image.",
          "rotation 0.012/0.034/0.021 deg, translation 1.50/2.25/3.00 mm; weakest direction 0.0012.",
          " Null test: 1.100 px better than a 2.0 deg error (0.800 px against 1.900 px).",
          "Intrinsics: as the camera reported them."}) {
        EXPECT_TRUE(has(evidence, part)) << part;
    }

    // Both flags change, because the evidence reads the null test while the summary and the event
    // read validated. The reason is appended to the evidence and becomes an indented event of its
    // own.
    r.solve.null_test.passed = false;
    r.solve.validated = false;
    r.solve.reasons = {"too few captures."};
    EXPECT_TRUE(has(solve_evidence(r), "px against 1.900 px) -- NOT ENOUGH. too few captures."));
    EXPECT_EQ(solve_summary(r).rfind("CANDIDATE only -- not yet validated.", 0), 0u);
    const std::vector<std::string> events = solve_events(r);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].rfind("Extrinsic candidate (NOT validated): trimmed mean 1.23 px", 0), 0u);
    EXPECT_EQ(events[1], "  not validated: too few captures.");
}

TEST(SolveReadouts, ARefusedSolveShowsItsReasonAndOnlyTheFirstEvidence) {
    SessionSolveResult r = solved();
    // The alignment and null-test figures from solved() are still present, so their absence from
    // the text must follow from ok being false and not from missing data.
    r.ok = false;
    r.error.clear();
    r.solve.reasons = {"no held-out capture."};
    // The summary uses only the error, which is empty here; the solve's reasons appear in the
    // evidence instead.
    EXPECT_EQ(solve_summary(r), "Refused: ");
    const std::string evidence = solve_evidence(r);
    EXPECT_FALSE(has(evidence, "Camera centre moved"));
    EXPECT_FALSE(has(evidence, "Uncertainty"));
    EXPECT_FALSE(has(evidence, "Null test"));
    EXPECT_TRUE(has(evidence, "as the camera reported them. no held-out capture."));
    r.error = "too dark";
    EXPECT_EQ(solve_events(r), std::vector<std::string>{"Calibration refused: too dark"});
}

// A solve refused before it examined a capture says what it read, never a row of zero figures
// that would pass for measurements.
TEST(SolveReadouts, ARefusalBeforeTheSolveMeasuredNothingSaysSo) {
    struct Case {
        const char* name;
        std::uint64_t packets, frames;
        const char* evidence;
    };
    // The two counts choose the wording: both zero means no recording was read, while 7920 packets
    // with no frames are reported as read but not examined.
    for (const Case& c :
         {Case{"nothing read", 0, 0, "Nothing was measured: the solve stopped before it read a recording."},
          Case{"no frames", 7920, 0,
               "7920 packets and 0 frames read; the solve stopped before it examined them."}}) {
        // Starts from a fresh result and not from solved(), so the measured figures are as
        // constructed and the text must not quote them.
        SessionSolveResult r;
        r.ok = false;
        r.error = "that session contains no camera frames";
        r.packets = c.packets;
        r.camera_frames = c.frames;
        EXPECT_EQ(solve_evidence(r), c.evidence) << c.name;
    }
}

// Exact values, so a change to any of these acceptance limits has to be made here too and cannot
// slip in unnoticed.
TEST(SolveReadouts, TheReviewLimitsAreFixed) {
    const desktop::AssessmentLimits l = review_gate_limits();
    EXPECT_EQ(l.max_held_out_px, 2.0);
    EXPECT_EQ(l.max_rotation_sigma_deg, 0.2);
    EXPECT_EQ(l.max_capture_disagreement_deg, 0.5);
    EXPECT_EQ(l.min_coverage, 0.15);
    EXPECT_EQ(l.min_null_margin_px, 0.25);
    EXPECT_EQ(l.min_matched_points, 200u);
}

// Joins key and value into one string beside the tone, so that a whole table, including the order
// of its rows, can be compared in a single expectation.
std::vector<std::pair<std::string, std::string>> rows(const RigCalibration& rig) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const ArtifactRow& row : calibration_artifact(rig))
        out.emplace_back(row.key + "=" + row.value, row.tone);
    return out;
}

TEST(StoredReadouts, TheArtifactTableFollowsTheRecord) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    RigCalibration rig;
    // Even an empty record has three rows. The missing photometric response carries no warning
    // tone, unlike the other two.
    EXPECT_EQ(rows(rig), (Rows{{"Status=not calibrated", "warn"},
                               {"Time offset=not measured", "warn"},
                               {"Photometric=not measured", ""}}));
    EXPECT_EQ(stored_summary(rig).rfind("Not calibrated.", 0), 0u);

    rig.camera.lidar_candidate = true;
    rig.camera.legacy_record = true;
    // This is the LiDAR origin seen from the camera, in metres. The table shows the opposite, the
    // camera's centre in millimetres; with no rotation that is the negated vector, -100, -20, 50.
    rig.camera.camera_from_lidar.translation() = Eigen::Vector3d(0.10, 0.02, -0.05);
    rig.camera.held_out_median_px = 0.5;
    rig.camera.held_out_p95_px = 1.25;
    rig.camera.rotation_sigma_deg = 0.0456;
    rig.camera.scenes_used = 3;
    rig.camera.time_validated = true;
    rig.camera.time_offset_s = -0.0153;
    // The table's contents do not matter here: that one is present is enough for the row to say
    // measured.
    rig.camera.response_lut.emplace();
    EXPECT_EQ(rows(rig), (Rows{{"Status=old record, not verified", "warn"},
                               {"Solved=date not recorded", ""},
                               {"Camera centre=-100.0, -20.0, 50.0 mm", ""},
                               {"Held-out median / p95=0.50 / 1.25 px", ""},
                               {"Rotation uncertainty=0.046\u00b0", ""},
                               {"Captures used=3", ""},
                               {"Time offset=-15.3 ms, measured", ""},
                               {"Photometric=response measured", ""}}));
    // The candidate and legacy flags are still set, so this also checks that validated takes
    // precedence over both.
    rig.camera.lidar_validated = true;
    EXPECT_EQ(rows(rig).front(), (std::pair<std::string, std::string>{"Status=validated", "ok"}));

    rig.camera.calibrated = true;
    rig.camera.quality = 1.23456;
    rig.camera.points_used = 640;
    // 1.23456 is shown to four places. The date and the metric were never filled in, and the text
    // has to say so rather than leave gaps.
    EXPECT_EQ(stored_summary(rig),
              "Calibrated (no date recorded). Match score 1.2346 (metric not recorded), on 640 points.");
    EXPECT_EQ(time_offset_stored_text(rig), "In effect: -15.3 ms, measured");
}

TEST(TimeOffsetReadouts, SummaryByOutcome) {
    TimeOffsetFigures f{"", true, "", 0.01234, 0.91234, 0.5, 2.345, 40, 12000};
    // The offset is held in seconds and shown in milliseconds: 0.01234 becomes 12.3.
    EXPECT_EQ(time_offset_summary(f),
              "Camera time offset 12.3 ms (consistency 0.912 at the offset against 0.500 at "
              "zero, contrast 2.35, 40 frames, 12000 map points).");
    f.measured = false;
    f.reason = "the curve has no clear peak";
    EXPECT_EQ(
        time_offset_summary(f).rfind("Time offset not measured: the curve has no clear peak (best 12.3 ms; "
                                     "consistency 0.912",
                                     0),
        0u);
    // The reason set above is still there, so a refusal must win over it and suppress the figures.
    f.refusal = "the recording has no camera frames";
    EXPECT_EQ(time_offset_summary(f), "Time offset refused: the recording has no camera frames");
    EXPECT_EQ(time_offset_stored_text(RigCalibration{}), "In effect: 0.0 ms, not measured on this rig");
}

struct StageCase {
    const char* report;
    int stage;
};

TEST(JobProgress, TimeOffsetStagesTakeTheFirstWordFound) {
    // A report that contains both Decoding and Tracking counts as Tracking although Decoding
    // stands first in it, so the order of the checks decides and not the order of the words.
    // Matching is case-sensitive: "tracking" is not recognised and falls back to stage 1.
    for (const StageCase& c : {StageCase{"Reading the session", 1}, StageCase{"Tracking 40%", 2},
                               StageCase{"Decoding while Tracking", 2}, StageCase{"Decoding frames", 3},
                               StageCase{"Measuring", 4}, StageCase{"tracking", 1}}) {
        EXPECT_EQ(time_offset_stage_for(c.report), c.stage) << c.report;
    }
    EXPECT_EQ(time_offset_progress_text(3), "Decoding the frames with the most rotation...");
    EXPECT_EQ(time_offset_progress_text(0), "");
}

// Before start() there is no stage and hence no text. Afterwards the object is fed reports in the
// order a job would send them, and the text is read between them.
TEST(JobProgress, TheSolveCountsPacketsOverItsRecordings) {
    SolveProgress p;
    EXPECT_EQ(solve_progress_text(p.stage, p.packets), "");
    p.start();
    // Counts within one recording replace each other, while recordings add up: the first ends at
    // 31000, not 20000 + 31000, and the second brings 20000 more, giving 51000. The reports
    // without a number must not reset the count.
    for (const char* report :
         {"Recording 1 of 2: Reading the session", "Recording 1 of 2: Reading the session: 20000 packets",
          "Recording 1 of 2: Reading the session: 31000 packets", "Recording 1 of 2: Loading",
          "Recording 2 of 2: Reading the session", "Recording 2 of 2: Reading the session: 20000 packets"}) {
        p.report(report);
    }
    EXPECT_EQ(solve_progress_text(p.stage, p.packets), "Reading the recording: 51000 packets so far");
    p.report("Recording 2 of 2: Accumulating the LiDAR cloud");
    EXPECT_EQ(solve_progress_text(p.stage, p.packets), "Accumulating the LiDAR cloud");
    EXPECT_EQ(p.packets.load(), 51000u) << "the figure keeps its last value";
    p.report("Solving the extrinsic");
    // "Done" matches no stage, so the text must stay on the last real one.
    p.report("Done");
    EXPECT_EQ(solve_progress_text(p.stage, p.packets), "Finding edges and solving");
    // Starting again must clear both the stage and the count, or a second job would open with the
    // figure of the first.
    p.start();
    EXPECT_EQ(solve_progress_text(p.stage, p.packets), "Reading the recording: 0 packets so far");
}

// An exception thrown by the job must not leave the wrapper; its message becomes the error of a
// result with ok false. The template argument names that result type. A job that returns normally
// has its result handed through.
TEST(JobProgress, AFailureInsideAJobBecomesItsError) {
    const auto failed = guarded_calibration_job<SessionSolveResult>(
        []() -> SessionSolveResult { throw std::runtime_error("out of memory"); });
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "the job stopped with an internal failure: out of memory");
    const auto fine = guarded_calibration_job<SessionSolveResult>([] { return solved(); });
    EXPECT_TRUE(fine.ok);
}

// A uniform frame, so a flat-field fit has no brightness falloff to find in it.
camera::CameraFrame grey(std::uint8_t level) {
    camera::CameraFrame frame;
    frame.width = 64;
    frame.height = 48;
    frame.pixel_format = camera::PixelFormat::Grey8;
    frame.bytes.assign(64u * 48u, level);
    return frame;
}

// Level 0 maps to 0 and level 255 to 1, so the values are fractions of full scale.
std::array<double, 256> linear_response() {
    std::array<double, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = double(i) / 255.0;
    return table;
}

TEST(PhotometricReadouts, StatusFollowsTheCapture) {
    desktop::PhotometricCapture capture;
    EXPECT_EQ(photometric_status_text(capture), "");
    ASSERT_TRUE(capture.start_bracket({true, 9000}));
    EXPECT_EQ(photometric_status_text(capture), "Bracket step 1 of 8 at 0.25 ms exposure...");
    capture.cancel();
    ASSERT_TRUE(capture.arm_flat_field(linear_response()));
    EXPECT_EQ(photometric_status_text(capture), "Capturing the flat field...");
    capture.add_frame(grey(120), 0);
    ASSERT_TRUE(capture.pending_vignetting());
    const desktop::FlatFieldResult& v = *capture.pending_vignetting();
    // Whether the fit accepts a single uniform frame is not the point here, so either outcome
    // passes as long as the text matches it. If it is accepted, the corners are as bright as the
    // centre, hence 1.000 and no residual.
    EXPECT_EQ(photometric_status_text(capture),
              v.ok ? "Vignetting: falloff to 1.000 at the corners, residual 0.0000."
                   : "Vignetting refused: " + v.message);
    EXPECT_EQ(vignetting_event(v).rfind(v.ok ? "Vignetting fitted: " : "Vignetting refused: ", 0), 0u);
}

TEST(PhotometricReadouts, StoredTextAndResultEvents) {
    RigCalibration rig;
    EXPECT_EQ(photometric_stored_text(rig),
              "In effect: no photometric calibration; frames are used as decoded");
    rig.camera.response_lut = linear_response();
    EXPECT_EQ(photometric_stored_text(rig), "In effect: measured response; vignetting not measured");
    // At the corner the radius is 1, so the falloff is the plain sum of the coefficients, 1 - 0.2
    // - 0.05 = 0.750.
    rig.camera.vignetting = {1.0, -0.2, -0.05};
    EXPECT_EQ(photometric_stored_text(rig),
              "In effect: measured response; vignetting falloff to 0.750 at the corners");
    desktop::CameraResponseResult r;
    r.ok = true;
    r.grey_levels = 187;
    r.residual = 0.01234;
    EXPECT_EQ(response_event(r),
              "Camera response measured: 187 grey levels, residual 0.0123 of full scale. Not applied until "
              "accepted.");
    // The measured figures stay in the result, yet a refusal must quote only its message.
    r.ok = false;
    r.message = "too few grey levels";
    EXPECT_EQ(response_event(r), "Camera response refused: too few grey levels");
}

struct MountCase {
    const char* facing;
    double x, y, z;
    const char* refusal;
};

TEST(SequoiaMount, RefusalsOfTheDescription) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // An offset of (3, 4, 0) is exactly 5 m long and still accepted; another 0.01 on z goes past
    // the limit. Facing names are case-sensitive, so "Forward" is refused like an empty one. The
    // NaN row guards against a check such as length > 5, which is false for NaN and would accept
    // it.
    for (const MountCase& c :
         {MountCase{"Forward", 0, 0, 0, "Choose which way the camera faces."},
          MountCase{"", 0, 0, 0, "Choose which way the camera faces."}, MountCase{"left", 3, 4, 0, ""},
          MountCase{"left", 3, 4, 0.01, "An offset of more than 5 m is not a sensor on this rig."},
          MountCase{"right", nan, 0, 0, "An offset of more than 5 m is not a sensor on this rig."},
          MountCase{"backward", -0.1, 0.2, -0.3, ""}}) {
        EXPECT_EQ(sequoia_mount_refusal(c.facing, c.x, c.y, c.z), c.refusal) << c.facing << " " << c.z;
    }
}

TEST(SequoiaMount, EachPresetReadsBackItsFacingAndOffset) {
    EXPECT_EQ(sequoia_mount_facing(RigCalibration{}), "");
    EXPECT_EQ(sequoia_mount_text(RigCalibration{}), "not described");
    for (const MountPreset preset :
         {MountPreset::forward, MountPreset::left, MountPreset::right, MountPreset::backward}) {
        // The offset is given in metres and shown in centimetres: -0.034 becomes -3.4.
        const RigCalibration rig = with_sequoia_mount(RigCalibration{}, preset, {0.12, -0.034, 0.05});
        // A mount described by hand must not pass for a solved one, and the text below says the
        // same in words.
        EXPECT_FALSE(rig.sequoia.solved);
        EXPECT_EQ(sequoia_mount_facing(rig), desktop::mount_preset_name(preset));
        EXPECT_EQ(sequoia_mount_text(rig),
                  "faces " + desktop::mount_preset_name(preset) +
                      ", lens at 12.0, -3.4, 5.0 cm from the LiDAR window (measured, not solved)");
        EXPECT_FALSE(without_sequoia_mount(rig).sequoia.lidar_from_camera);
    }
    RigCalibration tilted = with_sequoia_mount(RigCalibration{}, MountPreset::forward, {0, 0, 0});
    // A turn of 0.1 rad, nearly 6 degrees, fits none of the four presets, so the facing must not
    // be rounded to the nearest one.
    tilted.sequoia.lidar_from_camera->linear() =
        Eigen::AngleAxisd(0.1, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
        tilted.sequoia.lidar_from_camera->linear();
    EXPECT_EQ(sequoia_mount_facing(tilted), "custom");
}

TEST(AcceptedRecords, AnExtrinsicKeepsWhatWasAcceptedSinceItsSolveStarted) {
    const RigCalibration at_start;
    // The solve works on a copy of the record taken at its start, so this rig knows nothing of
    // what is accepted meanwhile.
    RigCalibration solved_rig = at_start;
    solved_rig.camera.camera_from_lidar.translation() = Eigen::Vector3d(0.1, 0.0, 0.0);
    solved_rig.camera.lidar_validated = true;
    solved_rig.camera.calibrated = true;

    // From here on the record in force moves ahead of that copy: a time offset, a photometric
    // result and a mount are accepted in turn, each built on the one before.
    RigCalibration in_force = with_time_offset(at_start, 0.01234);
    desktop::CameraResponseResult response;
    response.ok = true;
    response.inverse_response = linear_response();
    desktop::FlatFieldResult vignetting;
    vignetting.ok = true;
    vignetting.v1 = -0.2;
    in_force = with_photometric(in_force, response, vignetting);
    in_force = with_sequoia_mount(in_force, MountPreset::left, {0.1, 0.2, 0.0});

    // The record in force is the base and the solved rig supplies only the extrinsic. Storing the
    // solved rig whole would silently drop the three results accepted since.
    const RigCalibration merged = with_extrinsic(in_force, solved_rig);
    EXPECT_TRUE(merged.camera.camera_from_lidar.isApprox(solved_rig.camera.camera_from_lidar));
    EXPECT_TRUE(merged.camera.lidar_validated);
    EXPECT_TRUE(merged.camera.time_validated);
    EXPECT_EQ(merged.camera.time_offset_s, 0.01234);
    EXPECT_TRUE(merged.camera.response_lut);
    EXPECT_EQ(merged.camera.vignetting[1], -0.2);
    EXPECT_TRUE(merged.sequoia.lidar_from_camera);
}

TEST(AcceptedRecords, OnlySucceededPhotometricResultsAreTaken) {
    RigCalibration rig;
    rig.camera.response_lut = linear_response();
    desktop::CameraResponseResult refused;
    // Its ok is left as constructed, and the conspicuous fill would show in the comparison below
    // if this table were taken after all.
    refused.inverse_response.fill(0.5);
    desktop::FlatFieldResult vignetting;
    vignetting.ok = true;
    vignetting.v1 = -0.3;
    vignetting.v2 = 0.1;
    // Each result is judged by its own ok: the old response stays while the new vignetting is
    // stored, with a leading 1.0 in front of v1 and v2.
    const RigCalibration out = with_photometric(rig, refused, vignetting);
    EXPECT_EQ(out.camera.response_lut, rig.camera.response_lut);
    EXPECT_EQ(out.camera.vignetting, (std::array<double, 3>{1.0, -0.3, 0.1}));
}

}  // namespace
}  // namespace zavrin::capture
