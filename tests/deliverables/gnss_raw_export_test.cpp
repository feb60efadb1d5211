#include "deliverables/gnss_raw_export.hpp"

#include "domain/packet_encoder.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

domain::RawPacket packet(std::uint8_t data_type, std::vector<std::uint8_t> body, std::uint64_t time) {
    std::vector<std::uint8_t> bytes;
    domain::write_packet_header(bytes, data_type, time);
    bytes.insert(bytes.end(), body.begin(), body.end());
    return {bytes, time};
}

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(GnssRawExport, WritesTheReceiverStreamInRecordedOrder) {
    test_support::ScratchFolder folder("gnss_raw");
    const fs::path session = folder.path() / "s.mcap";
    std::ofstream(session) << "session";
    const std::vector<domain::RawPacket> packets{packet(0xF2, {0xB5, 0x62, 1}, 1), packet(6, {9, 9}, 2),
                                                 packet(0xF2, {}, 3), packet(0xF2, {2, 3}, 4)};
    const auto out = export_gnss_raw(packets, folder.path() / "log.ubx", session);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(file_bytes(folder.path() / "log.ubx"), (std::vector<std::uint8_t>{0xB5, 0x62, 1, 2, 3}));

    // Onto the session file itself, also spelt another way: refused, the session untouched.
    const auto onto_session = export_gnss_raw(packets, folder.path() / "x" / ".." / "s.mcap", session);
    EXPECT_TRUE(onto_session.written.empty());
    EXPECT_NE(onto_session.error.find("is the session file"), std::string::npos);
    EXPECT_EQ(file_bytes(session).size(), 7u);

    const auto unwritable = export_gnss_raw(packets, folder.path() / "missing" / "log.ubx", session);
    EXPECT_EQ(unwritable.error, "GNSS raw export failed: could not write " +
                                    (folder.path() / "missing" / "log.ubx").string());
}

TEST(GnssRawExport, SessionsWithoutRawFramesAreRefused) {
    test_support::ScratchFolder folder("gnss_raw_none");
    const std::vector<domain::RawPacket> packets{packet(0xF1, {1, 2, 3}, 1), packet(0xF2, {}, 2)};
    for (const auto& out : {export_gnss_raw(packets, folder.path() / "a.ubx", {}),
                            export_gnss_rinex(packets, folder.path() / "a.obs", {})}) {
        EXPECT_EQ(out.error.rfind("GNSS raw export refused: this session recorded no RXM-RAWX/SFRBX frames", 0), 0u);
    }
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

TEST(GnssRawExport, RinexFilesLieBesideTheObservations) {
    const auto with = rinex_paths("/out/site.obs");
    EXPECT_EQ(with.log, fs::path("/out/site.ubx"));
    EXPECT_EQ(with.navigation, fs::path("/out/site.nav"));
    const auto bare = rinex_paths("/out/site");
    EXPECT_EQ(bare.log, fs::path("/out/site.ubx"));
    EXPECT_EQ(bare.navigation, fs::path("/out/site.nav"));

    test_support::ScratchFolder folder("rinex");
    const std::vector<domain::RawPacket> packets{packet(0xF2, {1, 2}, 1)};
    // Observations named like the log would overwrite the log they are made from.
    const auto onto_log = export_gnss_rinex(packets, folder.path() / "site.ubx", {});
    EXPECT_EQ(onto_log.error.rfind("RINEX export refused: ", 0), 0u);
    const auto unavailable = export_gnss_rinex(packets, folder.path() / "site.obs", {});
    EXPECT_EQ(unavailable.error, "RINEX export failed: the RINEX conversion is not available in this build");
    EXPECT_TRUE(fs::exists(folder.path() / "site.ubx"));  // the log stays
}

}  // namespace
}  // namespace zavrin::desktop
