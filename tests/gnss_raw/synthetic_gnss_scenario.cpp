/*
 * Simulates a vehicle driving an arc under twelve moving satellites and derives the measurements
 * its antenna would receive, keeping the truth beside them. Satellite positions are fixed first;
 * then, for every epoch, the vehicle pose in the map frame is carried through yaw, offset and
 * lever arm to an ECEF antenna, from which ranges, rates and phases follow. One seeded generator
 * supplies all the noise, so adding, removing or reordering a draw changes everything after it.
 * Outlier marks are appended in step with the observations and must stay so.
 */
#include "gnss_raw/synthetic_gnss_scenario.hpp"

#include "gnss_raw/measurement_geometry.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <numbers>
#include <random>

namespace zavrin::gnss::testing_support {
namespace {

constexpr double kC = 299792458.0;
constexpr double kOrbitRadius = 26.56e6;
// This is the carrier wavelength at 1575.42 MHz, about 0.19 m. It serves both systems used here,
// as GPS L1 and Galileo E1 share that frequency.
constexpr double kWavelength = kC / 1.57542e9;

// Position and velocity are in ECEF. The velocity is held constant, so a satellite moves along a
// straight line from position0.
struct Satellite {
    GnssSystem system;
    int sat;
    Eigen::Vector3d position0;
    Eigen::Vector3d velocity;
};

Eigen::Vector3d to_vec(const Vec3& v) {
    return {v[0], v[1], v[2]};
}

Vec3 to_array(const Eigen::Vector3d& v) {
    return {v.x(), v.y(), v.z()};
}

std::vector<Satellite> constellation(const Eigen::Vector3d& site, const Eigen::Matrix3d& enu_from_ecef) {
    // Azimuth and elevation (degrees) over the site; the position sits on the orbit radius along that
    // direction, moving at orbital speed across the line of sight.
    const double layout[][2] = {{10, 70}, {75, 40},  {140, 25}, {200, 55}, {260, 30}, {320, 45},
                                {35, 20}, {110, 60}, {235, 18}, {290, 75}, {170, 35}, {350, 28}};
    std::vector<Satellite> satellites;
    int index = 0;
    for (const auto& azel : layout) {
        const double az = azel[0] * std::numbers::pi / 180.0;
        const double el = azel[1] * std::numbers::pi / 180.0;
        const Eigen::Vector3d enu(std::cos(el) * std::sin(az), std::cos(el) * std::cos(az), std::sin(el));
        // The transpose of a rotation is its inverse, so this turns the local direction into ECEF.
        const Eigen::Vector3d direction = enu_from_ecef.transpose() * enu;
        // Distance along the direction that reaches the orbit radius.
        const double b = site.dot(direction);
        // This solves |site + d * direction| = orbit radius, a quadratic in d. The site lies
        // inside the orbit, so the roots have opposite signs and the positive one is taken.
        // Straight overhead, b is about 6.37e6 m and d comes to about 20.2e6 m.
        const double distance = -b + std::sqrt(b * b - site.squaredNorm() + kOrbitRadius * kOrbitRadius);
        const Eigen::Vector3d position = site + distance * direction;
        // The cross product is perpendicular to the position vector, so the distance from the
        // Earth's centre hardly changes: 180 km of travel in a minute adds only about 600 m. A
        // satellite on the polar axis would give no direction here.
        const Eigen::Vector3d across = position.cross(Eigen::Vector3d::UnitZ()).normalized();
        // Every third satellite, with indices 2, 5, 8 and 11, is Galileo, leaving eight for GPS.
        // Both systems are needed for the offset between their clocks to appear in the data.
        const GnssSystem system = index % 3 == 2 ? GnssSystem::Galileo : GnssSystem::Gps;
        satellites.push_back({system, 1 + index, position, 3000.0 * across});
        ++index;
    }
    return satellites;
}

}  // namespace

Scenario make_scenario(const ScenarioOptions& options) {
    std::mt19937 random(options.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);

    const Vec3 site_geodetic{48.1 * std::numbers::pi / 180.0, 11.6 * std::numbers::pi / 180.0, 520.0};
    const Eigen::Vector3d site = to_vec(geodetic_to_ecef(site_geodetic));
    const auto e = ecef_to_enu_rotation(site_geodetic[0], site_geodetic[1]);
    const Eigen::Matrix3d enu_from_ecef = Eigen::Map<const Eigen::Matrix3d>(e.data());
    const auto satellites = constellation(site, enu_from_ecef);

    const Eigen::Matrix3d map_to_enu =
        Eigen::AngleAxisd(options.map_yaw_rad, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    Scenario scenario;
    scenario.map_offset_m = options.map_offset_m;
    scenario.map_yaw_rad = options.map_yaw_rad;

    // The rate must not be zero. At the default 10 Hz, 600 epochs end at 59.9 s, by which time the
    // vehicle has turned 2 * 59.9 / 40, about 3 rad, or just under half the circle.
    const double dt = 1.0 / options.rate_hz;
    const double radius = 40.0;
    const double speed = 2.0;
    std::vector<double> ambiguity(satellites.size());
    for (auto& a : ambiguity) {
        // Each satellite gets one whole number of wavelengths for the entire capture. Because it
        // stays constant, it cancels when phases of two epochs are subtracted, and no cycle slips
        // occur.
        a = std::round(1e6 * uniform(random)) * kWavelength;
    }
    for (std::size_t i = 0; i < options.epochs; ++i) {
        const double t = static_cast<double>(i) * dt;
        const double angle = speed * t / radius;
        // The vehicle in the map frame: a circle, heading along it, a slight slope.
        const Eigen::Vector3d map_position(radius * std::sin(angle), radius * (1.0 - std::cos(angle)),
                                           0.02 * t);
        // This is the time derivative of map_position, so the two must be changed together, or the
        // Doppler would contradict the ranges.
        const Eigen::Vector3d map_velocity(speed * std::cos(angle), speed * std::sin(angle), 0.02);
        const Eigen::Matrix3d body_to_map =
            Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitZ()).toRotationMatrix();

        GnssSmootherEpoch epoch;
        epoch.lio_pose.setIdentity();
        epoch.lio_pose.topLeftCorner<3, 3>() = body_to_map;
        epoch.lio_pose.topRightCorner<3, 1>() = map_position;
        epoch.lio_velocity = map_velocity;
        // Time is split into whole seconds and a fraction in [0, 1): t = 12.3 adds 12 to the
        // seconds and leaves about 0.3.
        epoch.satellites.time = {1'400'000'000 + static_cast<std::int64_t>(std::floor(t)), t - std::floor(t)};

        // The lever arm is rotated from body to map, added to the position, turned by the map yaw
        // and then shifted. At t = 0 with the defaults the antenna lies at about (12.08, -6.94,
        // 1.80) m east, north and up.
        const Eigen::Vector3d antenna_enu =
            map_to_enu * (map_position + body_to_map * options.lever_arm_m) + options.map_offset_m;
        const Eigen::Vector3d antenna = site + enu_from_ecef.transpose() * antenna_enu;
        const Eigen::Vector3d antenna_velocity = enu_from_ecef.transpose() * (map_to_enu * map_velocity);
        const double base_clock = 3.0e4 + 0.8 * t;  // metres; drift 0.8 m/s
        const double galileo_offset = 4.5;

        for (std::size_t s = 0; s < satellites.size(); ++s) {
            const Satellite& sat = satellites[s];
            const Eigen::Vector3d position = sat.position0 + sat.velocity * t;
            Eigen::Vector3d unit;
            // The call also fills unit, the direction from the antenna to the satellite, which the
            // elevation and the range rate below depend on.
            const double range = geometric_range(position, antenna, unit);
            const Eigen::Vector3d local = enu_from_ecef * unit;
            // Rounding can push the component slightly past 1, for which asin would return NaN.
            const double elevation = std::asin(std::clamp(local.z(), -1.0, 1.0));
            const double clock = base_clock + (sat.system == GnssSystem::Galileo ? galileo_offset : 0.0);

            SatelliteObservation o;
            o.sat = sat.sat;
            o.system = sat.system;
            o.prn = sat.sat;
            o.satellite_position = to_array(position);
            o.satellite_velocity = to_array(sat.velocity);
            o.elevation_rad = elevation;
            o.cn0_dbhz = 42.0;
            o.pseudorange_variance_m2 = pseudorange_variance(elevation, sat.system, false);
            // The noise is scaled by the same variance that is handed to the smoother, so the
            // weights it derives from it fit the actual scatter.
            o.pseudorange_m = range + clock + std::sqrt(o.pseudorange_variance_m2) * normal(random);
            const bool outlier = uniform(random) < options.outlier_fraction;
            if (outlier) {
                // A gross error shifts the pseudorange by 40 to 100 m in either direction. The
                // carrier phase and range rate of the observation stay unaffected.
                o.pseudorange_m += (uniform(random) < 0.5 ? -1.0 : 1.0) * (40.0 + 60.0 * uniform(random));
            }
            scenario.outlier.push_back(outlier);
            // This is the time derivative of the factor times (satellite x * antenna y - satellite
            // y * antenna x); the product rule gives the four terms.
            const double sagnac_rate =
                2.4323877909897254e-13 *
                (antenna.y() * sat.velocity.x() - sat.velocity.y() * antenna.x() +
                 position.x() * antenna_velocity.y() - position.y() * antenna_velocity.x());
            // The rate is positive when the satellite recedes. The 0.8 must equal the drift in
            // base_clock, or Doppler and the change of the ranges would disagree.
            o.range_rate =
                unit.dot(sat.velocity - antenna_velocity) + 0.8 + sagnac_rate + 0.03 * normal(random);
            o.range_rate_variance = 0.0362;
            // The phase has the same range and clock as the pseudorange but just 2 mm of noise,
            // plus the constant ambiguity.
            o.carrier_range = range + clock + ambiguity[s] + 0.002 * normal(random);
            o.wavelength_m = kWavelength;
            epoch.satellites.observations.push_back(o);
        }

        SppSolution spp;
        // The single-point position misses the antenna by random errors of 1, 1 and 2 m (one
        // sigma) along the ECEF axes, so the first epoch is not an exact reference.
        spp.position_ecef =
            to_array(antenna + Eigen::Vector3d(normal(random), normal(random), 2.0 * normal(random)));
        spp.clock_m[0] = base_clock + 3.0 * normal(random);
        // This entry holds the Galileo offset relative to the first clock, not a full clock value,
        // and must match the offset added to the measurements above.
        spp.clock_m[2] = galileo_offset;
        spp.satellites_used = static_cast<int>(satellites.size());
        epoch.spp = spp;
        scenario.epochs.push_back(std::move(epoch));
    }
    return scenario;
}

}  // namespace zavrin::gnss::testing_support
