/*
 * Feeds recorded receiver logs through the raw decoder and checks the epochs and ephemerides that
 * come out, then compares the measurement models with values worked out by hand. The decoder keeps
 * state between calls, both unfinished frames and gathered ephemerides, and satellite positions
 * and single-point solutions draw on what it decoded before. Tests therefore create their own
 * decoder and feed it bytes in log order. The variance, phase pairing and coordinate checks need
 * no decoder, just small literal inputs.
 */
#include "gnss_raw/raw_measurements.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

namespace zavrin::gnss {
namespace {

const std::filesystem::path kData = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd";

// Stream buffer iterators read raw bytes, where formatted extraction would skip those that look
// like whitespace. A file that cannot be opened gives an empty vector, so callers should check for
// that first.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One decoder serves all chunks, so a frame cut by a boundary is completed by the next call. The
// last chunk may be shorter: 10 bytes in chunks of 7 are fed as 7 and 3. The chunk size must not
// be zero, or the loop would not advance.
std::vector<ObservationEpoch> decode_in_chunks(const std::vector<std::uint8_t>& bytes, std::size_t chunk) {
    UbxRawDecoder decoder{GnssMeasurementConfig{}};
    std::vector<ObservationEpoch> epochs;
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        const std::size_t n = std::min(chunk, bytes.size() - at);
        for (auto& e : decoder.decode(std::span(bytes).subspan(at, n))) {
            epochs.push_back(std::move(e));
        }
    }
    return epochs;
}

TEST(UbxRawDecoder, DecodesEveryRawFrameOfARealLogWhateverTheChunking) {
    const auto bytes = read_bytes(kData / "ublox-zed-f9p_hpg1.11.log");
    ASSERT_FALSE(bytes.empty());
    const auto whole = decode_in_chunks(bytes, bytes.size());
    ASSERT_EQ(whole.size(), 654u);
    // One byte at a time splits every frame at every position; 7 and 1000 put the boundaries at
    // shifting places within the frames.
    for (const std::size_t chunk : {1u, 7u, 1000u}) {
        const auto split = decode_in_chunks(bytes, chunk);
        ASSERT_EQ(split.size(), whole.size()) << chunk;
        for (std::size_t i = 0; i < whole.size(); ++i) {
            EXPECT_EQ(split[i].time, whole[i].time);
            EXPECT_EQ(split[i].observations.size(), whole[i].observations.size());
        }
    }
    std::size_t observations = 0;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        if (i > 0) {
            // The log runs at one epoch per second, so a dropped epoch would show up here as a gap
            // of about 2 s and a repeated one as 0 s.
            EXPECT_NEAR(seconds_between(whole[i - 1].time, whole[i].time), 1.0, 0.01);
        }
        for (const RawObservation& o : whole[i].observations) {
            ++observations;
            // Zero stands for an absent measurement. Either code or phase may be missing, but an
            // observation with neither should not be emitted.
            EXPECT_FALSE(o.pseudorange1 == 0.0 && o.carrier_phase1 == 0.0);
            EXPECT_EQ(o.carrier_std_cycles, 0.0);
            EXPECT_EQ(o.pseudorange_std_m, 0.0);
            EXPECT_EQ(o.glonass_channel, 0);
            EXPECT_NE(o.system, GnssSystem::Other);
            if (o.pseudorange1 != 0.0) {
                // The bounds, 18,000 to 42,000 km, leave room for medium-orbit satellites at
                // roughly 20,000 km and for geosynchronous ones at nearly twice that.
                EXPECT_GT(o.pseudorange1, 1.8e7);
                EXPECT_LT(o.pseudorange1, 4.2e7);
            }
        }
    }
    EXPECT_GT(observations, 654u * 10);

    // Without navigation subframes no satellite can be placed: every satellite of the five
    // selected systems counts as lacking an ephemeris, and no single-point solution exists.
    UbxRawDecoder decoder{GnssMeasurementConfig{}};
    decoder.decode(bytes);
    EXPECT_EQ(decoder.ephemeris_count(), 0u);
    const ObservationEpoch& epoch = whole.front();
    // The receiver position is ECEF in metres. This one lies about 6,356 km from the Earth's
    // centre, so close to the surface.
    const auto satellites = decoder.satellite_epoch(epoch, {4.19e6, 0.81e6, 4.71e6});
    std::uint64_t selected = 0;
    for (const auto& o : epoch.observations) {
        // SBAS and NavIC observations are left out of the expected count. GnssSystem::Other needs
        // no exclusion, as the loop above checks that it does not occur.
        selected += o.system != GnssSystem::Sbas && o.system != GnssSystem::NavIC ? 1 : 0;
    }
    EXPECT_TRUE(satellites.observations.empty());
    EXPECT_EQ(satellites.no_ephemeris, selected);
    EXPECT_EQ(satellites.time, epoch.time);
    EXPECT_FALSE(decoder.single_point(epoch).has_value());
}

