/*
 * Renders the collected session figures as one HTML page with its style inline and writes it to
 * disk. write_session_qa_report has report_text build the whole page in memory, section by section
 * in a fixed order, and only then opens the file. The section writers append to one shared stream,
 * mostly through write_metric_row and write_absent, which do the escaping, so callers hand them
 * plain text. Missing data mostly shows as an "Absent" sentence, while the lever-arm and
 * raw-observation parts are simply left out.
 */
#include "deliverables/session_qa_report.hpp"

#include "platform/staged_file.hpp"

#include <array>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string_view>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr const char* kApplicationName = "Obrelle Capture";

// The position is the key: fix_type_epochs[3] is printed beside "3D fix", so a reordered entry
// would mislabel the counts without a compile error.
constexpr std::array<const char*, 6> kFixTypeNames{"No fix", "Dead reckoning",        "2D fix",
                                                   "3D fix", "GNSS + dead reckoning", "Time only"};
// Matched by position in the same way, so carrier_epochs[2] is the "Fixed (RTK)" row.
constexpr std::array<const char*, 3> kCarrierNames{"None", "Float (RTK)", "Fixed (RTK)"};

// Leaves the body and section elements open; report_text closes them after the last section. The
// style classes are the ones that write_metric_row and write_absent name, so a rename has to be
// made in both places.
void write_head(std::ostream& out) {
    out << "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<title>" << kApplicationName << " session QA report</title>\n<style>\n"
        << "body{font-family:system-ui,sans-serif;margin:2rem;color:#1a2233;background:#fafbfc;}\n"
        << "h1{font-size:1.4rem;} h2{font-size:1.1rem;margin-top:2rem;border-bottom:1px solid "
           "#ccc;padding-bottom:0.25rem;}\n"
        << "section{max-width:640px;}\n"
        << ".metric{display:flex;justify-content:space-between;padding:0.2rem 0;}\n"
        << ".label{color:#555;} .value{font-weight:600;}\n"
        << ".absent{color:#a33;font-style:italic;}\n"
        << "table{border-collapse:collapse;width:100%;} td,th{padding:0.2rem 0.5rem;text-align:right;}\n"
        << "th{text-align:left;color:#555;font-weight:600;}\n"
        << "</style>\n</head>\n<body>\n<section>\n"
        << "<h1>" << kApplicationName << " session QA report</h1>\n";
}

// Also carries warnings, such as the drift and data-loss sentences, in the same style as the
// notices about absent data.
void write_absent(std::ostream& out, std::string_view text) {
    out << "<p class=\"absent\">" << html_escape(text) << "</p>\n";
}

// N is deduced from both arrays, so a name list and a count array of different lengths do not
// compile. Rows with a count of zero are printed too.
template <std::size_t N>
void write_count_table(std::ostream& out, const char* heading, const std::array<const char*, N>& names,
                       const std::array<std::uint64_t, N>& counts) {
    out << "<table><tr><th>" << html_escape(heading) << "</th><th>Epochs</th></tr>\n";
    for (std::size_t i = 0; i < N; ++i) {
        out << "<tr><td>" << html_escape(names[i]) << "</td><td>" << counts[i] << "</td></tr>\n";
    }
    out << "</table>\n";
}

void write_georeference(std::ostream& out, const SessionQaData& d) {
    const std::string rms = format_fixed(d.georeference.rms_m, 3);
    const std::string used = std::to_string(d.georeference.inliers);
    // The order of the tests matters: an aligned session can also carry georeference_approximate
    // from the worker's result, and it must still read as georeferenced. The RMS here is then the
    // alignment's, while in the approximate branch it is the worker's.
    if (d.georeferenced) {
        write_metric_row(out, "Georeference outcome",
                         "Georeferenced (RMS " + rms + " m, " + used + " fixes)");
        write_metric_row(out, "Georeference RMS residual (fit, not held-out)", rms + " m");
        write_metric_row(out, "Georeference max residual",
                         format_fixed(d.georeference.max_residual_m, 3) + " m");
        write_metric_row(out, "Correspondences used", used);
    } else if (!d.georeference_approximate) {
        write_metric_row(out, "Georeference outcome", "Not georeferenced: " + d.georeference_status_text);
        write_absent(out, "Absent: no valid georeference for this session.");
    } else {
        write_metric_row(out, "Georeference outcome",
                         "Approximate (RMS " + rms + " m) -- residual above survey policy");
    }
}

