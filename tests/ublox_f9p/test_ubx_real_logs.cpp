// The real receiver logs in tests/data (gpsd regression logs start with "#" comment
// lines; several end inside a frame) decode without error and give the expected fixes.

#include "ublox_f9p/nmea_decoder.hpp"
#include "ublox_f9p/ubx_decoders.hpp"
#include "ublox_f9p/ubx_framer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace zavrin::ublox_f9p {
namespace {

const std::filesystem::path kGnssData = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss";

// A file that can't be opened records a test failure but still returns, with an empty vector, so
// the caller's counts then fail too. EXPECT is used because gtest's ASSERT macros only work in
// functions that return void.
std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.is_open()) << "test data missing: " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fed in the driver's 4096-byte reads.
struct Framed {
    std::vector<UbxMessage> ubx;
    std::vector<std::string> nmea;
    std::uint64_t bad_checksums = 0;
};

Framed frame_log(const std::filesystem::path& path) {
    const auto bytes = read_file(path);
    UbxFramer framer;
    FramedMessages out;
    // One framer and one output serve the whole log, so a frame cut at a chunk boundary is
    // completed by the next feed. The last chunk is shorter: 10000 bytes go in as 4096, 4096 and
    // 1808.
    for (std::size_t at = 0; at < bytes.size(); at += 4096) {
        framer.feed(std::span(bytes).subspan(at, std::min<std::size_t>(4096, bytes.size() - at)), out);
    }
    return {std::move(out.ubx), std::move(out.nmea), framer.bad_checksums()};
}

std::size_t count_of(const Framed& framed, std::uint8_t message_class, std::uint8_t id) {
    std::size_t count = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& m : framed.ubx) count += m.message_class == message_class && m.id == id;
    return count;
}

class RealLogs : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so a missing data directory gives one
    // clear message instead of a failure for each log.
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::is_directory(kGnssData)) << "no GNSS test data at " << kGnssData;
    }
};

// One expected count for one class and id. The bad checksum count covers the whole file, whatever
// the message, so two rows for the same file must repeat it.
struct UbxInventory {
    const char* file;
    std::uint8_t message_class;
    std::uint8_t id;
    std::size_t count;
    std::uint64_t bad_checksums;
};

TEST_F(RealLogs, UbxInventoriesMatchTheReadme) {
    const UbxInventory cases[] = {
        {"ubx/gpsd/ublox-zed-f9p-rtk.log", 0x01, 0x07, 10, 0},
        {"ubx/gpsd/ublox-zed-f9p-sfrbx.log", 0x02, 0x13, 55, 0},
        {"ubx/gpsd/ublox-glo.log", 0x02, 0x13, 584, 0},
        {"ubx/gpsd/ublox-zed-f9p_hpg1.11.log", 0x02, 0x15, 654, 0},
        {"ubx/gpsd/ublox-neo-m8t.log", 0x02, 0x15, 39, 0},
        {"ubx/pyubx2/pygpsdata-RXMRAWX.log", 0x02, 0x15, 14, 0},
        {"ubx/pyubx2/2023-4-17_82912_serial-COM3.ubx", 0x05, 0x01, 56, 0},
        {"ubx/pyubx2/2023-4-17_82912_serial-COM3.ubx", 0x05, 0x00, 7, 0},
        {"ubx/pyubx2/pygpsdata-MIXED3BADCK.log", 0x01, 0x07, 1, 1},
        {"ubx/pyubx2/pygpsdata-NAVHPPOS.log", 0x01, 0x14, 2, 0},
        {"ubx/pyubx2/pygpsdata-BADEOF2.log", 0x01, 0x07, 1, 0},
    };
    for (const auto& c : cases) {
        const auto framed = frame_log(kGnssData / c.file);
        EXPECT_EQ(count_of(framed, c.message_class, c.id), c.count) << c.file;
        EXPECT_EQ(framed.bad_checksums, c.bad_checksums) << c.file;
    }
}

