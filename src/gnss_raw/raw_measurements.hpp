#pragma once

// Raw receiver measurements: the u-blox byte stream decoded into observation epochs, epochs turned
// into satellite measurements and single-point solutions with the broadcast ephemerides the
// receiver itself sent, and the pairing of two epochs into carrier-phase differences.
// A decoder belongs to one thread; the free functions are pure.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::gnss {

using Vec3 = std::array<double, 3>;

// GPS time: whole seconds on the time_t scale plus the fraction of a second.
struct GnssTime {
    std::int64_t seconds = 0;
    double fraction = 0.0;

    friend bool operator==(const GnssTime&, const GnssTime&) = default;
};

double seconds_between(const GnssTime& earlier, const GnssTime& later);

enum class GnssSystem : std::uint8_t {
    Gps = 0,
    Glonass = 1,
    Galileo = 2,
    BeiDou = 3,
    Qzss = 4,
    Sbas = 5,
    NavIC = 6,
    Other = 7,
};

// The system code of an RTKLIB system bit.
GnssSystem gnss_system_from_rtklib(int system_bit);

struct RawObservation {
    std::int32_t sat = 0;
    GnssSystem system = GnssSystem::Other;
    std::int32_t prn = 0;
    std::uint8_t code1 = 0;
    std::uint8_t glonass_channel = 0;
    double pseudorange1 = 0.0;
    std::uint8_t code2 = 0;
    double pseudorange2 = 0.0;
    double carrier_phase1 = 0.0;
    double doppler1 = 0.0;
    double cn0_dbhz = 0.0;
    std::uint8_t lli1 = 0;
    double carrier_std_cycles = 0.0;
    double pseudorange_std_m = 0.0;
};

struct ObservationEpoch {
    GnssTime time;
    std::vector<RawObservation> observations;
};

struct GnssMeasurementConfig {
    double elevation_mask_rad = 0.2617993877991494;
    double min_cn0_dbhz = 0.0;
    double doppler_sigma_hz = 1.0;
    bool dual_frequency = false;
};

struct SatelliteObservation {
    std::int32_t sat = 0;
    GnssSystem system = GnssSystem::Other;
    std::int32_t prn = 0;
    Vec3 satellite_position{};
    Vec3 satellite_velocity{};
    double satellite_clock_bias_s = 0.0;
    double satellite_clock_drift = 0.0;
    double elevation_rad = 0.0;
    double azimuth_rad = 0.0;
    double cn0_dbhz = 0.0;
    double pseudorange_m = 0.0;
    double pseudorange_variance_m2 = 0.0;
    std::optional<double> range_rate;
    double range_rate_variance = 0.0;
    std::optional<double> carrier_range;
    double wavelength_m = 0.0;
    std::uint8_t lli = 0;
    bool iono_fallback = false;
};

struct SatelliteEpoch {
    GnssTime time;
    std::vector<SatelliteObservation> observations;
    std::uint64_t no_ephemeris = 0;
    std::uint64_t below_elevation = 0;
    std::uint64_t below_cn0 = 0;
    std::uint64_t excluded = 0;
    std::uint64_t iono_fallbacks = 0;
};

struct SppResidual {
    std::int32_t sat = 0;
    double residual_m = 0.0;
};

struct SppSolution {
    Vec3 position_ecef{};
    Vec3 velocity_ecef{};
    std::array<double, 6> clock_m{};
    std::int32_t satellites_used = 0;
    std::vector<SppResidual> residuals;
};

struct TdcpMeasurement {
    std::int32_t sat = 0;
    GnssSystem system = GnssSystem::Other;
    Vec3 satellite_position_prev{};
    Vec3 satellite_position_cur{};
    double delta_range_m = 0.0;
    double variance_m2 = 0.0;
    double elevation_rad = 0.0;
};

struct TdcpLimits {
    double max_interval_s = 1.5;
    double doppler_tolerance_m = 1.0;
    double phase_sigma_m = 0.003;
};

// The pseudorange error variance of the elevation model with the library's default error factors.
double pseudorange_variance(double elevation_rad, GnssSystem system, bool iono_free);

class UbxRawDecoder {
public:
    explicit UbxRawDecoder(const GnssMeasurementConfig& config);
    ~UbxRawDecoder();
    UbxRawDecoder(const UbxRawDecoder&) = delete;
    UbxRawDecoder& operator=(const UbxRawDecoder&) = delete;

    std::vector<ObservationEpoch> decode(std::span<const std::uint8_t> bytes);
    std::uint64_t ephemeris_count() const;
    SatelliteEpoch satellite_epoch(const ObservationEpoch& epoch, const Vec3& receiver_ecef) const;
    std::optional<SppSolution> single_point(const ObservationEpoch& epoch) const;

    const GnssMeasurementConfig& config() const { return config_; }

private:
    struct State;
    GnssMeasurementConfig config_;
    std::unique_ptr<State> state_;
};

std::vector<TdcpMeasurement> pair_tdcp_measurements(const GnssTime& earlier_time,
                                                    std::span<const SatelliteObservation> earlier,
                                                    const GnssTime& later_time,
                                                    std::span<const SatelliteObservation> later,
                                                    const TdcpLimits& limits);

// (latitude rad, longitude rad, ellipsoidal height m) on WGS84.
Vec3 ecef_to_geodetic(const Vec3& ecef);
Vec3 geodetic_to_ecef(const Vec3& geodetic);
// The rotation from ECEF to local east-north-up, column-major.
std::array<double, 9> ecef_to_enu_rotation(double latitude_rad, double longitude_rad);

}  // namespace zavrin::gnss
