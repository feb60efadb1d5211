// Device settings: choice tables, dotted-quad parsing and validation.

#include "domain/device_settings.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zavrin::livox_avia {
namespace {

// The value, id and label of a return mode share one position: entry 2 must hold value 2, "dual"
// and "Dual return". Moving or inserting a row therefore fails here even when each id still sits
// beside its own label.
TEST(DeviceChoices, TablesHoldTheValuesIdsAndLabelsInOrder) {
    const auto modes = return_mode_choices();
    // The size must stop the test rather than just mark it failed, because the loop below runs to
    // modes.size() while the expected arrays hold four entries; a fifth mode would read past them.
    ASSERT_EQ(modes.size(), 4u);
    const char* mode_ids[] = {"first", "strongest", "dual", "triple"};
    const char* mode_labels[] = {"Single return (first)", "Single return (strongest)", "Dual return",
                                 "Triple return"};
    for (std::size_t i = 0; i < modes.size(); ++i) {
        EXPECT_EQ(modes[i].value, i);
        EXPECT_EQ(modes[i].id, mode_ids[i]);
        EXPECT_EQ(modes[i].label, mode_labels[i]);
        EXPECT_FALSE(modes[i].help.empty());
    }
    EXPECT_EQ(modes[2].help,
              "Two echoes per beam -- often enough to see a thin canopy through to the ground.");

    const auto patterns = scan_pattern_choices();
    ASSERT_EQ(patterns.size(), 2u);
    EXPECT_EQ(patterns[0].id, "flower");
    EXPECT_EQ(patterns[0].label, "Non-repetitive (flower)");
    EXPECT_EQ(patterns[1].value, 1);
    EXPECT_EQ(patterns[1].id, "band");
    EXPECT_EQ(patterns[1].label, "Repetitive (band)");
}

// Matching is case-sensitive and does not trim, so "Triple" and " dual" both count as unknown. An
// unknown id is not reported as an error: it turns into the first table entry, First or Flower,
// and so does the empty string.
TEST(DeviceChoices, ParsingIsExactAndFallsBackToTheFirstEntry) {
    EXPECT_EQ(parse_return_mode("triple"), ReturnMode::Triple);
    EXPECT_EQ(parse_return_mode("strongest"), ReturnMode::Strongest);
    EXPECT_EQ(parse_return_mode("Triple"), ReturnMode::First);
    EXPECT_EQ(parse_return_mode(" dual"), ReturnMode::First);
    EXPECT_EQ(parse_scan_pattern("band"), ScanPattern::Band);
    EXPECT_EQ(parse_scan_pattern("BAND"), ScanPattern::Flower);
    EXPECT_EQ(parse_scan_pattern(""), ScanPattern::Flower);
}

TEST(DeviceChoices, IdsAndLabelsFallBackForUnknownValues) {
    EXPECT_EQ(return_mode_label(ReturnMode::Triple), "Triple return");
    EXPECT_EQ(return_mode_id(ReturnMode::Dual), "dual");
    // The value 9 lies outside the table's 0 to 3. The id and the label must fall back to the same
    // first entry, which is also where parsing ends up for unknown text.
    EXPECT_EQ(return_mode_id(static_cast<ReturnMode>(9)), "first");
    EXPECT_EQ(return_mode_label(static_cast<ReturnMode>(9)), "Single return (first)");
    EXPECT_EQ(scan_pattern_id(static_cast<ScanPattern>(9)), "flower");
    EXPECT_EQ(scan_pattern_label(static_cast<ScanPattern>(9)), "Non-repetitive (flower)");
    EXPECT_EQ(scan_pattern_label(ScanPattern::Band), "Repetitive (band)");
}

TEST(TrimSpaces, RemovesEveryAsciiWhitespaceAtBothEnds) {
    // All six ASCII whitespace characters stand at each end, in opposite orders, while the space
    // inside "abc d" has to survive.
    EXPECT_EQ(trim_spaces(" \t\n\v\f\rabc d\r\f\v\n\t "), "abc d");
    EXPECT_EQ(trim_spaces("   "), "");
    EXPECT_EQ(trim_spaces(""), "");
}

// An expected value of std::nullopt means that the text must be refused.
struct QuadCase {
    const char* text;
    std::optional<Ipv4Octets> expected;
};

class DottedQuad : public testing::TestWithParam<QuadCase> {};

TEST_P(DottedQuad, ParsesOrRefuses) {
    // Comparing the optionals covers both a wrong address and a wrong accept or refuse in one
    // check. The quotes in the failure text make leading and trailing blanks visible.
    EXPECT_EQ(parse_dotted_quad(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

// The limit is on an octet's value, not its digit count: a long run of zeros before a 1 still
// gives 1, while 256 is refused. 99999999999 does not fit in 32 bits, so a parser that let the sum
// wrap could accept it by accident. Blanks are dropped at the outer ends but refused inside, and
// signs and empty octets are refused too.
INSTANTIATE_TEST_SUITE_P(
    Table, DottedQuad,
    testing::Values(QuadCase{"192.168.1.50", Ipv4Octets{192, 168, 1, 50}},
                    QuadCase{"001.002.003.004", Ipv4Octets{1, 2, 3, 4}},
                    QuadCase{"0000000000000000000001.0.0.0", Ipv4Octets{1, 0, 0, 0}},
                    QuadCase{"  10.0.0.255 \t", Ipv4Octets{10, 0, 0, 255}},
                    QuadCase{"0.0.0.0", Ipv4Octets{0, 0, 0, 0}}, QuadCase{"1.2.3", std::nullopt},
                    QuadCase{"1.2.3.4.5", std::nullopt}, QuadCase{"1..3.4", std::nullopt},
                    QuadCase{".1.2.3", std::nullopt}, QuadCase{"1.2.3.4.", std::nullopt},
                    QuadCase{"1.2.3.", std::nullopt}, QuadCase{"1.2.3.256", std::nullopt},
                    QuadCase{"1.2.3.99999999999", std::nullopt}, QuadCase{"+1.2.3.4", std::nullopt},
                    QuadCase{"-1.2.3.4", std::nullopt}, QuadCase{"1.2 .3.4", std::nullopt},
                    QuadCase{"1.2.3.4 5", std::nullopt}, QuadCase{"a.b.c.d", std::nullopt},
                    QuadCase{"", std::nullopt}));

constexpr const char* kHostIpMessage = "Host IP must be a dotted-quad IPv4 address, e.g. 192.168.1.50.";
constexpr const char* kCodeMessage =
    "Broadcast code is longer than the 15 characters the Livox protocol carries.";
constexpr const char* kZeroPortMessage =
    "Data and IMU ports must be non-zero: the device streams to them directly.";
constexpr const char* kSamePortMessage = "Data and IMU ports must differ: they are two separate UDP streams.";
constexpr const char* kTimeoutMessage = "Discovery timeout must be positive.";

// An empty message stands for valid settings. The name becomes part of the test's name, so it must
// be unique and made of letters, digits and underscores.
struct ValidationCase {
    const char* name;
    DeviceSettings settings;
    const char* message;
};

// Starts from default settings, which the "defaults" row proves valid, so a row's message can come
// from its own change alone. The callable has to take its argument by reference, or the change
// would be lost.
DeviceSettings with(auto change) {
    DeviceSettings settings;
    change(settings);
    return settings;
}

class Validation : public testing::TestWithParam<ValidationCase> {};

TEST_P(Validation, ReportsTheFirstProblem) {
    EXPECT_EQ(validate_device_settings(GetParam().settings), GetParam().message);
}

// Host IP and broadcast code are judged after trimming: three spaces count as no address and pass,
// and the 19-character code with its outer blanks has 15 left, exactly the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, Validation,
    testing::Values(
        ValidationCase{"defaults", DeviceSettings{}, ""},
        ValidationCase{"host_ip_valid", with([](auto& s) { s.host_ip_text = " 192.168.1.50 "; }), ""},
        ValidationCase{"host_ip_only_spaces", with([](auto& s) { s.host_ip_text = "   "; }), ""},
        ValidationCase{"host_ip_invalid", with([](auto& s) { s.host_ip_text = "192.168.1"; }),
                       kHostIpMessage},
        ValidationCase{"host_ip_invalid_and_zero_port", with([](auto& s) {
                           // Two fields are wrong and the address message is expected, so the
                           // address has to be checked before the ports.
                           s.host_ip_text = "x";
                           s.data_port = 0;
                       }),
                       kHostIpMessage},
        ValidationCase{"code_15_with_spaces", with([](auto& s) { s.broadcast_code = "  123456789012345  "; }),
                       ""},
        ValidationCase{"code_16", with([](auto& s) { s.broadcast_code = "1234567890123456"; }), kCodeMessage},
        ValidationCase{"both_ports_zero", with([](auto& s) {
                           // Two zero ports are also equal, so the zero check must come before the
                           // check that they differ.
                           s.data_port = 0;
                           s.imu_port = 0;
                       }),
                       kZeroPortMessage},
        ValidationCase{"imu_port_zero", with([](auto& s) { s.imu_port = 0; }), kZeroPortMessage},
        ValidationCase{"same_ports", with([](auto& s) {
                           // Equal but non-zero, so the zero check passes and the comparison of
                           // the two ports decides.
                           s.data_port = 57000;
                           s.imu_port = 57000;
                       }),
                       kSamePortMessage},
        ValidationCase{"timeout_zero", with([](auto& s) { s.discovery_timeout_ms = 0; }), kTimeoutMessage},
        ValidationCase{"timeout_negative", with([](auto& s) { s.discovery_timeout_ms = -1; }),
                       kTimeoutMessage}),
    [](const testing::TestParamInfo<ValidationCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::livox_avia
