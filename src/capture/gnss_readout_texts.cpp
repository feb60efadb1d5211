/*
 * Turns the receiver read-out, the newest fix, the settings and the georeference results into the
 * words of the GNSS panel, and reads and edits the caster address. The functions keep no state and
 * work from their arguments, so the panel may ask for them in any order. A missing receiver or
 * value gives a dash, a hyphen, an empty string or a sentence of its own, depending on the row.
 * Where several conditions hold at once, the order of the checks decides which one the operator
 * reads.
 */
#include "capture/gnss_readout_texts.hpp"

#include "domain/gnss_fix_texts.hpp"
#include "georef/map_alignment.hpp"
#include "gnss/fix_acceptance.hpp"
#include "gnss/ntrip_config.hpp"
#include "platform/host_clock.hpp"
#include "platform/text_numbers.hpp"

#include <cmath>
#include <numbers>

namespace zavrin::capture {

namespace {

using platform::format_fixed;

constexpr const char* kDash = "—";
constexpr const char* kHyphen = "-";

// Identity entries are 0 or 1, so the scale is 1 and the tolerance is 1e-12 for every element: a
// translation of a nanometre already makes the transform a real one.
bool is_identity(const gnss::Transform4& m) {
    const gnss::Transform4 identity = gnss::identity_transform();
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (std::abs(m[i] - identity[i]) > 1e-12 * std::max(1.0, std::abs(identity[i]))) return false;
    }
    return true;
}

std::string xyz(const std::array<double, 3>& v, int decimals) {
    return format_fixed(v[0], decimals) + ", " + format_fixed(v[1], decimals) + ", " +
           format_fixed(v[2], decimals);
}

double length(const std::array<double, 3>& v) {
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

}  // namespace

// link_state is a plain byte, so it is compared with the enum's value cast the same way as
// GnssLink casts it.
bool GnssReceiverReadout::streaming() const {
    return link_state == static_cast<std::uint8_t>(ublox_f9p::ReceiverState::Streaming);
}

// A missing time left in the counters counts only while the link streams; once it searches again,
// the link state is what the operator needs to read.
std::uint64_t GnssReceiverReadout::raw_missing_since_ns() const {
    return streaming() ? counters.raw_missing_since_ns : 0;
}

// The numbers have to follow the order of ublox_f9p::ReceiverState, whose values are cast to this
// byte: a state inserted there shifts the names here. A value outside the list gives "Unknown"
// instead of failing.
std::string gnss_link_state_name(std::uint8_t state) {
    switch (state) {
    case 0:
        return "Idle";
    case 1:
        return "Searching";
    case 2:
        return "Opening";
    case 3:
        return "Configuring";
    case 4:
        return "Streaming";
    case 5:
        return "Failed";
    default:
        return "Unknown";
    }
}

// Missing raw data outranks the link state, which would read "Streaming" and hide the loss.
// Without a receiver, `enabled` tells settings that are not complete from GNSS switched off.
std::string gnss_phase_label(bool enabled, const OptionalReceiver& receiver) {
    if (receiver && receiver->raw_missing_since_ns() != 0) return "No raw observations";
    if (receiver) return gnss_link_state_name(receiver->link_state);
    return enabled ? "Not configured" : "Off";
}

// Some descriptions already name the port: "USB Serial (COM5)" on COM5 is shown as it is, while
// "GNSS receiver" on COM5 becomes "GNSS receiver · COM5".
std::string gnss_device_label(const OptionalReceiver& receiver) {
    if (!receiver || receiver->port_name.empty()) return {};
    const std::string& friendly = receiver->port_description;
    if (friendly.empty()) return receiver->port_name;
    if (friendly.find(receiver->port_name) != std::string::npos) return friendly;
    return friendly + " · " + receiver->port_name;
}

// A kB is 1024 bytes here, so 1536 bytes read as "1.5 kB".
std::string gnss_link_text(const OptionalReceiver& receiver) {
    if (!receiver) return kDash;
    const ublox_f9p::ReceiverCounters& c = receiver->counters;
    return std::to_string(c.ubx_messages) + " ubx · " + std::to_string(c.nmea_sentences) + " nmea · " +
           format_fixed(static_cast<double>(c.bytes_read) / 1024.0, 1) + " kB · " +
           std::to_string(c.bad_checksums) + " bad checksums";
}

// The checks go from not sent, to sent, to acknowledged, and the rate is named only when the
// settings ask for it to be set. Configuration in the RAM layer does not survive a loss of power.
std::string gnss_config_text(const OptionalReceiver& receiver, const gnss::GnssSettings& settings) {
    if (!receiver) return kDash;
    if (!settings.configureReceiver) return "not sent — using the receiver's own output";
    if (receiver->counters.configuration_accepted == 0) return "sent, no acknowledgement yet";
    if (settings.setMeasurementRate) {
        return "acknowledged (RAM layer, " + std::to_string(settings.rateHz) + " Hz)";
    }
    return "acknowledged (RAM layer, receiver's own rate kept)";
}

// Raw observations are UBX messages, so before the first UBX message there is nothing to judge and
// the row stays a hyphen. A stop that is going on comes before the total, which would otherwise
// still read as a good recording; the last sentence is for a receiver that sends UBX but has sent
// no RXM-RAWX.
std::string gnss_raw_observations_text(const OptionalReceiver& receiver) {
    if (!receiver || receiver->counters.ubx_messages == 0) return kHyphen;
    const ublox_f9p::ReceiverCounters& c = receiver->counters;
    if (const std::uint64_t since = receiver->raw_missing_since_ns(); since != 0) {
        return "No raw observables (RXM-RAWX) since " + platform::local_clock_text(since) + ": " +
               std::to_string(c.rawx_messages) + " epochs, " + std::to_string(c.sfrbx_messages) +
               " nav subframes recorded before";
    }
    if (c.rawx_messages > 0) {
        return "Raw observables recorded: " + std::to_string(c.rawx_messages) + " epochs, " +
               std::to_string(c.sfrbx_messages) + " nav subframes (PPP-ready)";
    }
    return "No raw observables (RXM-RAWX) arriving: this session cannot be PPP-verified afterwards";
}

// Empty means nothing is missing, and gnss_status_text() relies on that. The sentence has no full
// stop because that caller adds one.
std::string gnss_raw_missing_sentence(const OptionalReceiver& receiver) {
    if (!receiver || receiver->raw_missing_since_ns() == 0) return {};
    return "No raw observables (RXM-RAWX) since " +
           platform::local_clock_text(receiver->raw_missing_since_ns()) +
           " while the receiver is still heard: this stretch cannot be PPP-verified afterwards";
}

std::string gnss_baseline_text(const OptionalReceiver& receiver) {
    if (!receiver || !receiver->baseline) return kHyphen;
    const ublox_f9p::GnssBaseline& b = *receiver->baseline;
    if (!b.baseline_valid) return "receiver reports the baseline as not valid";
    // The three axis accuracies are combined as a root of squares: 0.003, 0.004 and 0.012 m give
    // 0.013 m.
    const double accuracy =
        std::sqrt(b.north_accuracy_m * b.north_accuracy_m + b.east_accuracy_m * b.east_accuracy_m +
                  b.down_accuracy_m * b.down_accuracy_m);
    return format_fixed(b.length_m, 3) + " m to base (N " + format_fixed(b.north_m, 3) + ", E " +
           format_fixed(b.east_m, 3) + ", D " + format_fixed(b.down_m, 3) + "), +/- " +
           format_fixed(accuracy, 3) + " m";
}

// Without a receiver there is no correction status to quote, so only the standalone choice has a
// text; other sources give an empty string.
std::string gnss_corrections_detail(const OptionalReceiver& receiver, const std::string& correction_source) {
    if (receiver) return receiver->corrections.text;
    return correction_source == "standalone" ? gnss::kStandaloneStatusText : std::string();
}

// An age is given only when a message has come and the link can measure it: 12.5 s reads "12.5 s
// old", and from 60 s on it is in minutes and called stale, so 90 s reads "1.5 min old - stale". A
// link that cannot measure age says so even after messages have arrived.
std::string gnss_correction_age_text(const OptionalReceiver& receiver) {
    if (!receiver) return kHyphen;
    const gnss::CorrectionStatus& s = receiver->corrections;
    if (!s.expects_corrections) return "standalone - no corrections expected";
    if (s.has_message && s.age_measurable) {
        if (s.last_message_age_s < 60.0)
            return "corrections " + format_fixed(s.last_message_age_s, 1) + " s old";
        return "corrections " + format_fixed(s.last_message_age_s / 60.0, 1) + " min old - stale";
    }
    if (s.age_measurable) {
        return s.connected ? "no usable RTCM 3 corrections received yet" : "no corrections received";
    }
    return "age not measurable on this link";
}

// The received count comes from the correction link and the written count from the receiver's
// counters. GnssLink::readout() reads the first live and the second as of the last step, so
// received may run slightly ahead of written.
std::string gnss_correction_messages_text(const OptionalReceiver& receiver) {
    if (!receiver || !receiver->corrections.expects_corrections || receiver->corrections.messages == 0) {
        return kHyphen;
    }
    const gnss::CorrectionStatus& s = receiver->corrections;
    const ublox_f9p::ReceiverCounters& c = receiver->counters;
    std::string text = std::to_string(s.messages) + " received, " +
                       std::to_string(c.correction_frames_written) + " written to the receiver";
    if (c.correction_write_failures > 0) {
        text += ", " + std::to_string(c.correction_write_failures) + " could not be written";
    }
    if (s.corrupt_frames > 0) text += ", " + std::to_string(s.corrupt_frames) + " corrupt";
    // RTCM messages 1005 and 1006 carry the position of the reference station, without which the
    // receiver cannot compute an RTK position.
    if (!s.base_position_seen) text += " - no base position (1005/1006) seen yet";
    return text;
}

// No fix at all is not degraded: this is true only for a fix that is present, from a streaming
// receiver, and refused by the policy.
bool gnss_degraded(bool streaming, const std::optional<gnss::GnssFix>& fix, const gnss::FixPolicy& policy) {
    return streaming && fix.has_value() && gnss::check_fix(*fix, policy) != gnss::FixRejection::Accepted;
}

// An empty string means either no fix or an accepted one, so it does not by itself show that a fix
// passed.
std::string gnss_reject_reason(const std::optional<gnss::GnssFix>& fix, const gnss::FixPolicy& policy) {
    if (!fix) return {};
    const gnss::FixRejection rejection = gnss::check_fix(*fix, policy);
    return rejection == gnss::FixRejection::Accepted ? std::string() : gnss::fix_rejection_text(rejection);
}

std::string gnss_fix_label(const std::optional<gnss::GnssFix>& fix, bool streaming) {
    if (fix) return gnss::fix_quality_label(*fix);
    return streaming ? "NO FIX YET" : kDash;
}

// Written as a negated comparison so that a NaN is shown as a dash too, along with zero and
// negative values.
std::string gnss_pdop_text(const std::optional<gnss::GnssFix>& fix) {
    if (!fix || !(fix->pdop > 0.0)) return kDash;
    return format_fixed(fix->pdop, 2);
}

// The first condition that holds gives the sentence: GNSS off, no receiver, link not streaming,
// fix refused, raw data missing, fixes in use, no position yet. A new condition has to be placed
// by how much it matters to the operator, since it hides those after it.
std::string gnss_status_text(bool enabled, const OptionalReceiver& receiver,
                             const std::optional<gnss::GnssFix>& fix, const gnss::FixPolicy& policy,
                             const gnss::GeoreferenceStatus& georeference) {
    if (!enabled) return "GNSS is off. The map is in its own local frame, with no datum.";
    if (!receiver)
        return "Receiver not started: the settings above are not complete. It starts once they are.";
    if (receiver && !receiver->streaming()) {
        // The receiver's own error says more than the name of the link state, so it goes first.
        if (!receiver->last_error.empty()) return receiver->last_error;
        return "GNSS link: " + gnss_phase_label(enabled, receiver);
    }
    if (gnss::has_position(fix)) {
        const gnss::FixRejection rejection = gnss::check_fix(*fix, policy);
        if (rejection != gnss::FixRejection::Accepted) {
            return "Fix refused by the quality policy: " + gnss::fix_rejection_text(rejection) +
                   ". Recorded, but withheld from the map.";
        }
    }
    // Fixes that go on say nothing of the raw data the session records beside them.
    if (const std::string missing = gnss_raw_missing_sentence(receiver); !missing.empty()) {
        return missing + ".";
    }
    // A refused fix has returned above, so a position that gets here has passed the policy. A
    // count of 0 received fixes means that the georeference has not taken one in yet.
    if (gnss::has_position(fix)) {
        if (georeference.fixes_received > 0) return gnss::georeference_progress_text(georeference);
        return "Fixes pass the policy; waiting for LiDAR data to place them on the session clock.";
    }
    return "Receiver streaming, no position fix yet — check the antenna sky view.";
}

// The yaw is shown only for a finished alignment; an angle of pi/2 reads "90.00° map → ENU".
std::string gnss_heading_text(const gnss::GeoreferenceResult& result) {
    if (result.status != gnss::AlignmentStatus::Aligned) return kDash;
    return format_fixed(result.yaw_rad * 180.0 / std::numbers::pi, 2) + "° map → ENU";
}

std::string gnss_origin_text(const gnss::GeoreferenceStatus& georeference) {
    if (!georeference.origin_set) return "not set";
    // Eight decimals of a degree are about a millimetre on the ground, in keeping with the three
    // decimals of the height in metres.
    return format_fixed(georeference.origin_latitude_deg, 8) + ", " +
           format_fixed(georeference.origin_longitude_deg, 8) + ", " +
           format_fixed(georeference.origin_height_m, 3) + " m";
}

// With no inliers there is no residual to speak of, and a 0.000 m RMS would look like a perfect
// match.
std::string gnss_residual_text(const gnss::GeoreferenceResult& result) {
    if (result.inliers == 0) return kDash;
    return format_fixed(result.rms_m, 3) + " m RMS · " + format_fixed(result.max_residual_m, 3) +
           " m worst · " + std::to_string(result.inliers) + " fixes";
}

// synchronised is tested first, as utc_resolved only chooses between the two ways of placing a fix
// in time.
std::string gnss_time_sync_text(const GnssTimeSync& sync) {
    if (!sync.synchronised) return kDash;
    if (sync.utc_resolved) {
        return "receiver UTC, min-latency filtered · jitter " + format_fixed(sync.jitter_ms, 1) +
               " ms · no time pulse";
    }
    return "arrival time (receiver has not resolved UTC) · no time pulse";
}

std::string gnss_lever_arm_text(const gnss::GnssSettings& settings) {
    return xyz({settings.leverArmX, settings.leverArmY, settings.leverArmZ}, 3) + " m (x fwd, y left, z up)";
}

// Shows the operator which arm is really used: the body-frame value comes from
// gnss::lever_arm_in_body_frame() and not from a calculation here. A reference other than "lidar"
// is reported as given; the identity case gets its own text because measured and used values would
// otherwise be two equal triples.
std::string gnss_lever_arm_resolved_text(const gnss::GnssSettings& settings,
                                         const gnss::Transform4& imu_from_lidar) {
    const std::array<double, 3> body = gnss::lever_arm_in_body_frame(settings, imu_from_lidar);
    if (settings.leverArmReference != "lidar") {
        return "Used as given: " + xyz(body, 4) + " m in the body frame.";
    }
    if (is_identity(imu_from_lidar)) {
        return "Used as " + xyz(body, 4) +
               " m. This rig's LiDAR-to-IMU transform is the identity, so a measurement from the front "
               "window "
               "is already in the body frame — the same frame the camera extrinsic is placed in.";
    }
    // Column-major: the translation is the last column.
    const std::array<double, 3> translation{imu_from_lidar[12], imu_from_lidar[13], imu_from_lidar[14]};
    return "Measured " + xyz({settings.leverArmX, settings.leverArmY, settings.leverArmZ}, 4) +
           " m from the front window; through this rig's LiDAR-to-IMU transform (" + xyz(translation, 4) +
           " m) that is " + xyz(body, 4) +
           " m in the body frame, which is what the map is georeferenced with.";
}

// Waits for the first accepted fix, because a zero arm does no harm while no fix is used. The
// comparison with 0.0 is exact, so 0.001 m on a single axis is taken as a measured arm and ends
// the warning.
std::string gnss_lever_arm_warning(const gnss::GnssSettings& settings, std::uint64_t accepted_fixes) {
    const bool zero_arm = settings.leverArmX == 0.0 && settings.leverArmY == 0.0 && settings.leverArmZ == 0.0;
    if (!settings.enabled || !zero_arm || accepted_fixes == 0) return {};
    return "Antenna lever arm is 0,0,0 while GNSS fixes are being used. Unless the antenna really is at the "
           "sensor origin, every georeferenced coordinate carries a constant offset the size of the arm you "
           "have not entered. Measure it from the LiDAR origin (x forward, y left, z up).";
}

// Compares the arm with the fix's horizontal accuracy at a ratio of ten. An arm of 0.200 m against
// 3.00 m is over the 2.00 m limit and reads "15x below the position noise"; against 1.50 m it is
// "large enough to matter", as it is at exactly ten times. A zero arm gives no text, which also
// keeps the ratio from dividing by zero.
std::string gnss_lever_arm_significance(const gnss::GnssSettings& settings,
                                        const gnss::Transform4& imu_from_lidar,
                                        const std::optional<gnss::GnssFix>& fix) {
    const double arm = length(gnss::lever_arm_in_body_frame(settings, imu_from_lidar));
    if (!(arm > 0.0)) return {};
    if (fix && fix->accuracy_valid) {
        const double accuracy = fix->horizontal_accuracy_m;
        // An accuracy marked valid but zero, negative or NaN gives no text, since no comparison
        // with it would mean anything.
        if (!(accuracy > 0.0)) return {};
        if (accuracy > 10.0 * arm) {
            return "Lever arm " + format_fixed(arm, 3) + " m against a " + format_fixed(accuracy, 2) +
                   " m fix: " + format_fixed(accuracy / arm, 0) +
                   "x below the position noise, so it cannot change anything measurable until the receiver "
                   "reaches RTK. Entered now, it is right when that happens.";
        }
        return "Lever arm " + format_fixed(arm, 3) + " m against a " + format_fixed(accuracy, 2) +
               " m fix: large enough to matter.";
    }
    return "Lever arm " + format_fixed(arm, 3) +
           " m. No accuracy from the receiver yet, so there is nothing to compare it against.";
}

// An address that cannot be read gives a default-constructed config instead of a failure, so a
// caller that must tell the two apart has to parse the text itself.
gnss::NtripConfig ntrip_config_from_caster_text(const std::string& held) {
    return gnss::parse_ntrip_url(held).value_or(gnss::NtripConfig{});
}

// Builds the address from host, port and mountpoint alone, leaving out user and password, because
// GnssLink puts it in operator events. Text that cannot be parsed is not echoed either, since it
// may hold a login.
std::string caster_address_text(const std::string& held) {
    const auto config = gnss::parse_ntrip_config(held);
    if (!config) return "(caster address not readable)";
    return config->host + ":" + std::to_string(config->port) + "/" + config->mountpoint;
}

// Lays what was typed over the held address, so fields that the edit does not touch keep their
// values. Unreadable text gives nullopt and leaves it to the caller to keep the held address.
std::optional<gnss::NtripConfig> edit_caster_address(const gnss::NtripConfig& held,
                                                     const std::string& typed) {
    const auto read = gnss::parse_ntrip_url(typed);
    if (!read) return std::nullopt;
    gnss::NtripConfig edited = held;
    // The held login belongs to one host and port. Typing a new mountpoint on the same caster
    // keeps it, while another host or port without a login clears it, so a password is not sent to
    // a caster it was not entered for.
    const bool other_caster = read->host != held.host || read->port != held.port;
    edited.host = read->host;
    edited.port = read->port;
    // An address typed without a mountpoint keeps the held one, even when the host changes.
    if (!read->mountpoint.empty()) edited.mountpoint = read->mountpoint;
    // User and password are replaced as a pair: a user typed without a password also clears the
    // old password.
    if (!read->user.empty()) {
        edited.user = read->user;
        edited.password = read->password;
    } else if (other_caster) {
        edited.user.clear();
        edited.password.clear();
    }
    return edited;
}

std::string without_login(const std::string& typed) {
    const std::size_t at = typed.rfind('@');
    if (at == std::string::npos) return typed;
    // Keep a scheme in front of the login so the operator still sees what was typed.
    const std::size_t scheme = typed.find("://");
    // The + 3 keeps the "://" itself. A "://" that comes after the '@' is no scheme in front of
    // the login, so no prefix is kept then.
    const std::string prefix = scheme != std::string::npos && scheme < at ? typed.substr(0, scheme + 3) : "";
    return prefix + typed.substr(at + 1);
}

}  // namespace zavrin::capture
