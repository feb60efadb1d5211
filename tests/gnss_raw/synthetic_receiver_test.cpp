/*
 * Closes the loop between the synthetic receiver and the raw decoder: frames built for a known
 * antenna position are decoded again, and the solution or the corrected pseudoranges are compared
 * with what went in. DecodedFrame covers the case of one measurement frame, while the ephemeris
 * test joins the frames of two receivers into one log. In each case the navigation frames go in
 * ahead of the measurements that need them.
 */
#include "synthetic_receiver_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace zavrin::gnss {
namespace {

using testing_support::AntennaState;
using testing_support::ReceiverStreamOptions;
using testing_support::SyntheticReceiver;

constexpr double kC = 299792458.0;

// A decoder fed the receiver's navigation frames and then one measurement frame.
struct DecodedFrame {
    // The receiver is taken by non-const reference because building a frame advances its lock
    // time. Unless exactly one epoch comes out, `epoch` stays empty, so the tests check the number
    // of observations before they trust the rest.
    explicit DecodedFrame(SyntheticReceiver& receiver, const AntennaState& antenna, bool dual_frequency)
        : decoder(GnssMeasurementConfig{0.2617993877991494, 0.0, 1.0, dual_frequency}) {
        for (const auto& frame : receiver.navigation_frames()) {
            decoder.decode(frame);
        }
        auto epochs = decoder.decode(receiver.measurement_frame(antenna));
        if (epochs.size() == 1) {
            epoch = std::move(epochs.front());
        }
    }

    // Pseudorange with the satellite clock taken out, per satellite.
    std::map<std::int32_t, double> pseudoranges(const Eigen::Vector3d& at) const {
        std::map<std::int32_t, double> out;
        const SatelliteEpoch satellites = decoder.satellite_epoch(epoch, {at.x(), at.y(), at.z()});
        for (const SatelliteObservation& s : satellites.observations) {
            out[s.sat] = s.pseudorange_m - kC * s.satellite_clock_bias_s;
        }
        return out;
    }

