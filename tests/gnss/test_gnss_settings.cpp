#include "gnss/gnss_config.hpp"
#include "gnss/gnss_settings.hpp"
#include "gnss/ntrip_config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace zavrin::gnss {
namespace {

struct ValidationCase {
    const char* what;
    std::function<void(GnssSettings&)> edit;
    const char* sentence;  // empty: acceptable
};

void PrintTo(const ValidationCase& c, std::ostream* os) {
    *os << c.what;
}

class GnssSettingsValidation : public ::testing::TestWithParam<ValidationCase> {};

TEST_P(GnssSettingsValidation, FirstBrokenRuleGivesItsSentence) {
    GnssSettings settings;
    GetParam().edit(settings);
    EXPECT_EQ(validate_gnss_settings(settings), GetParam().sentence);
}

const char* kPort =
    "Port must be a serial device path, e.g. /dev/ttyACM0, or empty to detect the receiver automatically.";
const char* kBaud = "Baud rate must be between 4800 and 921600.";
const char* kHeight = "Antenna height above the mark must be between 0 and 10 m.";
const char* kLever = "Antenna lever arm components must be within 20 m of the sensor origin.";
const char* kAccuracy = "Horizontal accuracy limit must be between 0 and 100 m.";

INSTANTIATE_TEST_SUITE_P(
    Rules, GnssSettingsValidation,
    ::testing::Values(
        ValidationCase{"defaults", [](GnssSettings&) {}, ""},
        ValidationCase{"defaults enabled", [](GnssSettings& s) { s.enabled = true; }, ""},
        ValidationCase{"disabled ignores receiver rules",
                       [](GnssSettings& s) {
                           s.port = "COM4";
                           s.baudRate = 0;
                           s.fixFilter = "x";
                       },
                       ""},
        ValidationCase{"enabled port first",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.port = "COM4";
                           s.baudRate = 0;
                           s.fixFilter = "x";
                       },
                       kPort},
        ValidationCase{"height below", [](GnssSettings& s) { s.antennaHeight = -0.001; }, kHeight},
        ValidationCase{"height above", [](GnssSettings& s) { s.antennaHeight = 10.001; }, kHeight},
        ValidationCase{"height exactly 10", [](GnssSettings& s) { s.antennaHeight = 10.0; }, ""},
        ValidationCase{"height nan", [](GnssSettings& s) { s.antennaHeight = std::nan(""); }, kHeight},
        ValidationCase{"type 21 bytes", [](GnssSettings& s) { s.antennaType = std::string(21, 'A'); },
                       "Antenna type must be at most 20 characters (IGS name plus radome)."},
        ValidationCase{"device path",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.port = "/dev/ttyACM0";
                       },
                       ""},
        ValidationCase{"bare /dev/",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.port = "/dev/";
                       },
                       kPort},
        ValidationCase{"baud 4800",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.baudRate = 4800;
                       },
                       ""},
        ValidationCase{"baud 921600",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.baudRate = 921600;
                       },
                       ""},
        ValidationCase{"baud 4799",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.baudRate = 4799;
                       },
                       kBaud},
        ValidationCase{"baud 921601",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.baudRate = 921601;
                       },
                       kBaud},
        ValidationCase{"rate 0",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.rateHz = 0;
                       },
                       "Measurement rate must be between 1 and 20 Hz."},
        ValidationCase{"rate 21",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.rateHz = 21;
                       },
                       "Measurement rate must be between 1 and 20 Hz."},
        ValidationCase{"rate 20",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.rateHz = 20;
                       },
                       ""},
        ValidationCase{"lever 20",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.leverArmX = 20;
                           s.leverArmY = -20;
                           s.leverArmZ = 20;
                       },
                       ""},
        ValidationCase{"lever -20.01",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.leverArmZ = -20.01;
                       },
                       kLever},
        ValidationCase{"lever nan",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.leverArmY = std::nan("");
                       },
                       kLever},
        ValidationCase{"accuracy 0",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.maxHorizontalAccuracy = 0;
                       },
                       kAccuracy},
        ValidationCase{"accuracy 100",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.maxHorizontalAccuracy = 100;
                       },
                       ""},
        ValidationCase{"accuracy inf",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.maxHorizontalAccuracy = std::numeric_limits<double>::infinity();
                       },
                       kAccuracy},
        ValidationCase{"filter upper case",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.fixFilter = "RTKFIXED";
                       },
                       "Unknown fix filter."},
        ValidationCase{"source capital",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "Ntrip";
                       },
                       "Unknown correction source."},
        ValidationCase{"serial same port",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "serial";
                           s.port = s.correctionPort = "/dev/ttyUSB0";
                       },
                       "The base station port must be different from the receiver port."},
        ValidationCase{"serial automatic receiver",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "serial";
                           s.correctionPort = "/dev/ttyUSB0";
                       },
                       ""},
        ValidationCase{"serial no port",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "serial";
                       },
                       "Base station port must be a serial device path, e.g. /dev/ttyUSB0."},
        ValidationCase{"serial baud",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "serial";
                           s.correctionPort = "/dev/ttyUSB0";
                           s.correctionBaudRate = 921601;
                       },
                       "Base station baud rate must be between 4800 and 921600."},
        ValidationCase{"ntrip empty",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "ntrip";
                       },
                       "Enter the NTRIP caster and mountpoint your correction provider gave you."},
        ValidationCase{"ntrip no mountpoint",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "ntrip";
                           s.ntripUrl = "caster.example:2101";
                       },
                       "The NTRIP settings need both a caster (host, optionally :port) and a mountpoint."},
        ValidationCase{"ntrip https refused",
                       [](GnssSettings& s) {
                           s.enabled = true;
                           s.correctionSource = "ntrip";
                           s.ntripUrl = "HTTPS://caster.example/M";
                       },
                       "NTRIP casters over https:// (TLS) are not supported. Use the caster's plain NTRIP "
                       "address, for example caster.example.net:2101/MOUNT."}));