TEST_F(RealLogs, EveryRawxAndAckDecodes) {
    for (const char* file : {"ubx/gpsd/ublox-zed-f9p_hpg1.11.log", "ubx/gpsd/ublox-neo-m8t.log",
                             "ubx/pyubx2/pygpsdata-RXMRAWX.log"}) {
        // The temporary Framed lives for the whole loop because the range binds directly to its
        // member. A getter returning a reference would not extend its life before C++23.
        for (const auto& m : frame_log(kGnssData / file).ubx) {
            if (m.message_class != 0x02 || m.id != 0x15) continue;
            const auto epoch = decode_rxm_rawx(m.payload);
            // Must be fatal, since the next lines dereference the result.
            ASSERT_TRUE(epoch) << file;
            // GPS week 1800 fell in mid-2014, so a week number decoded from the wrong bytes is
            // likely to fail here.
            EXPECT_GT(epoch->week, 1800);
            // The u-blox system ids run from 0 for GPS to 6 for GLONASS. An epoch without
            // measurements passes.
            for (const auto& measurement : epoch->measurements) EXPECT_LE(measurement.gnss_id, 6) << file;
        }
    }
    std::size_t nak = 0;
    for (const auto& m : frame_log(kGnssData / "ubx/pyubx2/2023-4-17_82912_serial-COM3.ubx").ubx) {
        if (m.message_class != 0x05) continue;
        // Takes the whole message, not just the payload, because the id is what tells an ACK
        // (0x01) from a NAK (0x00).
        const auto ack = decode_ubx_ack(m);
        ASSERT_TRUE(ack);
        nak += !ack->accepted;
    }
    // The same 7 as the 0x05/0x00 row of the inventory test, this time counted from the decoded
    // result.
    EXPECT_EQ(nak, 7u);
}

// Independent check of the NAV-PVT position: the same epochs' NAV-POSECEF converted to WGS84.
void ecef_to_geodetic(double x, double y, double z, double& latitude, double& longitude, double& height) {
    // WGS84 semi-major axis in metres, flattening, and the squared eccentricity derived from it.
    // Angles stay in radians until the last two lines.
    const double a = 6378137.0, f = 1 / 298.257223563, e2 = f * (2 - f);
    longitude = std::atan2(y, x);
    const double p = std::hypot(x, y);
    // Exact for a point on the ellipsoid, and the starting value for other heights.
    latitude = std::atan2(z, p * (1 - e2));
    // Latitude and height depend on each other, so each pass derives the height from the last
    // latitude and then corrects the latitude. The division by the cosine needs a place away from
    // the poles.
    for (int i = 0; i < 10; ++i) {
        const double n = a / std::sqrt(1 - e2 * std::sin(latitude) * std::sin(latitude));
        height = p / std::cos(latitude) - n;
        latitude = std::atan2(z, p * (1 - e2 * n / (n + height)));
    }
    latitude *= 180 / M_PI;
    longitude *= 180 / M_PI;
}

TEST_F(RealLogs, NavPvtAgreesWithNavPosecef) {
    const auto framed = frame_log(kGnssData / "ubx/gpsd/ublox-zed-f9p-rtk.log");
    std::map<std::uint32_t, gnss::GnssFix> fixes;
    for (const auto& m : framed.ubx) {
        if (m.message_class == 0x01 && m.id == 0x07) {
            const auto fix = decode_nav_pvt(m.payload);
            ASSERT_TRUE(fix);
            // Keyed by time of week, which both messages of an epoch carry. A repeated time would
            // overwrite its entry, so the size check below also proves the ten times distinct.
            fixes[*nav_pvt_itow(m.payload)] = *fix;
        }
    }
    ASSERT_EQ(fixes.size(), 10u);
    int compared = 0;
    for (const auto& m : framed.ubx) {
        // A NAV-POSECEF payload is 20 bytes: time of week, three coordinates and an accuracy, four
        // bytes each. The size check keeps the copies below inside the payload.
        if (m.message_class != 0x01 || m.id != 0x01 || m.payload.size() != 20) continue;
        std::uint32_t itow;
        std::int32_t xyz[3];
        std::memcpy(&itow, m.payload.data(), 4);
        std::memcpy(xyz, m.payload.data() + 4, 12);
        const auto found = fixes.find(itow);
        if (found == fixes.end()) continue;
        double latitude, longitude, height;
        // The coordinates are in centimetres, hence the factor 0.01.
        ecef_to_geodetic(xyz[0] * 0.01, xyz[1] * 0.01, xyz[2] * 0.01, latitude, longitude, height);
        // 1e-6 degrees of latitude is about 11 cm, which leaves room for the centimetre rounding
        // of the ECEF coordinates.
        EXPECT_NEAR(found->second.latitude_deg, latitude, 1e-6);
        EXPECT_NEAR(found->second.longitude_deg, longitude, 1e-6);
        EXPECT_NEAR(found->second.height_m, height, 0.05);
        EXPECT_TRUE(found->second.utc_valid);
        EXPECT_EQ(found->second.fix_type, 3);
        ++compared;
    }
    // Without this the test would pass with nothing compared if no times matched.
    EXPECT_EQ(compared, 10);
}