    UbxRawDecoder decoder;
    ObservationEpoch epoch;
};

// Sixty seconds after the default ephemeris time and about 14 m from the site, so a solver that
// merely returned the site would miss the 1 cm limit by far.
AntennaState antenna_near_site(const SyntheticReceiver& receiver) {
    AntennaState antenna;
    antenna.time_of_week_s = 302'460.0;
    const Eigen::Vector3d enu(12.0, -7.0, 1.5);
    antenna.position_ecef = receiver.site_ecef() + receiver.ecef_from_enu() * enu;
    return antenna;
}

// The 75 m clock is the receiver's default option. Every observation has to be used in the
// solution, because the generator already left out the satellites below the mask.
TEST(SyntheticReceiverFrames, GiveEphemeridesAndASinglePointSolutionOnTheAntenna) {
    SyntheticReceiver receiver;
    const AntennaState antenna = antenna_near_site(receiver);
    const DecodedFrame decoded(receiver, antenna, false);
    EXPECT_EQ(decoded.decoder.ephemeris_count(), 24u);
    ASSERT_GE(decoded.epoch.observations.size(), 6u);
    EXPECT_DOUBLE_EQ(seconds_between(receiver.gnss_time(antenna.time_of_week_s), decoded.epoch.time), 0.0);

    const auto solution = decoded.decoder.single_point(decoded.epoch);
    ASSERT_TRUE(solution.has_value());
    const Eigen::Vector3d position(solution->position_ecef[0], solution->position_ecef[1],
                                   solution->position_ecef[2]);
    EXPECT_LT((position - antenna.position_ecef).norm(), 0.01);
    EXPECT_NEAR(solution->clock_m[0], 75.0, 0.01);
    EXPECT_EQ(static_cast<std::size_t>(solution->satellites_used), decoded.epoch.observations.size());
}

// A log that crosses an ephemeris change, solved again after all of it was decoded as the final
// solve does: the early epoch still finds the ephemerides that were valid at its time.
TEST(SyntheticReceiverFrames, EpochsBeforeAnEphemerisChangeKeepTheirEphemerides) {
    ReceiverStreamOptions first_set;
    ReceiverStreamOptions second_set;
    second_set.ephemeris_time_of_week_s = first_set.ephemeris_time_of_week_s + 7200.0;
    second_set.issue_of_data = 46;
    // Two receivers, because each builds its frames from the ephemerides in its own decoder. Both
    // sets give a satellite the same mean anomaly, but at reference times two hours apart, about
    // 60 degrees along the orbit. Solving an epoch with the wrong set would therefore miss the 1
    // cm limit.
    SyntheticReceiver before(first_set);
    SyntheticReceiver after(second_set);
    const AntennaState early = antenna_near_site(before);
    AntennaState late = early;
    late.time_of_week_s += 7200.0;

    std::vector<std::uint8_t> log;
    const auto append = [&log](const std::vector<std::uint8_t>& frame) {
        log.insert(log.end(), frame.begin(), frame.end());
    };
    for (const auto& frame : before.navigation_frames()) append(frame);
    append(before.measurement_frame(early));
    for (const auto& frame : after.navigation_frames()) append(frame);
    append(after.measurement_frame(late));

    UbxRawDecoder decoder(GnssMeasurementConfig{});
    const std::vector<ObservationEpoch> epochs = decoder.decode(log);
    ASSERT_EQ(epochs.size(), 2u);
    // Two sets of 24: the later set must be stored beside the earlier one, not over it.
    EXPECT_EQ(decoder.ephemeris_count(), 48u);
    const AntennaState antennas[] = {early, late};
    for (std::size_t i = 0; i < epochs.size(); ++i) {
        const Eigen::Vector3d& truth = antennas[i].position_ecef;
        const SatelliteEpoch satellites =
            decoder.satellite_epoch(epochs[i], {truth.x(), truth.y(), truth.z()});
        EXPECT_EQ(satellites.no_ephemeris, 0u) << "epoch " << i;
        EXPECT_EQ(satellites.observations.size(), epochs[i].observations.size()) << "epoch " << i;
        const auto solution = decoder.single_point(epochs[i]);
        ASSERT_TRUE(solution.has_value()) << "epoch " << i;
        const Eigen::Vector3d position(solution->position_ecef[0], solution->position_ecef[1],
                                       solution->position_ecef[2]);
        EXPECT_LT((position - truth).norm(), 0.01) << "epoch " << i;
    }
}

// The ionosphere-free pseudorange does not see a delay that scales with 1/f^2, whatever its size
// per satellite; the single-frequency pseudorange keeps all of it.
TEST(IonosphereFreePseudorange, CancelsADelayScalingWithTheInverseSquareOfFrequency) {
    ReceiverStreamOptions options;
    options.dual_frequency = true;
    SyntheticReceiver quiet(options);
    SyntheticReceiver disturbed(options);
    const AntennaState calm = antenna_near_site(quiet);
    AntennaState stormy = calm;
    for (int prn = 1; prn <= 24; ++prn) {
        // From 2.9 m for PRN 1 to 23.6 m for PRN 24, so no offset common to the satellites could
        // explain the result.
        stormy.l1_ionosphere_m[prn] = 2.0 + 0.9 * prn;
    }

    for (const bool dual_frequency : {true, false}) {
        // Both receivers send two bands in either mode; only the decoder's setting changes. Clock
        // and modelled atmosphere are the same in both frames, so the difference leaves the added
        // delay. For PRN 10 that is 11 m on L1 and 18.12 m on L2, and gamma * 11 - 18.12 comes to
        // zero in the ionosphere-free combination.
        const auto without = DecodedFrame(quiet, calm, dual_frequency).pseudoranges(calm.position_ecef);
        const auto with = DecodedFrame(disturbed, stormy, dual_frequency).pseudoranges(calm.position_ecef);
        ASSERT_GE(with.size(), 6u);
        ASSERT_EQ(with.size(), without.size());
        for (const auto& [sat, pseudorange] : with) {
            const double expected = dual_frequency ? 0.0 : stormy.l1_ionosphere_m.at(sat);
            EXPECT_NEAR(pseudorange - without.at(sat), expected, 1e-3)
                << "satellite " << sat << (dual_frequency ? ", dual frequency" : ", single frequency");
        }
    }
}

}  // namespace
}  // namespace zavrin::gnss
