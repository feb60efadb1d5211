#include "capture/gnss_readout_texts.hpp"
#include "domain/gnss_fix_texts.hpp"
#include "platform/host_clock.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace zavrin::capture {
namespace {

GnssReceiverReadout streaming_receiver() {
    GnssReceiverReadout r;
    r.link_state = 4;
    r.port_name = "/dev/ttyACM0";
    return r;
}

gnss::GnssFix good_fix() {
    gnss::GnssFix fix;
    fix.fix_type = 3;
    fix.carrier_solution = 2;
    fix.fix_ok = true;
    fix.accuracy_valid = true;
    fix.horizontal_accuracy_m = 0.02;
    fix.vertical_accuracy_m = 0.03;
    fix.pdop = 1.25;
    fix.satellites = 17;
    fix.latitude_deg = 48.123456789;
    fix.longitude_deg = 11.5;
    fix.height_m = 512.25;
    fix.height_msl_m = 465.5;
    return fix;
}

gnss::Transform4 translated(double x, double y, double z) {
    gnss::Transform4 m = gnss::identity_transform();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

// A streaming receiver whose raw observations stopped after these, the last at `kRawStoppedNs`.
constexpr std::uint64_t kRawStoppedNs = 1'767'261'787'000'000'000;
GnssReceiverReadout receiver_without_raw_observations() {
    GnssReceiverReadout r = streaming_receiver();
    r.counters.ubx_messages = 90;
    r.counters.rawx_messages = 40;
    r.counters.sfrbx_messages = 12;
    r.counters.raw_missing_since_ns = kRawStoppedNs;
    return r;
}
const std::string kRawStoppedAt = platform::local_clock_text(kRawStoppedNs);

struct TextCase {
    const char* name;
    std::function<std::string()> text;
    std::string expected;
};

class GnssReadoutTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(GnssReadoutTexts, ReadAsTheOperatorSeesThem) {
    EXPECT_EQ(GetParam().text(), GetParam().expected);
}

const gnss::FixPolicy kPolicy{};

INSTANTIATE_TEST_SUITE_P(
    Cases, GnssReadoutTexts,
    ::testing::Values(
        // Placeholders with GNSS off and no receiver.
        TextCase{"PhaseOff", [] { return gnss_phase_label(false, std::nullopt); }, "Off"},
        TextCase{"PhaseInvalidSettings", [] { return gnss_phase_label(true, std::nullopt); },
                 "Not configured"},
        TextCase{"StatusOff", [] { return gnss_status_text(false, std::nullopt, std::nullopt, kPolicy, {}); },
                 "GNSS is off. The map is in its own local frame, with no datum."},
        TextCase{"LinkWithoutReceiver", [] { return gnss_link_text(std::nullopt); }, "—"},
        TextCase{"BaselineWithoutReceiver", [] { return gnss_baseline_text(std::nullopt); }, "-"},
        TextCase{"StandaloneCorrectionsWithoutReceiver",
                 [] { return gnss_corrections_detail(std::nullopt, "standalone"); },
                 gnss::kStandaloneStatusText},
        TextCase{"NtripCorrectionsWithoutReceiver",
                 [] { return gnss_corrections_detail(std::nullopt, "ntrip"); }, ""},
        TextCase{"SerialCorrectionsWithoutReceiver",
                 [] { return gnss_corrections_detail(std::nullopt, "serial"); }, ""},
        TextCase{"StatusOnWithoutReceiver",
                 [] { return gnss_status_text(true, std::nullopt, std::nullopt, kPolicy, {}); },
                 "Receiver not started: the settings above are not complete. It starts once they are."},
        TextCase{"UnknownLinkState", [] { return gnss_link_state_name(9); }, "Unknown"},
        // The receiver link.
        TextCase{"SearchingWithoutError",
                 [] {
                     GnssReceiverReadout r;
                     r.link_state = 1;
                     return gnss_status_text(true, r, std::nullopt, kPolicy, {});
                 },
                 "GNSS link: Searching"},
        TextCase{"FailedShowsTheDriversError",
                 [] {
                     GnssReceiverReadout r;
                     r.link_state = 5;
                     r.last_error = "No u-blox receiver answered on any serial port.";
                     return gnss_status_text(true, r, std::nullopt, kPolicy, {});
                 },
                 "No u-blox receiver answered on any serial port."},
        TextCase{"StreamingNoFix",
                 [] { return gnss_status_text(true, streaming_receiver(), std::nullopt, kPolicy, {}); },
                 "Receiver streaming, no position fix yet — check the antenna sky view."},
        TextCase{"KilobytesOfLink",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.counters.ubx_messages = 12;
                     r.counters.nmea_sentences = 3;
                     r.counters.bytes_read = 1536;
                     r.counters.bad_checksums = 1;
                     return gnss_link_text(r);
                 },
                 "12 ubx · 3 nmea · 1.5 kB · 1 bad checksums"},
        TextCase{"DeviceFriendlyNameHoldsPort",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.port_description = "u-blox GNSS receiver (/dev/ttyACM0)";
                     return gnss_device_label(r);
                 },
                 "u-blox GNSS receiver (/dev/ttyACM0)"},
        TextCase{"DeviceFriendlyNameAndPort",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.port_description = "usb-u-blox_AG_GNSS";
                     return gnss_device_label(r);
                 },
                 "usb-u-blox_AG_GNSS · /dev/ttyACM0"},
        TextCase{"ConfigAcknowledgedWithRate",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.counters.configuration_accepted = 1;
                     gnss::GnssSettings s;
                     s.setMeasurementRate = true;
                     s.rateHz = 10;
                     return gnss_config_text(r, s);
                 },
                 "acknowledged (RAM layer, 10 Hz)"},
        TextCase{"RawObservablesMissing",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.counters.ubx_messages = 5;
                     return gnss_raw_observations_text(r);
                 },
                 "No raw observables (RXM-RAWX) arriving: this session cannot be PPP-verified afterwards"},
        TextCase{"RawObservablesStopped",
                 [] { return gnss_raw_observations_text(receiver_without_raw_observations()); },
                 "No raw observables (RXM-RAWX) since " + kRawStoppedAt +
                     ": 40 epochs, 12 nav subframes recorded before"},
        TextCase{"PhaseWhileRawObservablesStopped",
                 [] { return gnss_phase_label(true, receiver_without_raw_observations()); },
                 "No raw observations"},
        TextCase{"StatusWhileRawObservablesStopped",
                 [] {
                     return gnss_status_text(true, receiver_without_raw_observations(), good_fix(), kPolicy,
                                             {});
                 },
                 "No raw observables (RXM-RAWX) since " + kRawStoppedAt +
                     " while the receiver is still heard: this stretch cannot be PPP-verified afterwards."},
        TextCase{"BaselineAccuracyIsTheRootSumOfSquares",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.baseline = ublox_f9p::GnssBaseline{};
                     r.baseline->baseline_valid = true;
                     r.baseline->length_m = 5.0;
                     r.baseline->north_m = 3.0;
                     r.baseline->east_m = 4.0;
                     r.baseline->north_accuracy_m = 0.003;
                     r.baseline->east_accuracy_m = 0.004;
                     return gnss_baseline_text(r);
                 },
                 "5.000 m to base (N 3.000, E 4.000, D 0.000), +/- 0.005 m"},
        // The correction link.
        TextCase{"AgeJustUnderAMinute",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.corrections = {true, true, "", 4, 0, 0, 1005, true, 59.96, true, true, ""};
                     return gnss_correction_age_text(r);
                 },
                 "corrections 60.0 s old"},
        TextCase{"AgeOfAMinuteIsStale",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.corrections = {true, true, "", 4, 0, 0, 1005, true, 60.0, true, true, ""};
                     return gnss_correction_age_text(r);
                 },
                 "corrections 1.0 min old - stale"},
        TextCase{"AgeNotMeasurable",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.corrections.expects_corrections = true;
                     return gnss_correction_age_text(r);
                 },
                 "age not measurable on this link"},
        TextCase{"MessagesWithoutBasePosition",
                 [] {
                     GnssReceiverReadout r = streaming_receiver();
                     r.corrections.expects_corrections = true;
                     r.corrections.messages = 40;
                     r.counters.correction_frames_written = 38;
                     return gnss_correction_messages_text(r);
                 },
                 "40 received, 38 written to the receiver - no base position (1005/1006) seen yet"},
        // The fix.
        TextCase{"StreamingWithoutFix", [] { return gnss_fix_label(std::nullopt, true); }, "NO FIX YET"},
        TextCase{"AccuracyNotReported",
                 [] {
                     gnss::GnssFix fix = good_fix();
                     fix.accuracy_valid = false;
                     return gnss::fix_accuracy_text(fix, gnss::kCaptureFixMetreDecimals);
                 },
                 "not reported by this stream"},
        TextCase{"Position", [] { return gnss::fix_position_text(good_fix()); }, "48.12345679, 11.50000000"},
        TextCase{"Height", [] { return gnss::fix_heights_text(good_fix(), gnss::kCaptureFixMetreDecimals); },
                 "512.250 m ellipsoid / 465.500 m MSL"},
        TextCase{"NoFixTypeHasNoPosition",
                 [] {
                     gnss::GnssFix fix = good_fix();
                     fix.fix_type = 0;
                     return gnss::fix_position_text(fix);
                 },
                 "—"},
        TextCase{"RefusedFix",
                 [] {
                     gnss::GnssFix fix = good_fix();
                     fix.satellites = 4;
                     return gnss_status_text(true, streaming_receiver(), fix, kPolicy, {});
                 },
                 "Fix refused by the quality policy: " +
                     gnss::fix_rejection_text(gnss::FixRejection::TooFewSatellites) +
                     ". Recorded, but withheld from the map."},
        TextCase{"PassingFixBeforeLidar",
                 [] { return gnss_status_text(true, streaming_receiver(), good_fix(), kPolicy, {}); },
                 "Fixes pass the policy; waiting for LiDAR data to place them on the session clock."},
        // Georeference and time.
        TextCase{"Heading",
                 [] {
                     gnss::GeoreferenceResult result;
                     result.status = gnss::AlignmentStatus::Aligned;
                     result.yaw_rad = 0.5;
                     return gnss_heading_text(result);
                 },
                 "28.65° map → ENU"},
        TextCase{"Residual",
                 [] {
                     gnss::GeoreferenceResult result;
                     result.inliers = 12;
                     result.rms_m = 0.0234;
                     result.max_residual_m = 0.061;
                     return gnss_residual_text(result);
                 },
                 "0.023 m RMS · 0.061 m worst · 12 fixes"},
        TextCase{"TimeFromArrival",
                 [] {
                     return gnss_time_sync_text({true, false, 0.0});
                 },
                 "arrival time (receiver has not resolved UTC) · no time pulse"},
        // The lever arm.
        TextCase{"LeverArmBelowNoise",
                 [] {
                     gnss::GnssSettings s;
                     s.leverArmZ = 0.3;
                     gnss::GnssFix fix = good_fix();
                     fix.horizontal_accuracy_m = 4.0;
                     return gnss_lever_arm_significance(s, gnss::identity_transform(), fix);
                 },
                 "Lever arm 0.300 m against a 4.00 m fix: 13x below the position noise, so it cannot change "
                 "anything measurable until the receiver reaches RTK. Entered now, it is right when that "
                 "happens."},
        TextCase{"LeverArmAtTenTimesMatters",
                 [] {
                     gnss::GnssSettings s;
                     s.leverArmZ = 0.3;
                     gnss::GnssFix fix = good_fix();
                     fix.horizontal_accuracy_m = 3.0;
                     return gnss_lever_arm_significance(s, gnss::identity_transform(), fix);
                 },
                 "Lever arm 0.300 m against a 3.00 m fix: large enough to matter."},
        TextCase{"LeverArmWithoutAccuracy",
                 [] {
                     gnss::GnssSettings s;
                     s.leverArmX = 0.1;
                     gnss::GnssFix fix = good_fix();
                     fix.accuracy_valid = false;
                     return gnss_lever_arm_significance(s, gnss::identity_transform(), fix);
                 },
                 "Lever arm 0.100 m. No accuracy from the receiver yet, so there is nothing to compare it "
                 "against."},
        TextCase{"LeverArmFromTheFrontWindow",
                 [] {
                     gnss::GnssSettings s;
                     s.leverArmReference = "lidar";
                     s.leverArmZ = 0.2;
                     return gnss_lever_arm_resolved_text(s, translated(0.01, 0.02, -0.03));
                 },
                 "Measured 0.0000, 0.0000, 0.2000 m from the front window; through this rig's LiDAR-to-IMU "
                 "transform (0.0100, 0.0200, -0.0300 m) that is 0.0100, 0.0200, 0.1700 m in the body frame, "
                 "which is what the map is georeferenced with."},
        TextCase{"LeverArmWarningWhileFixesAreUsed",
                 [] {
                     gnss::GnssSettings s;
                     s.enabled = true;
                     return gnss_lever_arm_warning(s, 3).substr(0, 40);
                 },
                 "Antenna lever arm is 0,0,0 while GNSS fi"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GnssReadout, DegradedNeedsAStreamingReceiverAndARefusedFix) {
    gnss::GnssFix no_fix;  // fix type 0: refused by the policy, but not a position fix
    EXPECT_TRUE(gnss_degraded(true, no_fix, kPolicy));
    EXPECT_FALSE(gnss::has_position(no_fix));
    EXPECT_EQ(gnss_reject_reason(no_fix, kPolicy), gnss::fix_rejection_text(gnss::FixRejection::NoFix));
    EXPECT_FALSE(gnss_degraded(false, no_fix, kPolicy));
    EXPECT_FALSE(gnss_degraded(true, std::nullopt, kPolicy));
    EXPECT_FALSE(gnss_degraded(true, good_fix(), kPolicy));
    EXPECT_EQ(gnss_reject_reason(good_fix(), kPolicy), "");
}

