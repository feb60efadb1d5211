/*
 * Fills SessionQaData records by hand, writes each as an HTML report and compares the page with
 * exact fragments of markup. Most tests go through report_of, which returns the written page as
 * text, and build the expected metric lines with row, so they state only labels and values. The
 * aligned session serves as a full record from which other tests switch single parts off. The
 * closing tests replace a report on disk and load the page in headless Chromium, which therefore
 * has to be installed for them to pass.
 */
#include "deliverables/session_qa_report.hpp"

#include "deliverables_test_support.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace zavrin::desktop {
namespace {

using test::read_text;

// A failed write gives an empty string. Checks that something is missing would pass on that, so a
// test needs at least one check for text that must be present.
std::string report_of(const SessionQaData& data) {
    test_support::ScratchFolder folder;
    const auto path = folder.path() / "qa-report.html";
    if (!write_session_qa_report(path, data)) return {};
    return read_text(path);
}

// A piece joined from several rows is found only when those rows follow each other directly and in
// that order, so one call can check content, order and that nothing stands between.
bool has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
}

// Label and value go in as given, without escaping. A test with special characters must pass the
// escaped form, such as "x&lt;y".
std::string row(const std::string& label, const std::string& value) {
    return "<div class=\"metric\"><span class=\"label\">" + label + "</span><span class=\"value\">" + value +
           "</span></div>\n";
}

// A session aligned to RTK fixes with a solved lever-arm check.
SessionQaData aligned_session() {
    // The numbers agree with each other, as in a real session: 6 verified loops and 3 rejected
    // revisits make the 9 found.
    SessionQaData d;
    d.length_m = 1234.56;
    d.duration_s = 845.2;
    d.keyframes = 412;
    d.revisits_found = 9;
    d.loops_verified = 6;
    d.revisits_rejected = 3;
    d.scans_not_mapped = 2;
    d.gnss_present = true;
    // These add up to 4303, as do the carrier counts below, which is the number of fixes seen.
    d.fix_type_epochs = {1, 0, 2, 300, 4000, 0};
    // The last entry is the fixed solution: its 3703 is the figure expected in the "Fixed (RTK)"
    // row.
    d.carrier_epochs = {120, 480, 3703};
    d.fixes_seen = 4303;
    d.fixes_accepted = 4180;
    d.fixes_unmatched = 12;
    d.h_acc_p50_m = 0.014;
    d.h_acc_p90_m = 0.031;
    d.georeferenced = true;
    d.georeference.status = gnss::AlignmentStatus::Aligned;
    d.georeference.rms_m = 0.0214;
    d.georeference.max_residual_m = 0.0912;
    d.georeference.inliers = 37;
    d.lever_arm_present = true;
    // With 2 the report shows the estimated arm; with 1, used in a later test, the section ends
    // before it.
    d.lever_arm_status = 2;
    d.lever_arm_message =
        "Solved from 2 static stretches spanning 178.200000 deg of heading, using RTK fixed/float "
        "fixes only.";
    d.static_stretches.resize(2);
    d.rtk_only = true;
    d.heading_spread_deg = 178.2;
    // The configured arm has a height, the estimate only its two horizontal parts, so only those
    // can be compared.
    d.configured_arm = {0.25, 0.1, 1.35};
    d.estimated_arm = {0.281, 0.094};
    d.estimated_arm_sigma = {0.004, 0.005};
    // The horizontal distance between the two arms: offsets of 0.031 and -0.006 m give
    // sqrt(0.000961 + 0.000036) = 0.0316 m. It is filled in by hand here, so it must be changed
    // along with either arm.
    d.implied_error_m = 0.0316;
    return d;
}

// A default record is valid input: counts show as zero, and channels without data get a sentence
// saying so instead of disappearing.
TEST(SessionQaReport, DefaultRecordShowsEveryAbsentSection) {
    const std::string html = report_of(SessionQaData{});
    ASSERT_FALSE(html.empty());
    EXPECT_EQ(html.rfind("<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                         "<title>Obrelle Capture session QA report</title>\n",
                         0),
              0u);
    EXPECT_TRUE(has(html, row("Length", "0.0 m") + row("Duration", "0.0 s") + row("Keyframes", "0")));
    EXPECT_TRUE(has(html, row("Revisits found", "0")));
    EXPECT_TRUE(
        has(html, row("Scans not mapped (geometry did not constrain position)", "0") +
                      "<p class=\"absent\">Per-stretch timestamp/position breakdown not yet tracked in this "
                      "version.</p>\n"));
    EXPECT_TRUE(
        has(html, "<h2>Ground-truth-free map quality</h2>\n<p class=\"absent\">Absent: too few revisit"));
    EXPECT_TRUE(has(html,
                    "<h2>GNSS</h2>\n<p class=\"absent\">Absent: no GNSS stream in this session.</p>\n"
                    "<h2>Visual channel</h2>\n"));
    // The lever-arm check is the exception: without a GNSS stream its section is left out, with no
    // sentence in its place.
    EXPECT_FALSE(has(html, "Lever-arm"));
    // The closing tags at the very end show that the page was written to its end.
    EXPECT_TRUE(html.ends_with("</section>\n</body>\n</html>\n"));
}

