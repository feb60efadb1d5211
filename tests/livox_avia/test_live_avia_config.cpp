// The driver configuration made from the device settings.

#include "livox_avia/live_avia_config.hpp"

#include <gtest/gtest.h>

namespace zavrin::livox_avia {
namespace {

// Each number and mode set here differs from the default in LiveAviaConfig (50000 against 57000,
// Triple against First), so a setting that is not carried over shows up. The blanks around the
// code and before the address must be gone from the result.
TEST(MakeLiveAviaConfig, CopiesTrimsAndParses) {
    DeviceSettings settings;
    settings.broadcast_code = "  123456789012345 ";
    settings.host_ip_text = " 192.168.1.50";
    settings.data_port = 50000;
    settings.imu_port = 50001;
    settings.discovery_timeout_ms = 2500;
    settings.return_mode = ReturnMode::Triple;
    settings.scan_pattern = ScanPattern::Band;
    const LiveAviaConfig config = make_live_avia_config(settings, {{192, 168, 1, 3}, true});
    EXPECT_EQ(config.broadcast_code, "123456789012345");
    EXPECT_TRUE(config.host_ip_set);
    EXPECT_EQ(config.host_ip, (Ipv4Octets{192, 168, 1, 50}));
    EXPECT_EQ(config.data_port, 50000);
    EXPECT_EQ(config.imu_port, 50001);
    EXPECT_EQ(config.discovery_timeout_ms, 2500);
    EXPECT_EQ(config.return_mode, ReturnMode::Triple);
    EXPECT_EQ(config.scan_pattern, ScanPattern::Band);
    EXPECT_TRUE(config.last_device_known);
    EXPECT_EQ(config.last_device_ip, (Ipv4Octets{192, 168, 1, 3}));
}

// Covers an empty text, blanks only and text that does not parse: each must leave the flag false.
// The empty second argument stands for no remembered device.
TEST(MakeLiveAviaConfig, EmptyOrInvalidHostIpLeavesItUnset) {
    for (const char* text : {"", "   ", "not an address"}) {
        DeviceSettings settings;
        settings.host_ip_text = text;
        const LiveAviaConfig config = make_live_avia_config(settings, {});
        EXPECT_FALSE(config.host_ip_set) << '"' << text << '"';
        EXPECT_FALSE(config.last_device_known);
    }
}

// Builds the record directly, without make_live_avia_config. The driver tests lean on these ports:
// the handshake bytes they expect contain 57000 and 57001.
TEST(MakeLiveAviaConfig, DefaultRecordHoldsTheDocumentedDefaults) {
    const LiveAviaConfig config;
    EXPECT_EQ(config.data_port, 57000);
    EXPECT_EQ(config.imu_port, 57001);
    EXPECT_EQ(config.discovery_timeout_ms, 10000);
    EXPECT_FALSE(config.host_ip_set);
    EXPECT_FALSE(config.last_device_known);
    EXPECT_EQ(config.return_mode, ReturnMode::First);
    EXPECT_EQ(config.scan_pattern, ScanPattern::Flower);
}

}  // namespace
}  // namespace zavrin::livox_avia