void write_gnss(std::ostream& out, const SessionQaData& d) {
    out << "<h2>GNSS</h2>\n";
    // The georeference outcome is written at the end of this function, so it appears only for
    // sessions with fixes.
    if (!d.gnss_present) {
        write_absent(out, "Absent: no GNSS stream in this session.");
        return;
    }
    write_metric_row(out, "Fixes seen", std::to_string(d.fixes_seen));
    write_metric_row(out, "Fixes accepted", std::to_string(d.fixes_accepted));
    write_metric_row(out, "Fixes unmatched (no pose covered them)", std::to_string(d.fixes_unmatched));
    // accuracy_percentiles gives (0, 0) for no values, so two zeros mean that no accuracy is
    // known, and both rows are dropped rather than claiming 0.000 m.
    if (d.h_acc_p50_m > 0.0 || d.h_acc_p90_m > 0.0) {
        write_metric_row(out, "Horizontal accuracy p50", format_fixed(d.h_acc_p50_m, 3) + " m");
        write_metric_row(out, "Horizontal accuracy p90", format_fixed(d.h_acc_p90_m, 3) + " m");
    }
    write_count_table(out, "Fix type", kFixTypeNames, d.fix_type_epochs);
    write_count_table(out, "Carrier solution", kCarrierNames, d.carrier_epochs);
    write_georeference(out, d);
}

void write_lever_arm(std::ostream& out, const SessionQaData& d) {
    // The collector sets this flag only for an aligned session with a fix track whose check was
    // not NotSolved; otherwise even the heading is left out.
    if (!d.lever_arm_present) return;
    out << "<h2>Lever-arm check</h2>\n<p>" << html_escape(d.lever_arm_message) << "</p>\n";
    write_metric_row(out, "Static stretches", std::to_string(d.static_stretches.size()));
    write_metric_row(out, "Heading spread", format_fixed(d.heading_spread_deg, 1) + " deg");
    write_metric_row(out, "Fixes used", d.rtk_only ? "RTK fixed/float only" : "all accepted fixes");
    // Any other status ends with the message and the three rows above. The number is
    // LeverArmCheckStatus as cast by collect_session_qa, so renumbering that enum changes which
    // sessions show their arms.
    if (d.lever_arm_status != 2) return;
    const auto f3 = [](double v) { return format_fixed(v, 3); };
    write_metric_row(out, "Configured arm (horizontal)",
                     f3(d.configured_arm[0]) + ", " + f3(d.configured_arm[1]) + " m");
    write_metric_row(out, "Estimated arm (horizontal)",
                     f3(d.estimated_arm[0]) + " +/- " + f3(d.estimated_arm_sigma[0]) + ", " +
                         f3(d.estimated_arm[1]) + " +/- " + f3(d.estimated_arm_sigma[1]) + " m");
    // The estimate holds only x and y, so z can be shown from the configured arm alone.
    write_metric_row(out, "Configured z (vertical unobservable, kept)", f3(d.configured_arm[2]) + " m");
    write_metric_row(out, "Implied error of the configured arm", f3(d.implied_error_m) + " m");
}

std::string count_and_span(std::uint64_t datagrams, double seconds) {
    return std::to_string(datagrams) + " (" + recording::loss_seconds_text(seconds) + ")";
}

// What the file lacks of what the device sent while it recorded, by cause, as its capture stored it.
void write_recording_loss(std::ostream& out, const SessionQaData& d) {
    out << "<h2>Recording</h2>\n";
    // No value means that the file does not say, which differs from a stored loss of zero: that
    // one still prints its rows, with 0 in them.
    if (!d.recording_loss) {
        write_absent(out,
                     "Absent: this session file does not say whether it lacks datagrams the device sent.");
        return;
    }
    const recording::RecordingLoss& loss = *d.recording_loss;
    write_metric_row(out, "Datagrams the device sent that the file lacks",
                     count_and_span(loss.datagrams(), loss.seconds()));
    write_metric_row(out, "Never arrived (missing from the device's sequence)",
                     count_and_span(loss.never_arrived, loss.never_arrived_seconds));
    write_metric_row(out, "Dropped before the recorder (the driver's ring)",
                     count_and_span(loss.ring_dropped, loss.ring_dropped_seconds));
    write_metric_row(out, "Dropped by the recorder",
                     count_and_span(loss.recorder_dropped, loss.recorder_dropped_seconds));
    // Printed only when it is not zero, unlike the causes above, which show their zeros.
    if (loss.left_in_ring > 0) {
        write_metric_row(out, "Still in the driver's ring when the recording stopped (never recorded)",
                         count_and_span(loss.left_in_ring, loss.left_in_ring_seconds));
    }
    if (loss.datagrams() > 0) {
        write_absent(out, "The session file lacks " + recording::recording_loss_text(loss) +
                              ". The map, the trajectories and this report cover only what it holds.");
    }
}