TEST(UbxRawDecoder, GathersEphemeridesFromNavigationSubframes) {
    const auto bytes = read_bytes(kData / "ublox-glo.log");
    UbxRawDecoder decoder{GnssMeasurementConfig{}};
    EXPECT_EQ(decoder.ephemeris_count(), 0u);
    // The cut falls at an arbitrary byte, possibly inside a frame, which the second call then has
    // to complete. The ephemeris count must not drop between the halves.
    const std::size_t half = bytes.size() / 2;
    EXPECT_TRUE(decoder.decode(std::span(bytes).first(half)).empty());
    const auto partway = decoder.ephemeris_count();
    decoder.decode(std::span(bytes).subspan(half));
    EXPECT_GT(decoder.ephemeris_count(), 0u);
    EXPECT_GE(decoder.ephemeris_count(), partway);
}

TEST(UbxRawDecoder, BytesBeforeAnyFrameAndEmptyEpochsGiveNothing) {
    UbxRawDecoder decoder{GnssMeasurementConfig{}};
    // Both sync bytes of a UBX frame, 0xB5 and 0x62, are present but separated by a zero, so they
    // must not be taken for the start of a frame.
    const std::vector<std::uint8_t> junk{'#', ' ', 'n', 'o', 0x00, 0xB5, 0x00, 0x62};
    EXPECT_TRUE(decoder.decode(junk).empty());
    EXPECT_TRUE(decoder.satellite_epoch(ObservationEpoch{}, {}).observations.empty());
    EXPECT_FALSE(decoder.single_point(ObservationEpoch{}).has_value());
}

TEST(GnssSystemCode, FollowsTheLibrarysSystemBits) {
    // A code is recognised when it is exactly one known bit. The value 5 combines the bits for GPS
    // and GLONASS and so maps to Other, as do 0 and the unassigned 128.
    const std::pair<int, GnssSystem> cases[] = {
        {1, GnssSystem::Gps},   {4, GnssSystem::Glonass}, {8, GnssSystem::Galileo}, {32, GnssSystem::BeiDou},
        {16, GnssSystem::Qzss}, {2, GnssSystem::Sbas},    {64, GnssSystem::NavIC},  {0, GnssSystem::Other},
        {5, GnssSystem::Other}, {128, GnssSystem::Other}};
    for (const auto& [bit, system] : cases) {
        EXPECT_EQ(gnss_system_from_rtklib(bit), system) << bit;
    }
}

TEST(PseudorangeVariance, FollowsTheElevationModel) {
    const double zenith = std::numbers::pi / 2;
    // The base variance is 0.81 + 0.81 / sin(elevation), which is 1.62 at the zenith. GLONASS
    // scales it by 2.25 and SBAS by 9; passing true as the last argument also scales by 9.
    EXPECT_NEAR(pseudorange_variance(zenith, GnssSystem::Gps, false), 1.62, 1e-12);
    EXPECT_NEAR(pseudorange_variance(zenith, GnssSystem::Glonass, false), 1.62 * 2.25, 1e-12);
    EXPECT_NEAR(pseudorange_variance(zenith, GnssSystem::Sbas, false), 1.62 * 9.0, 1e-12);
    EXPECT_NEAR(pseudorange_variance(zenith, GnssSystem::Gps, true), 1.62 * 9.0, 1e-12);
    // Below five degrees the model holds at five degrees.
    const double five = 5.0 * std::numbers::pi / 180.0;
    EXPECT_DOUBLE_EQ(pseudorange_variance(3.0 * std::numbers::pi / 180.0, GnssSystem::Gps, false),
                     pseudorange_variance(five, GnssSystem::Gps, false));
    // At five degrees the sine is about 0.0872, giving roughly 10.1 square metres, the largest GPS
    // value the model returns without the flag.
    EXPECT_NEAR(pseudorange_variance(five, GnssSystem::Gps, false), 0.81 + 0.81 / std::sin(five), 1e-12);
}