TEST(GnssChoiceTables, LabelsAndFallbacks) {
    EXPECT_EQ(fix_filter_label("dgnss"), "DGNSS or better");
    EXPECT_EQ(fix_filter_label(""), "Any 3D fix");
    EXPECT_EQ(antenna_reference_label("lidar"), "From the LiDAR's front window");
    EXPECT_EQ(antenna_reference_label("LIDAR"), "From the sensor origin (IMU)");
    EXPECT_EQ(correction_source_label("x"), "None (standalone)");
    EXPECT_EQ(correction_source_choices().size(), 4u);
    EXPECT_EQ(fix_filter_choices().back().id, "rtkfixed");
}

TEST(NtripAddress, ParsesEveryPartAndRebuildsWithoutScheme) {
    const auto config = parse_ntrip_url("NTRIP://user:pass@caster.example:2102/MOUNT");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->user, "user");
    EXPECT_EQ(config->password, "pass");
    EXPECT_EQ(config->host, "caster.example");
    EXPECT_EQ(config->port, 2102);
    EXPECT_EQ(config->mountpoint, "MOUNT");
    EXPECT_EQ(ntrip_config_text(*config), "user:pass@caster.example:2102/MOUNT");
}

TEST(NtripAddress, PasswordMayHoldAtAndColon) {
    const auto config = parse_ntrip_url("u:p@ss:w@host/a/b");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->user, "u");
    EXPECT_EQ(config->password, "p@ss:w");
    EXPECT_EQ(config->mountpoint, "a/b");
}

TEST(NtripAddress, BadPortsAndHttpsGiveNoValue) {
    for (const char* text : {"caster:0", "caster:65536", "caster:21a", "caster:", "https://caster/M"}) {
        EXPECT_FALSE(parse_ntrip_url(text)) << text;
    }
    const auto bare = parse_ntrip_url("caster");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->port, 2101);
    EXPECT_FALSE(parse_ntrip_config("caster"));
    EXPECT_EQ(ntrip_config_text(*parse_ntrip_url("http://caster:2101/M")), "caster/M");
}

TEST(GnssConfigFromSettings, DefaultsAndFilters) {
    GnssSettings s;
    GnssConfig config = make_gnss_config(s, identity_transform());
    EXPECT_EQ(config.fix_policy.min_carrier_solution, 1);
    EXPECT_FALSE(config.fix_policy.require_differential);
    EXPECT_DOUBLE_EQ(config.fix_policy.max_horizontal_accuracy_m, 2.0);
    EXPECT_TRUE(config.anchor_pose_graph);
    EXPECT_FALSE(config.tight_coupling);
    EXPECT_EQ(config.lever_arm_body_m, (std::array<double, 3>{0, 0, 0}));
    s.fixFilter = "rtkfixed";
    EXPECT_EQ(make_gnss_config(s, identity_transform()).fix_policy.min_carrier_solution, 2);
    s.fixFilter = "dgnss";
    config = make_gnss_config(s, identity_transform());
    EXPECT_EQ(config.fix_policy.min_carrier_solution, 0);
    EXPECT_TRUE(config.fix_policy.require_differential);
    s.fixFilter = "whatever";
    config = make_gnss_config(s, identity_transform());
    EXPECT_EQ(config.fix_policy.min_carrier_solution, 0);
    EXPECT_FALSE(config.fix_policy.require_differential);
}

TEST(GnssConfigFromSettings, LeverArmFromTheLidarWindowIsCarriedIntoTheBodyFrame) {
    Transform4 imu_from_lidar = identity_transform();
    imu_from_lidar[12] = 0.04165;
    imu_from_lidar[13] = 0.02326;
    imu_from_lidar[14] = -0.0284;
    GnssSettings s;
    s.leverArmX = 0.1;
    s.leverArmReference = "lidar";
    const auto body = lever_arm_in_body_frame(s, imu_from_lidar);
    EXPECT_DOUBLE_EQ(body[0], 0.14165);
    EXPECT_DOUBLE_EQ(body[1], 0.02326);
    EXPECT_DOUBLE_EQ(body[2], -0.0284);
    s.leverArmReference = "imu";
    EXPECT_EQ(lever_arm_in_body_frame(s, imu_from_lidar), (std::array<double, 3>{0.1, 0, 0}));
    s.leverArmReference = "LIDAR";
    EXPECT_EQ(lever_arm_in_body_frame(s, imu_from_lidar), (std::array<double, 3>{0.1, 0, 0}));
    // A rotation about z by 90 degrees turns x into y.
    Transform4 rotated = identity_transform();
    rotated[0] = 0;
    rotated[1] = 1;
    rotated[4] = -1;
    rotated[5] = 0;
    s.leverArmReference = "lidar";
    const auto turned = lever_arm_in_body_frame(s, rotated);
    EXPECT_NEAR(turned[0], 0.0, 1e-12);
    EXPECT_NEAR(turned[1], 0.1, 1e-12);
}

}  // namespace
}  // namespace zavrin::gnss