// Adds up the lengths alone, without looking at where the stretches start: 1.5 s and 2 s give 3.5,
// and an empty list gives 0.
double total_seconds(const std::vector<recording::GapStretch>& stretches) {
    double seconds = 0.0;
    for (const recording::GapStretch& stretch : stretches) seconds += stretch.seconds;
    return seconds;
}

// How many stretches of a stream, then each one with where it began in the recording and how long
// it lasted.
void write_gap_stretches(std::ostream& out, std::string_view label, std::string_view heading,
                         const std::vector<recording::GapStretch>& stretches) {
    // Written for an empty list as well, so that the reader sees a stated zero; only the table
    // below is skipped.
    write_metric_row(out, label,
                     std::to_string(stretches.size()) + " (" +
                         recording::loss_seconds_text(total_seconds(stretches)) + ")");
    if (stretches.empty()) return;
    out << "<table><tr><th>" << html_escape(heading)
        << "</th><th>Starts in the recording</th><th>Length</th></tr>\n";
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        out << "<tr><td>" << (i + 1) << "</td><td>"
            << recording::loss_seconds_text(stretches[i].start_seconds) << "</td><td>"
            << recording::loss_seconds_text(stretches[i].seconds) << "</td></tr>\n";
    }
    out << "</table>\n";
}

// Only a session whose receiver's raw observations stopped says so: most sessions have no receiver.
void write_gnss_raw_gaps(std::ostream& out, const std::vector<recording::GapStretch>& stretches) {
    if (stretches.empty()) return;
    write_gap_stretches(out,
                        "Stretches without GNSS raw observations (RXM-RAWX, while the receiver was heard)",
                        "Without GNSS raw observations", stretches);
    write_absent(out, "The GNSS receiver sent no raw observations for " +
                          recording::loss_seconds_text(total_seconds(stretches)) +
                          " of the recording while its fixes went on: those stretches cannot be "
                          "PPP-verified afterwards, and the tight solve has no measurements there.");
}

// The stretches in which the LiDAR sent no data and those in which its IMU sent none while points
// flowed, as the capture stored them, and the GNSS receiver's stretches without raw observations.
void write_recording_gaps(std::ostream& out, const SessionQaData& d) {
    // One optional covers all three lists, so without it the raw-observation part is skipped too.
    // It is tested apart from recording_loss, since either can be present alone.
    if (!d.recording_gaps) {
        write_absent(
            out, "Absent: this session file does not say which stretches of it hold no LiDAR or IMU data.");
        return;
    }
    const recording::RecordingGaps& gaps = *d.recording_gaps;
    write_gap_stretches(out, "Stretches without LiDAR data (the device was lost)", "Without LiDAR data",
                        gaps.without_lidar);
    write_gap_stretches(out, "Stretches without IMU data (while points flowed)", "Without IMU data",
                        gaps.without_imu);
    // The two warnings follow both tables and differ in effect: without LiDAR data the map has no
    // coverage, while without IMU data the scans were still mapped, only less reliably.
    if (!gaps.without_lidar.empty()) {
        write_absent(out,
                     "The LiDAR sent no data for " +
                         recording::loss_seconds_text(total_seconds(gaps.without_lidar)) +
                         " of the recording: the map and the trajectories do not cover those stretches.");
    }
    if (!gaps.without_imu.empty()) {
        write_absent(out, "The IMU sent no data for " +
                              recording::loss_seconds_text(total_seconds(gaps.without_imu)) +
                              " of the recording while points flowed: the scans of those stretches were "
                              "mapped without it, so quick turns and jolts may smear the map there.");
    }
    write_gnss_raw_gaps(out, gaps.without_gnss_raw);
}