// What the session file lacks of what the device sent, by cause, as its capture stored it: a file
// that lacks datagrams says its map covers only the rest, a whole one shows its zeros, and one
// recorded before captures stored it says it cannot tell.
TEST(SessionQaReport, WhatTheFileLacksOfWhatTheDeviceSent) {
    // Loss and gaps are separate optional records, so each has its own sentence when it is not
    // set. The headings on both sides show that the section holds nothing else.
    const std::string absent =
        "<h2>Recording</h2>\n<p class=\"absent\">Absent: this session file does not say whether it lacks "
        "datagrams the device sent.</p>\n<p class=\"absent\">Absent: this session file does not say which "
        "stretches of it hold no LiDAR or IMU data.</p>\n<h2>Trajectory</h2>";
    EXPECT_TRUE(has(report_of(SessionQaData{}), absent));

    SessionQaData whole;
    // A record that is set but all zero means the capture counted and lost nothing, which must
    // read differently from a record that is not set.
    whole.recording_loss = recording::RecordingLoss{};
    const std::string complete = report_of(whole);
    EXPECT_TRUE(has(complete, "<h2>Recording</h2>\n" +
                                  row("Datagrams the device sent that the file lacks", "0 (0.0 s)") +
                                  row("Never arrived (missing from the device's sequence)", "0 (0.0 s)") +
                                  row("Dropped before the recorder (the driver's ring)", "0 (0.0 s)") +
                                  row("Dropped by the recorder", "0 (0.0 s)") + "<p class=\"absent\">"));

    SessionQaData lossy;
    // Counts for the three causes come first, then their seconds, then the count and seconds left
    // in the ring at the stop. The total row is their sum: 2500 + 57312 + 64638 = 124450 datagrams
    // and 1.0 + 21.2 + 23.9 = 46.1 s.
    lossy.recording_loss = recording::RecordingLoss{2'500, 57'312, 64'638, 1.0, 21.2, 23.9, 0, 0.0};
    const std::string html = report_of(lossy);
    EXPECT_TRUE(has(html, row("Datagrams the device sent that the file lacks", "124450 (46.1 s)") +
                              row("Never arrived (missing from the device's sequence)", "2500 (1.0 s)") +
                              row("Dropped before the recorder (the driver's ring)", "57312 (21.2 s)") +
                              row("Dropped by the recorder", "64638 (23.9 s)") +
                              "<p class=\"absent\">The session file lacks 124450 datagrams the device sent"))
        << html;
}

// What the driver's ring still held at the stop is a row of its own when it held any.
TEST(SessionQaReport, WhatTheRingStillHeldAtTheStop) {
    SessionQaData d;
    // What the ring still held counts towards the total: 100 + 150 + 0 + 1000 = 1250 datagrams and
    // 0.04 + 0.06 + 0.4 = 0.5 s.
    d.recording_loss = recording::RecordingLoss{100, 150, 0, 0.04, 0.06, 0.0, 1'000, 0.4};
    const std::string html = report_of(d);
    EXPECT_TRUE(has(html, row("Datagrams the device sent that the file lacks", "1250 (0.5 s)"))) << html;
    EXPECT_TRUE(has(html, row("Dropped by the recorder", "0 (0.0 s)") +
                              row("Still in the driver's ring when the recording stopped (never recorded)",
                                  "1000 (0.4 s)")))
        << html;
}

// GCC 12 at -O2 takes the empty lists of the optional record for maybe uninitialised (they are
// not) and would stop the build on it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Each stretch of the recording without LiDAR data, each without IMU data and each without the
// GNSS receiver's raw observations is named with where it began and how long it lasted; a
// recording without any says none (of the GNSS receiver, which most sessions lack, nothing), and
// one recorded before captures stored them says it cannot tell.
TEST(SessionQaReport, StretchesWithoutLidarImuOrGnssRawData) {
    SessionQaData none;
    // Set but with empty lists: the recording was checked and has no such stretch, unlike a record
    // that is not set.
    none.recording_gaps = recording::RecordingGaps{};
    const std::string whole = report_of(none);
    // The trajectory heading directly after the two rows shows that no table or warning is written
    // for empty lists.
    EXPECT_TRUE(has(whole, row("Stretches without LiDAR data (the device was lost)", "0 (0.0 s)") +
                               row("Stretches without IMU data (while points flowed)", "0 (0.0 s)") +
                               "<h2>Trajectory</h2>"))
        << whole;
    EXPECT_FALSE(has(whole, "GNSS raw observations")) << whole;

    SessionQaData d;
    // The lists are LiDAR, IMU and GNSS raw observations in that order, and each entry is a start
    // and a length in seconds. The LiDAR row adds its lengths: 10.2 + 20.7 = 30.9 s.
    d.recording_gaps =
        recording::RecordingGaps{{{12.3, 10.2}, {95.0, 20.7}}, {{40.04, 15.8}}, {{61.0, 11.04}}};
    const std::string html = report_of(d);
    // Starts and lengths are rounded to one decimal, so the IMU start of 40.04 appears as 40.0 s.
    EXPECT_TRUE(has(html, row("Stretches without LiDAR data (the device was lost)", "2 (30.9 s)") +
                              "<table><tr><th>Without LiDAR data</th><th>Starts in the recording</th>"
                              "<th>Length</th></tr>\n<tr><td>1</td><td>12.3 s</td><td>10.2 s</td></tr>\n"
                              "<tr><td>2</td><td>95.0 s</td><td>20.7 s</td></tr>\n</table>\n" +
                              row("Stretches without IMU data (while points flowed)", "1 (15.8 s)") +
                              "<table><tr><th>Without IMU data</th><th>Starts in the recording</th>"
                              "<th>Length</th></tr>\n<tr><td>1</td><td>40.0 s</td><td>15.8 s</td></tr>\n"
                              "</table>\n"))
        << html;
    EXPECT_TRUE(has(html, "<p class=\"absent\">The LiDAR sent no data for 30.9 s of the recording"));
    EXPECT_TRUE(has(html,
                    "<p class=\"absent\">The IMU sent no data for 15.8 s of the recording while points "
                    "flowed"));
    // The GNSS part has the same form as the other two: a row with count and total, a table of
    // stretches, then a sentence. Its 11.04 s appears as 11.0 s in all three.
    EXPECT_TRUE(
        has(html, row("Stretches without GNSS raw observations (RXM-RAWX, while the receiver was heard)",
                      "1 (11.0 s)") +
                      "<table><tr><th>Without GNSS raw observations</th><th>Starts in the recording</th>"
                      "<th>Length</th></tr>\n<tr><td>1</td><td>61.0 s</td><td>11.0 s</td></tr>\n"
                      "</table>\n<p class=\"absent\">The GNSS receiver sent no raw observations for "
                      "11.0 s of the recording"))
        << html;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A session whose odometry moved while the IMU read still says so and that its map drifted; one
// that kept to its IMU shows the count alone.
TEST(SessionQaReport, OdometryAgainstTheImu) {
    // Only the opening of the sentence, so the check does not depend on how it goes on.
    const std::string drifted = "<p class=\"absent\">The map drifted: the odometry moved while the IMU read";
    const std::string kept = report_of(SessionQaData{});
    // The next heading right after the count shows that neither the speed row nor the warning is
    // written when no scan disagreed with the IMU.
    EXPECT_TRUE(has(kept, "<h2>Odometry against the IMU</h2>\n" +
                              row("Scans moving while the IMU read still", "0") + "<h2>"));
    EXPECT_FALSE(has(kept, drifted));

    SessionQaData d;
    d.scans_against_imu = 61;
    d.largest_speed_against_imu_mps = 7.04;
    const std::string html = report_of(d);
    // The joined pieces also fix the order: count, largest speed, then the warning. 7.04 is
    // rounded to 7.0 m/s.
    EXPECT_TRUE(has(html, row("Scans moving while the IMU read still", "61") +
                              row("Largest speed off the IMU", "7.0 m/s") + drifted));
}

// Checks the rounding as well as the rows: lengths get one decimal (1234.56 becomes 1234.6 m),
// while accuracies and residuals get three (0.0214 becomes 0.021 m).
TEST(SessionQaReport, AlignedSessionRowsAndLeverArm) {
    const std::string html = report_of(aligned_session());
    EXPECT_TRUE(has(html, row("Length", "1234.6 m")));
    EXPECT_TRUE(
        has(html, row("Horizontal accuracy p50", "0.014 m") + row("Horizontal accuracy p90", "0.031 m")));
    EXPECT_TRUE(
        has(html, "<table><tr><th>Fix type</th><th>Epochs</th></tr>\n<tr><td>No fix</td><td>1</td></tr>\n"));
    // The end of the table directly after this row shows that the fixed solution is the last
    // carrier row.
    EXPECT_TRUE(has(html, "<tr><td>Fixed (RTK)</td><td>3703</td></tr>\n</table>\n"));
    EXPECT_TRUE(has(html, row("Georeference outcome", "Georeferenced (RMS 0.021 m, 37 fixes)") +
                              row("Georeference RMS residual (fit, not held-out)", "0.021 m") +
                              row("Georeference max residual", "0.091 m") +
                              row("Correspondences used", "37")));
    EXPECT_TRUE(has(html, "<h2>Lever-arm check</h2>\n<p>Solved from 2 static stretches"));
    EXPECT_TRUE(has(html, row("Heading spread", "178.2 deg") + row("Fixes used", "RTK fixed/float only")));
    EXPECT_TRUE(has(html, row("Estimated arm (horizontal)", "0.281 +/- 0.004, 0.094 +/- 0.005 m")));
    // The 0.0316 m of the record, rounded to three decimals.
    EXPECT_TRUE(has(html, row("Implied error of the configured arm", "0.032 m")));
}

TEST(SessionQaReport, OutcomesWithoutAnAlignment) {
    SessionQaData d = aligned_session();
    // The result's own status is still Aligned here, so the outcome row follows the two flags and
    // not that status.
    d.georeferenced = false;
    d.georeference_approximate = true;
    d.georeference.rms_m = 2.5;
    // Zero stands for an unknown accuracy: both rows are left out instead of claiming 0.000 m.
    d.h_acc_p50_m = d.h_acc_p90_m = 0.0;
    d.lever_arm_status = 1;
    std::string html = report_of(d);
    EXPECT_TRUE(
        has(html, row("Georeference outcome", "Approximate (RMS 2.500 m) -- residual above survey policy")));
    EXPECT_FALSE(has(html, "Horizontal accuracy"));
    EXPECT_TRUE(has(html, "<table><tr><th>Carrier solution</th>"));
    // With status 1 the visual channel follows directly after "Fixes used", so no estimate is
    // shown that was not solved.
    EXPECT_TRUE(has(html, row("Fixes used", "RTK fixed/float only") + "<h2>Visual channel</h2>"));

    // With both flags off the status text gives the reason, and the residual of 2.5 m still in the
    // record is not shown as an outcome.
    d.georeference_approximate = false;
    d.georeference_status_text = "too few accepted fixes";
    html = report_of(d);
    EXPECT_TRUE(has(html, row("Georeference outcome", "Not georeferenced: too few accepted fixes") +
                              "<p class=\"absent\">Absent: no valid georeference for this session.</p>\n"));
}

TEST(SessionQaReport, EveryTextIsEscaped) {
    // Double quotes stay as they are, which suits text between tags but not attribute values. The
    // ampersand of a new "&lt;" must not be escaped again, or the page would show the entity
    // itself.
    EXPECT_EQ(html_escape("a<b>&\"c\""), "a&lt;b&gt;&amp;\"c\"");
    EXPECT_EQ(format_fixed(12.34, 1), "12.3");
    EXPECT_EQ(format_fixed(0.0, 3), "0.000");
    std::ostringstream out;
    // The row writer escapes label and value itself, so callers pass plain text; text escaped
    // beforehand would be escaped twice.
    write_metric_row(out, "x<y", "a&b");
    EXPECT_EQ(out.str(), row("x&lt;y", "a&amp;b"));

    SessionQaData d = aligned_session();
    d.lever_arm_message = "<script>alert(1)</script> & more";
    // The status text appears only for a session without a georeference, so the flag has to be off
    // for the markup below to reach the page.
    d.georeferenced = false;
    d.georeference_status_text = "<img src=x>";
    const std::string html = report_of(d);
    EXPECT_FALSE(has(html, "<script>"));
    EXPECT_FALSE(has(html, "<img"));
    EXPECT_TRUE(has(html, "<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; more</p>"));
}

TEST(SessionQaReport, UnwritablePathLeavesNothing) {
    test_support::ScratchFolder folder;
    // The writer does not create a missing parent folder; it returns false and leaves nothing
    // behind.
    EXPECT_FALSE(write_session_qa_report(folder.path() / "missing" / "qa.html", SessionQaData{}));
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    // A second report replaces the first whole, with no temporary file left beside it.
    ASSERT_TRUE(write_session_qa_report(folder.path() / "qa.html", aligned_session()));
    // The second record has no lever-arm section, so finding one below would mean that part of the
    // first report survived.
    ASSERT_TRUE(write_session_qa_report(folder.path() / "qa.html", SessionQaData{}));
    // Counts the directory entries, so a leftover temporary file would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);
    EXPECT_FALSE(has(read_text(folder.path() / "qa.html"), "Lever-arm"));
}

// The report as a browser renders it: headless Chromium loads it without a console message,
// every section heading is in the rendered document, and a screenshot is kept for a person.
struct BrowserCase {
    // Becomes part of the screenshot's file name and, with dashes replaced, of the test's name, so
    // it must be unique among the cases.
    const char* name;
    SessionQaData data;
    // Section titles that must be present; further sections on the page do not fail the test, and
    // order is not checked.
    std::vector<std::string> headings;
};

class SessionQaReportInBrowser : public testing::TestWithParam<BrowserCase> {};

TEST_P(SessionQaReportInBrowser, RendersEverySectionWithoutConsoleMessages) {
    test_support::ScratchFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const auto report = folder.path() / "qa-report.html";
    ASSERT_TRUE(write_session_qa_report(report, GetParam().data));
    // Set by the build and outside the scratch folder, so that the screenshots remain after the
    // test.
    const std::filesystem::path artefacts = ZAVRIN_REPORT_ARTEFACT_DIR;
    std::filesystem::create_directories(artefacts);
    const auto screenshot = artefacts / (std::string("qa-report-") + GetParam().name + ".png");
    // Without this a picture from an earlier run could pass the checks below although the browser
    // wrote none.
    std::filesystem::remove(screenshot);

    // The command is used as a prefix with options appended directly. The profile lies in the
    // scratch folder, apart from the user's own.
    const std::string browser = test_support::headless_chromium(folder.path() / "profile");
    const auto log = folder.path() / "console.txt";
    // The rendered document comes on standard output and the browser's messages go to the log, so
    // neither mixes with the other.
    const auto dom =
        test::run_command(browser + "--dump-dom " + test::shell_quote("file://" + report.string()) + " 2>" +
                          test::shell_quote(log.string()));
    // Must stop the test here, since the heading checks below dereference the result.
    ASSERT_TRUE(dom) << "chromium did not run (Debian package chromium)";
    EXPECT_FALSE(has(read_text(log), "CONSOLE")) << read_text(log);
    for (const std::string& heading : GetParam().headings) {
        EXPECT_TRUE(has(*dom, "<h2>" + heading + "</h2>")) << heading;
    }
    EXPECT_TRUE(has(*dom, "<h1>Obrelle Capture session QA report</h1>"));

    // A second run of the browser, as the first one only printed the document.
    ASSERT_TRUE(test::run_command(
        browser + "--window-size=900,1700 --screenshot=" + test::shell_quote(screenshot.string()) + " " +
        test::shell_quote("file://" + report.string()) + " 2>/dev/null"));
    const std::string png = read_text(screenshot);
    // A tiny file would mean a blank or failed picture. The assertion also guards the next line,
    // because substr throws when its start lies beyond the end.
    ASSERT_GT(png.size(), 10000u);
    // A PNG file starts with the byte 0x89 followed by these three letters, so the comparison
    // skips the first byte.
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

// "Visual channel" must stay last, because with_lever_arm inserts before the final entry.
const std::vector<std::string> kSections{
    "Trajectory", "Loop closure",  "Degenerate geometry", "Ground-truth-free map quality",
    "GNSS",       "Visual channel"};

std::vector<std::string> with_lever_arm() {
    std::vector<std::string> headings = kSections;
    // Gives "GNSS", "Lever-arm check", "Visual channel", the order in which the report writes
    // them.
    headings.insert(headings.end() - 1, "Lever-arm check");
    return headings;
}

// A session without GNSS. Its "GNSS" heading is still expected, since the report keeps that
// section and says that the stream is absent.
SessionQaData local_only_session() {
    SessionQaData d;
    d.length_m = 312.4;
    d.duration_s = 241.0;
    d.keyframes = 96;
    d.revisits_found = 2;
    d.loops_verified = 1;
    d.revisits_rejected = 1;
    return d;
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionQaReportInBrowser,
                         testing::Values(BrowserCase{"aligned", aligned_session(), with_lever_arm()},
                                         BrowserCase{"local-only", local_only_session(), kSections}),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names, so "local-only" becomes "local_only".
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

}  // namespace
}  // namespace zavrin::desktop
