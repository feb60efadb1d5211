/*
 * Checks that raw receiver bytes in recorded packets come out as one continuous log, and that this
 * log is converted to RINEX observations and navigation beside it. The tests build packets from a
 * header and a body, run the exports into a scratch folder, and compare bytes, messages and header
 * fields. The RINEX export writes the log first and converts from it, so a failed conversion still
 * leaves the log. The last tests cover the header values, which come from a record beside the
 * session or else from the settings.
 */
#include "deliverables/gnss_raw_export.hpp"

#include "domain/packet_encoder.hpp"
#include "gnss_raw/rinex_export.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// The time goes into the encoded header and also beside the bytes, so the two agree.
domain::RawPacket packet(std::uint8_t data_type, std::vector<std::uint8_t> body, std::uint64_t time) {
    std::vector<std::uint8_t> bytes;
    domain::write_packet_header(bytes, data_type, time);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return {bytes, time};
}

// A file that cannot be opened gives an empty vector, so callers that need content have to check
// for it.
std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A receiver log cut into raw receiver packets the way a recording carries it.
std::vector<domain::RawPacket> raw_packets_of(const std::vector<std::uint8_t>& log, std::size_t chunk) {
    std::vector<domain::RawPacket> packets;
    // The chunk has to be above zero or the loop never ends. Cuts fall at fixed distances without
    // regard to receiver frames, so the exporter has to join the bodies again. A log of 9000 bytes
    // cut by 4000 gives packets of 4000, 4000 and 1000.
    for (std::size_t at = 0; at < log.size(); at += chunk) {
        const auto end = log.begin() + static_cast<std::ptrdiff_t>(std::min(log.size(), at + chunk));
        packets.push_back(packet(0xF2, {log.begin() + static_cast<std::ptrdiff_t>(at), end}, 1000 + at));
    }
    return packets;
}

// RINEX header lines hold the value in the first 60 columns and the label after them. The value
// comes back with its padding, or empty if no line has the label. The length is tested first
// because taking the text from column 60 of a shorter line would throw.
std::string header_field(const fs::path& observations, const std::string& label) {
    std::ifstream in(observations);
    for (std::string line; std::getline(in, line);)
        if (line.size() > 60 && line.substr(60).starts_with(label)) return line.substr(0, 60);
    return {};
}

TEST(GnssRawExport, WritesTheReceiverStreamInRecordedOrder) {
    test_support::ScratchFolder folder("gnss_raw");
    const fs::path session = folder.path() / "s.mcap";
    std::ofstream(session) << "session";
    const std::vector<domain::RawPacket> packets{packet(0xF2, {0xB5, 0x62, 1}, 1), packet(6, {9, 9}, 2),
                                                 packet(0xF2, {}, 3), packet(0xF2, {2, 3}, 4)};
    const auto out = export_gnss_raw(packets, folder.path() / "log.ubx", session);
    ASSERT_EQ(out.error, "");
    // The packet of type 6 is left out and the empty body adds nothing, so the result is the first
    // body followed directly by the last.
    EXPECT_EQ(file_bytes(folder.path() / "log.ubx"), (std::vector<std::uint8_t>{0xB5, 0x62, 1, 2, 3}));

    // Onto the session file itself, also spelt another way: refused, the session untouched.
    const auto onto_session = export_gnss_raw(packets, folder.path() / "x" / ".." / "s.mcap", session);
    // The folder x is never created, so the refusal has to come from resolving the path, not from
    // finding a file under that spelling.
    EXPECT_TRUE(onto_session.written.empty());
    EXPECT_NE(onto_session.error.find("is the session file"), std::string::npos);
    // The seven bytes are the word "session" written above.
    EXPECT_EQ(file_bytes(session).size(), 7u);

    // The exporter does not create a missing parent folder; it reports the full path it could not
    // write.
    const auto unwritable = export_gnss_raw(packets, folder.path() / "missing" / "log.ubx", session);
    EXPECT_EQ(unwritable.error,
              "GNSS raw export failed: could not write " + (folder.path() / "missing" / "log.ubx").string());
}