std::string report_text(const SessionQaData& d) {
    std::ostringstream out;
    // Some counts are streamed straight into the page, as in write_count_table. The classic locale
    // keeps 12345 from becoming 12,345 under a global locale that groups digits.
    out.imbue(std::locale::classic());
    write_head(out);
    // The limits on coverage come before the figures they qualify. Reading and mapping are tested
    // separately, so both sections can appear in one report.
    if (!d.session_not_read.empty()) {
        out << "<h2>Session reading</h2>\n";
        write_absent(out, "Read in part: " + d.session_not_read +
                              ". This report, the map and the trajectories cover only what was read.");
    }
    if (!d.session_not_mapped.empty()) {
        out << "<h2>Session mapping</h2>\n";
        write_absent(out, "Mapped in part: " + d.session_not_mapped +
                              ". This report, the map and the trajectories cover only what was mapped.");
    }
    write_recording_loss(out, d);
    write_recording_gaps(out, d);
    out << "<h2>Trajectory</h2>\n";
    write_metric_row(out, "Length", format_fixed(d.length_m, 1) + " m");
    write_metric_row(out, "Duration", format_fixed(d.duration_s, 1) + " s");
    write_metric_row(out, "Keyframes", std::to_string(d.keyframes));
    out << "<h2>Loop closure</h2>\n";
    write_metric_row(out, "Revisits found", std::to_string(d.revisits_found));
    write_metric_row(out, "Loops verified", std::to_string(d.loops_verified));
    write_metric_row(out, "Revisits rejected", std::to_string(d.revisits_rejected));
    out << "<h2>Degenerate geometry</h2>\n";
    write_metric_row(out, "Scans not mapped (geometry did not constrain position)",
                     std::to_string(d.scans_not_mapped));
    write_absent(out, "Per-stretch timestamp/position breakdown not yet tracked in this version.");
    out << "<h2>Odometry against the IMU</h2>\n";
    write_metric_row(out, "Scans moving while the IMU read still", std::to_string(d.scans_against_imu));
    // The largest speed has a meaning only if at least one scan was counted, so a count of zero
    // leaves the single row above.
    if (d.scans_against_imu > 0) {
        write_metric_row(out, "Largest speed off the IMU",
                         format_fixed(d.largest_speed_against_imu_mps, 1) + " m/s");
        write_absent(
            out,
            "The map drifted: the odometry moved while the IMU read the sensor as still, so the scans "
            "fitted copies of the map itself. The trajectory and the map of these stretches are not "
            "to be trusted.");
    }
    out << "<h2>Ground-truth-free map quality</h2>\n";
    // collect_session_qa leaves this flag false, as it leaves the loss, the gaps and the two
    // coverage texts unset. Whoever fills in these fields has to do so before the report is
    // written, or their sections show the absent notice or nothing.
    if (d.map_quality_present) {
        write_metric_row(out, "Revisit pairs", std::to_string(d.revisit_pairs));
        write_metric_row(out, "Revisit mean dz", format_fixed(d.revisit_mean_dz_m, 4) + " m");
        write_metric_row(out, "Revisit RMS dz", format_fixed(d.revisit_rms_dz_m, 4) + " m");
        write_metric_row(out, "Ground band thickness", format_fixed(d.ground_band_m, 4) + " m");
    } else {
        write_absent(out,
                     "Absent: too few revisit pairs or ground candidates in this session to measure either "
                     "metric.");
    }
    write_gnss(out, d);
    write_lever_arm(out, d);
    out << "<h2>Visual channel</h2>\n";
    write_absent(out,
                 "Absent: exposure-time trace and per-frame photometric residual need a live visual update "
                 "pipeline this build does not yet run end to end.");
    out << "</section>\n</body>\n</html>\n";
    return out.str();
}

}  // namespace

// Makes a single pass over the input, so the ampersand that begins a replacement is not escaped
// again. Calling it twice on the same text would show the entities to the reader, so text must
// arrive here unescaped. Other bytes are copied unchanged, which keeps UTF-8 sequences whole for
// the charset the page declares.
std::string html_escape(std::string_view text) {
    std::string escaped;
    // A lower bound only: each replacement is longer than the character it stands for, and the
    // string grows as needed.
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// Uses a stream of its own with the classic locale, so the decimal separator is a point whatever
// the global locale is. Fixed notation keeps trailing zeros: 2 with three decimals gives 2.000,
// and 12.34 with one gives 12.3.
std::string format_fixed(double value, int decimals) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << value;
    return out.str();
}

// Both views are read only during the call, so callers can pass strings concatenated on the spot.
void write_metric_row(std::ostream& out, std::string_view label, std::string_view value) {
    out << "<div class=\"metric\"><span class=\"label\">" << html_escape(label)
        << "</span><span class=\"value\">" << html_escape(value) << "</span></div>\n";
}

bool write_session_qa_report(const std::filesystem::path& path, const SessionQaData& data) {
    // The page is complete before the path is touched, so an exception while formatting leaves no
    // half-written report.
    const std::string text = report_text(data);
    platform::StagedFile file;
    // The order is open, append, commit, and the chain stops at the first failure, so commit is
    // not reached after a failed open or append. False does not tell which of the three steps
    // failed.
    return file.open(path) && file.append(text.data(), text.size()) && file.commit();
}

}  // namespace zavrin::desktop