// The satellite number goes into the position so a pair can be traced back to its source. The
// elevation of 30 degrees has a sine of 0.5, which keeps the expected variance easy to compute.
SatelliteObservation phase_observation(int sat, double carrier, double clock_bias_s, double rate) {
    SatelliteObservation o;
    o.sat = sat;
    o.system = GnssSystem::Gps;
    o.satellite_position = {1.0 * sat, 2.0, 3.0};
    o.carrier_range = carrier;
    o.satellite_clock_bias_s = clock_bias_s;
    o.range_rate = rate;
    o.elevation_rad = std::numbers::pi / 6;
    return o;
}

TEST(TdcpPairing, PairsConsistentPhaseOfTheSameSatellite) {
    const GnssTime t0{100, 0.25};
    const GnssTime t1{101, 0.15};  // 0.9 s later
    const std::vector<SatelliteObservation> earlier{
        phase_observation(3, 1000.0, 1e-6, 10.0), phase_observation(5, 2000.0, 0.0, -4.0),
        phase_observation(7, 3000.0, 0.0, 1.0), phase_observation(9, 4000.0, 0.0, 0.0)};
    // Over 0.9 s the Doppler of -4 m/s predicts -3.6 m, exactly the phase change given here, so
    // the lli flag alone must cause the rejection. The same holds for satellite 7, whose 0.9 m
    // change also fits its Doppler.
    auto slipped = phase_observation(5, 1996.4, 0.0, -4.0);
    slipped.lli = 1;
    auto half_cycle = phase_observation(7, 3000.9, 0.0, 1.0);
    half_cycle.lli = 2;
    auto inconsistent = phase_observation(9, 4005.0, 0.0, 0.0);  // Doppler says it stood still
    auto no_phase = phase_observation(3, 0.0, 1e-6, 10.0);
    no_phase.carrier_range.reset();
    const std::vector<SatelliteObservation> later{phase_observation(3, 1009.0, 1e-6, 10.0), slipped,
                                                  half_cycle, inconsistent,
                                                  phase_observation(11, 1.0, 0.0, 0.0)};
    const auto pairs = pair_tdcp_measurements(t0, earlier, t1, later, {});
    // Only satellite 3 survives: its phase grows by 9 m, just what 10 m/s over 0.9 s predicts. Its
    // clock bias is equal in both epochs and cancels. Satellite 11 has no earlier phase to pair
    // with.
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].sat, 3);
    EXPECT_NEAR(pairs[0].delta_range_m, 9.0, 1e-6);
    // The phase sigma is 0.003 m divided by the sine of the elevation, 0.006 m here. Differencing
    // two epochs doubles the variance to 7.2e-5 square metres.
    const double s = 0.003 / 0.5;
    EXPECT_NEAR(pairs[0].variance_m2, 2 * s * s, 1e-15);
    EXPECT_EQ(pairs[0].satellite_position_prev, earlier[0].satellite_position);

    // The time steps here are 0 s and then 2 s. At 10 m/s the Doppler of satellite 3 would predict
    // 0 m and 20 m, against a phase change of 9 m.
    EXPECT_TRUE(pair_tdcp_measurements(t0, earlier, t0, later, {}).empty());
    EXPECT_TRUE(pair_tdcp_measurements(t0, earlier, GnssTime{102, 0.25}, later, {}).empty());
    const std::vector<SatelliteObservation> without_phase{no_phase};
    EXPECT_TRUE(pair_tdcp_measurements(t0, without_phase, t1, later, {}).empty());
}

TEST(GeodeticConversions, RoundTripAndEnuAxes) {
    // Latitude and longitude are in radians and height in metres. An angle tolerance of 1e-12
    // amounts to a few micrometres on the ground.
    const Vec3 geodetic{0.84, 0.2, 312.0};
    const Vec3 back = ecef_to_geodetic(geodetic_to_ecef(geodetic));
    EXPECT_NEAR(back[0], geodetic[0], 1e-12);
    EXPECT_NEAR(back[1], geodetic[1], 1e-12);
    EXPECT_NEAR(back[2], geodetic[2], 1e-6);
    const auto e = ecef_to_enu_rotation(0.0, 0.0);
    // At latitude 0, longitude 0: east is +y, north +z, up +x (column-major).
    const std::array<double, 9> expected{0, 0, 1, 1, 0, 0, 0, 1, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(e[i], expected[i], 1e-15) << i;
    }
}

}  // namespace
}  // namespace zavrin::gnss