struct CasterEdit {
    const char* name;
    const char* held;
    const char* typed;
    const char* expected;  // nullptr: refused
};

class CasterAddressEdits : public ::testing::TestWithParam<CasterEdit> {};

TEST_P(CasterAddressEdits, KeepOrReplaceTheHeldFields) {
    const CasterEdit& c = GetParam();
    const auto edited = edit_caster_address(ntrip_config_from_caster_text(c.held), c.typed);
    if (c.expected == nullptr) {
        EXPECT_FALSE(edited.has_value());
        return;
    }
    ASSERT_TRUE(edited.has_value());
    EXPECT_EQ(gnss::ntrip_config_text(*edited), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CasterAddressEdits,
    ::testing::Values(CasterEdit{"AllFieldsAtOnce", "", "ntrip://ann:pw@caster.example:2102/MP1",
                                 "ann:pw@caster.example:2102/MP1"},
                      CasterEdit{"SameHostKeepsMountpointAndLogin", "ann:pw@caster.example/MP1",
                                 "caster.example", "ann:pw@caster.example/MP1"},
                      CasterEdit{"UserWithoutPasswordClearsIt", "ann:pw@caster.example/MP1",
                                 "bob@caster.example", "bob@caster.example/MP1"},
                      // A login typed for one caster never follows the operator to another.
                      CasterEdit{"OtherHostDropsTheLogin", "ann:pw@caster.example/MP1", "other.example:2101",
                                 "other.example/MP1"},
                      CasterEdit{"UnreadablePortIsRefused", "ann:pw@caster.example/MP1",
                                 "caster.example:99999", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CasterAddress, EventsNeverShowTheLogin) {
    EXPECT_EQ(caster_address_text("ann:secret@caster.example:2102/MP1"), "caster.example:2102/MP1");
    EXPECT_EQ(caster_address_text("caster.example"), "(caster address not readable)");
    EXPECT_EQ(without_login("ntrip://ann:secret@caster.example:abc"), "ntrip://caster.example:abc");
    EXPECT_EQ(without_login("caster.example:abc"), "caster.example:abc");
}

}  // namespace
}  // namespace zavrin::capture