TEST_F(RealLogs, ZedF9pNmeaGivesTheSurveyedLocation) {
    // The log's header names its location: 45.877591500S 170.500124833E, 2019-04-12.
    const auto framed = frame_log(kGnssData / "nmea/gpsd/ublox-zed-f9p-nmea.log");
    // A single decoder for the whole log, because it carries accuracy and DOP values over from
    // earlier sentences to later fixes.
    NmeaDecoder decoder;
    std::vector<gnss::GnssFix> fixes;
    for (const auto& sentence : framed.nmea) {
        if (auto fix = decoder.decode(sentence)) fixes.push_back(*fix);
    }
    // Fatal because fixes.front() below needs at least one element.
    ASSERT_EQ(fixes.size(), 29u);
    for (std::size_t i = 0; i < fixes.size(); ++i) {
        const auto& fix = fixes[i];
        // South is negative. The tolerance of 1e-4 degrees is about 11 m in latitude and 8 m in
        // longitude here.
        EXPECT_NEAR(fix.latitude_deg, -45.8775915, 1e-4);
        EXPECT_NEAR(fix.longitude_deg, 170.500124833, 1e-4);
        EXPECT_TRUE(fix.utc_valid);
        if (i > 0) {  // GSA and GST follow the GGA of each epoch, so they complete the later fixes
            EXPECT_TRUE(fix.accuracy_valid);
            EXPECT_GT(fix.pdop, 0.0);
        }
    }
    // The first fix is at 00:39:56 UTC, 2396 s into the day. GGA carries only a time of day, so
    // this also checks that the date was taken from another sentence.
    const std::int64_t first = (days_from_civil(2019, 4, 12) * 86400 + 39 * 60 + 56) * 1'000'000'000LL;
    EXPECT_EQ(fixes.front().utc_ns, first);
}

struct NmeaInventory {
    const char* file;
    std::size_t fixes;
};

TEST_F(RealLogs, NmeaLogsGiveOneFixPerValidGga) {
    const NmeaInventory cases[] = {
        {"nmea/gpsd/nmea-rtk.log", 122},
        {"nmea/gpsd/sirfstarv-nmea.log", 118},
        {"nmea/gpsd/ublox-lea-5q.log", 0},  // every GGA there has empty position fields
        {"nmea/gnss_lib_py/nmea_w_correct_checksum.nmea", 2},
        {"nmea/gnss_lib_py/nmea_w_wrong_checksum.nmea", 2},
        {"ubx/gpsd/ublox-zed-f9p_hpg1.11.log", 655},
    };
    for (const auto& c : cases) {
        // A fresh decoder for each log, so that no date or accuracy carries over from the previous
        // one.
        NmeaDecoder decoder;
        std::size_t fixes = 0;
        for (const auto& sentence : frame_log(kGnssData / c.file).nmea) {
            if (auto fix = decoder.decode(sentence)) {
                ++fixes;
                EXPECT_TRUE(std::isfinite(fix->latitude_deg) && std::fabs(fix->latitude_deg) <= 90) << c.file;
            }
        }
        // Checked after the loop so that the row expecting 0 is tested too. An unreadable file
        // would also give 0, but read_file reports that itself.
        EXPECT_EQ(fixes, c.fixes) << c.file;
    }
}

}  // namespace
}  // namespace zavrin::ublox_f9p