TEST(GnssRawExport, SessionsWithoutRawFramesAreRefused) {
    test_support::ScratchFolder folder("gnss_raw_none");
    // Neither packet counts: one has bytes but another type, the other has the right type but no
    // bytes.
    const std::vector<domain::RawPacket> packets{packet(0xF1, {1, 2, 3}, 1), packet(0xF2, {}, 2)};
    for (const auto& out : {export_gnss_raw(packets, folder.path() / "a.ubx", {}),
                            export_gnss_rinex(packets, folder.path() / "a.obs", {}, {})}) {
        EXPECT_EQ(
            out.error.rfind("GNSS raw export refused: this session recorded no RXM-RAWX/SFRBX frames", 0),
            0u);
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(GnssRawExport, RinexFilesLieBesideTheObservations) {
    // An existing extension is replaced, and a name without one gets it appended.
    const auto with = rinex_paths("/out/site.obs");
    EXPECT_EQ(with.log, fs::path("/out/site.ubx"));
    EXPECT_EQ(with.navigation, fs::path("/out/site.nav"));
    const auto bare = rinex_paths("/out/site");
    EXPECT_EQ(bare.log, fs::path("/out/site.ubx"));
    EXPECT_EQ(bare.navigation, fs::path("/out/site.nav"));

    test_support::ScratchFolder folder("rinex");
    const std::vector<domain::RawPacket> packets{packet(0xF2, {1, 2}, 1)};
    // Observations named like the log would overwrite the log they are made from.
    const auto onto_log = export_gnss_rinex(packets, folder.path() / "site.ubx", {}, {});
    EXPECT_EQ(onto_log.error.rfind("RINEX export refused: ", 0), 0u);
    // Bytes that hold no receiver frame: the conversion fails, the log stays.
    const auto garbage = export_gnss_rinex(packets, folder.path() / "site.obs", {}, {});
    EXPECT_EQ(garbage.error,
              "RINEX export failed: The log holds no satellite observations (receiver without sky view?)");
    EXPECT_TRUE(garbage.written.empty());
    // The log was written before the conversion failed and is kept, although the outcome names no
    // written file.
    EXPECT_TRUE(fs::exists(folder.path() / "site.ubx"));
}

TEST(GnssRawExport, ARecordedReceiverLogBecomesObservationsAndNavigation) {
    test_support::ScratchFolder folder("rinex_real");
    const fs::path log =
        fs::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd" / "ublox-zed-f9p_hpg1.11.log";
    const std::vector<std::uint8_t> recorded = file_bytes(log);
    // Guards against a missing test file, which would read as empty and make the later failures
    // misleading.
    ASSERT_FALSE(recorded.empty());
    const fs::path session = folder.path() / "forest-walk.mcap";
    // No record lies beside this session, so the antenna type given here has to reach the
    // observation file.
    gnss::RinexHeaderInfo header = rinex_header(session, 1.5, "TRM57971.00", std::nullopt);
    int reports = 0;
    const auto out = export_gnss_rinex(raw_packets_of(recorded, 4000), folder.path() / "site.obs", session,
                                       header, [&reports](const ExportOutcome& raw) {
                                           ++reports;
                                           EXPECT_EQ(raw.error, "");
                                       });
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.written, folder.path() / "site.obs");
    // The callback reports the outcome of the raw log, once, separately from the RINEX outcome
    // that is returned.
    EXPECT_EQ(reports, 1);
    // The log was cut into pieces of 4000 bytes, so equality shows that nothing was lost, repeated
    // or reordered.
    EXPECT_EQ(file_bytes(folder.path() / "site.ubx"), recorded);
    EXPECT_EQ(gnss::count_rinex_epochs(folder.path() / "site.obs"), 654u);
    // The space after the name shows that it ends there, without the session's extension.
    EXPECT_EQ(header_field(folder.path() / "site.obs", "MARKER NAME").find("forest-walk "), 0u);
    EXPECT_NE(header_field(folder.path() / "site.obs", "ANT # / TYPE").find("TRM57971.00"),
              std::string::npos);
}

// The session file is never created; only the record beside it is, when the case has one.
struct HeaderCase {
    const char* name;
    const char* session_file;
    const char* occupation;  // nullptr: no record beside the session
    bool with_fix;
    const char* marker;
    double height;
    const char* antenna;
};

class RinexHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(RinexHeader, TakesTheFrozenOccupationOverTheSettings) {
    const HeaderCase& c = GetParam();
    test_support::ScratchFolder folder(std::string("rinex_header_") + c.name);
    const fs::path session = folder.path() / c.session_file;
    // The suffix is added to the complete file name, giving site.mcap.gnss.txt, and does not
    // replace the extension.
    if (c.occupation) std::ofstream(session.string() + ".gnss.txt") << c.occupation;
    std::optional<gnss::GnssFix> fix;
    if (c.with_fix) fix = gnss::GnssFix{.latitude_deg = 46.5, .longitude_deg = 7.25, .height_m = 812.0};
    // The settings are a height of 2.0 and no antenna type, so 1.8 in a result can only come from
    // the record.
    const auto header = rinex_header(session, 2.0, "", fix);
    EXPECT_EQ(header.marker_name, c.marker);
    EXPECT_EQ(header.receiver_type, "U-BLOX ZED-F9P");
    EXPECT_DOUBLE_EQ(header.antenna_height_m, c.height);
    EXPECT_EQ(header.antenna_type, c.antenna);
    // Stops the test on a mismatch, so the checks below do not read an absent position.
    ASSERT_EQ(header.approx_position.has_value(), c.with_fix);
    if (c.with_fix) {
        EXPECT_DOUBLE_EQ(header.approx_position->latitude_deg, 46.5);
        EXPECT_DOUBLE_EQ(header.approx_position->longitude_deg, 7.25);
        EXPECT_DOUBLE_EQ(header.approx_position->height_m, 812.0);
    }
}

// An unparsable height discards the whole record: the height falls back to 2.0 and the type X is
// dropped too. Only the last extension is removed from the marker, so a.b.mcap gives a.b, and a
// very long name is cut.
INSTANTIATE_TEST_SUITE_P(
    Cases, RinexHeader,
    testing::Values(
        HeaderCase{"record", "site.mcap", "antenna_height_m 1.800\nantenna_type LEIAR20\n", true, "site", 1.8,
                   "LEIAR20"},
        HeaderCase{"record_without_type", "a.b.mcap", "antenna_height_m 1.800\n", false, "a.b", 1.8, ""},
        HeaderCase{"unparsable_height", "site.mcap", "antenna_height_m tall\nantenna_type X\n", false, "site",
                   2.0, ""},
        HeaderCase{"no_record", "site.mcap", nullptr, false, "site", 2.0, ""},
        HeaderCase{"long_name", "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn.mcap",
                   nullptr, false, "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", 2.0, ""}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
