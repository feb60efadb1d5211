/*
 * Turns u-blox receiver bytes into observation epochs, and epochs into corrected satellite
 * measurements, single-point fixes and carrier-phase differences, with RTKLIB supplying the orbit
 * and atmosphere models. decode feeds the library's decoder and copies its ephemerides into a
 * longer history. satellite_epoch and single_point convert an epoch back to library records, lend
 * the decoder's navigation data the history's best records, and put the old ones back on return.
 * An epoch can therefore use only ephemerides from bytes already decoded. pair_tdcp_measurements
 * works on satellite observations from two epochs.
 */
#include "gnss_raw/raw_measurements.hpp"

#include "gnss_raw/rtklib_support.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zavrin::gnss {
namespace {

constexpr double kSpeedOfLight = 299792458.0;
constexpr double kPseudorangeBiasVariance = 0.09;
constexpr double kMinVarianceElevation = 0.08726646259971647;
// Applies to both the single-point fix and the satellite measurements. SBAS and NavIC have no bit
// here, so satellite_epoch skips them without raising a reject counter.
constexpr int kSmootherSystems = SYS_GPS | SYS_GLO | SYS_GAL | SYS_QZS | SYS_CMP;

gtime_t to_rtklib(const GnssTime& time) {
    gtime_t t{};
    t.time = static_cast<time_t>(time.seconds);
    t.sec = time.fraction;
    return t;
}

GnssTime from_rtklib(const gtime_t& time) {
    return {static_cast<std::int64_t>(time.time), time.sec};
}

// Code and pseudorange are kept for two frequency slots, but phase, Doppler, C/N0 and loss-of-lock
// flags for the first alone, so range rates and carrier ranges later come from that signal.
RawObservation from_rtklib(const obsd_t& record) {
    RawObservation o;
    o.sat = record.sat;
    int prn = 0;
    o.system = gnss_system_from_rtklib(satsys(record.sat, &prn));
    o.prn = prn;
    o.code1 = record.code[0];
    o.pseudorange1 = record.P[0];
    o.code2 = record.code[1];
    o.pseudorange2 = record.P[1];
    o.carrier_phase1 = record.L[0];
    o.doppler1 = record.D[0];
    o.cn0_dbhz = record.SNR[0] * SNR_UNIT;
    o.lli1 = record.LLI[0];
    return o;
}

std::vector<obsd_t> to_rtklib(const ObservationEpoch& epoch) {
    std::vector<obsd_t> records(epoch.observations.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RawObservation& o = epoch.observations[i];
        obsd_t& r = records[i];
        // Zeroing makes the slots not filled below read as zero, which stands for no measurement.
        std::memset(&r, 0, sizeof r);
        r.time = to_rtklib(epoch.time);
        r.rcv = 1;
        r.sat = static_cast<std::uint8_t>(o.sat);
        r.LLI[0] = o.lli1;
        r.code[0] = o.code1;
        r.code[1] = o.code2;
        r.P[0] = o.pseudorange1;
        r.P[1] = o.pseudorange2;
        r.L[0] = o.carrier_phase1;
        r.D[0] = static_cast<float>(o.doppler1);
        // The library stores C/N0 as a 16-bit count of SNR_UNIT; converting a double outside that
        // range would be undefined, hence the clamp before the cast.
        r.SNR[0] = static_cast<std::uint16_t>(std::clamp(o.cn0_dbhz / SNR_UNIT, 0.0, 65535.0));
    }
    return records;
}

// Shared by satellite_epoch and single_point, so both work with the same mask, constellations and
// models. nf and ionoopt change together because the ionosphere-free combination needs two signals
// per satellite.
prcopt_t rtklib_options(const GnssMeasurementConfig& config) {
    prcopt_t options = prcopt_default;
    options.mode = PMODE_SINGLE;
    options.nf = config.dual_frequency ? 2 : 1;
    options.navsys = kSmootherSystems;
    options.elmin = config.elevation_mask_rad;
    options.sateph = EPHOPT_BRDC;
    options.ionoopt = config.dual_frequency ? IONOOPT_IFLC : IONOOPT_BRDC;
    options.tropopt = TROPOPT_SAAS;
    // err[4] is the Doppler noise in Hz for the library's velocity estimate; posopt[4] below turns
    // on its fault detection and exclusion, which can retry a failed fix with a satellite left
    // out.
    options.err[4] = config.doppler_sigma_hz;
    options.posopt[4] = 1;
    return options;
}

// Takes the first match. While EpochEphemerides has its records swapped in there is at most one
// per satellite, so the first is also the one selected for the epoch.
const eph_t* first_ephemeris(const nav_t& nav, int sat) {
    for (int i = 0; i < nav.n; ++i) {
        if (nav.eph[i].sat == sat) {
            return &nav.eph[i];
        }
    }
    return nullptr;
}

const geph_t* first_glonass_ephemeris(const nav_t& nav, int sat) {
    for (int i = 0; i < nav.ng; ++i) {
        if (nav.geph[i].sat == sat) {
            return &nav.geph[i];
        }
    }
    return nullptr;
}

// Group delay of the broadcast ephemeris in metres; 0 without a record.
double group_delay(const nav_t& nav, int sat, int system, int entry) {
    // GLONASS has a single delay field, so entry is ignored; the other systems use it to index
    // tgd. Both are in seconds: 10 ns becomes about 3 m.
    if (system == SYS_GLO) {
        const geph_t* record = first_glonass_ephemeris(nav, sat);
        return record ? -record->dtaun * kSpeedOfLight : 0.0;
    }
    const eph_t* record = first_ephemeris(nav, sat);
    return record ? record->tgd[entry] * kSpeedOfLight : 0.0;
}

// The ionosphere-free combination of slot 1 and its partner: the first-order ionospheric delay
// scales with 1/f^2 and cancels. The broadcast clocks of GPS, QZSS, Galileo and GLONASS refer to
// this combination already; BeiDou's refer to B3I, so the B1I and B2I delays are taken off first.
double iono_free_pseudorange(const obsd_t& record, const nav_t& nav, int system) {
    const double f1 = sat2freq(record.sat, record.code[0], &nav);
    const double f2 = sat2freq(record.sat, record.code[1], &nav);
    // An unknown frequency cannot be combined, and equal frequencies would make gamma 1 and the
    // divisor below zero. The 0 returned makes satellite_epoch drop the satellite.
    if (f1 == 0.0 || f2 == 0.0 || f1 == f2) {
        return 0.0;
    }
    double p1 = record.P[0];
    double p2 = record.P[1];
    if (system == SYS_CMP) {
        if (record.code[0] == CODE_L2I) {
            p1 -= group_delay(nav, record.sat, system, 0);
        }
        if (record.code[1] == CODE_L7I) {
            p2 -= group_delay(nav, record.sat, system, 1);
        }
    }
    // With gamma = 1.65, a true range of 20000000 m and 10 m of delay on the first signal, the
    // second carries 16.5 m: (1.65 * 20000010 - 20000016.5) / 0.65 gives 20000000 again.
    const double gamma = (f1 / f2) * (f1 / f2);
    return (gamma * p1 - p2) / (gamma - 1.0);
}

// The pseudorange with the broadcast group delay removed, or the ionosphere-free combination;
// 0 when unusable.
double corrected_pseudorange(const obsd_t& record, const nav_t& nav, int system, bool iono_free,
                             double& bias_variance) {
    const double p1 = record.P[0];
    if (p1 == 0.0 || (iono_free && record.P[1] == 0.0)) {
        return 0.0;
    }
    bias_variance = kPseudorangeBiasVariance;
    if (iono_free) {
        return iono_free_pseudorange(record, nav, system);
    }
    const int sat = record.sat;
    switch (system) {
    case SYS_GPS:
    case SYS_QZS:
        return p1 - group_delay(nav, sat, system, 0);
    case SYS_GLO:
        return p1 - group_delay(nav, sat, system, 0) / 0.6530612244897962;
    case SYS_GAL:
        // The delay has to match the message type whose clock is in use: entry 0 goes with the
        // F/NAV clock, entry 1 with the I/NAV clock.
        return p1 - group_delay(nav, sat, system, getseleph(SYS_GAL) ? 0 : 1);
    case SYS_CMP:
        if (record.code[0] == CODE_L2I) {
            return p1 - group_delay(nav, sat, system, 0);
        }
        if (record.code[0] == CODE_L1P) {
            return p1 - group_delay(nav, sat, system, 2);
        }
        return p1 - (group_delay(nav, sat, system, 2) + group_delay(nav, sat, system, 4));
    case SYS_IRN:
        return p1 - 4.487029111531191 * group_delay(nav, sat, system, 0);
    default:
        return p1;
    }
}

// Scales the standard deviation, not the variance: pseudorange_variance squares it, so 1.5 raises
// the variance 2.25 times.
double system_factor(GnssSystem system) {
    switch (system) {
    case GnssSystem::Sbas:
        return 3.0;
    case GnssSystem::Glonass:
    case GnssSystem::NavIC:
        return 1.5;
    default:
        return 1.0;
    }
}

// Every ephemeris the satellites broadcast, per satellite in order of reference time. The library's
// decoder keeps only the newest per satellite, but the final solve revisits every epoch after the
// whole log is decoded, when the early epochs' ephemerides have long been replaced.
class EphemerisHistory {
public:
    // Broadcast ephemerides are valid for hours; this many per satellite covers a day of GPS and
    // half a day of Galileo's ten-minute updates, and bounds a long session's memory.
    static constexpr std::size_t kPerSatellite = 96;

    // Copies the records of the decoder's navigation data not held yet.
    void keep_new(const nav_t& nav) {
        // All slots are rescanned on each call and keep drops those already held. The satellite
        // range check skips unused slots, whose number is 0, and keeps the index sat - 1 within
        // the per-satellite lists.
        for (int i = 0; i < nav.n; ++i) {
            if (nav.eph[i].sat >= 1 && nav.eph[i].sat <= MAXSAT) keep(ephemerides_, nav.eph[i]);
        }
        for (int i = 0; i < nav.ng; ++i) {
            if (nav.geph[i].sat >= 1 && nav.geph[i].sat <= MAXSAT) keep(glonass_, nav.geph[i]);
        }
    }

    std::uint64_t size() const {
        std::uint64_t count = 0;
        for (const auto& records : ephemerides_) count += records.size();
        for (const auto& records : glonass_) count += records.size();
        return count;
    }

    // For each satellite, the record the library's own selection would take among all held: the
    // reference time nearest the epoch, and for Galileo the nearest one not after it.
    void select_at(const gtime_t& time, std::span<const obsd_t> records, std::vector<eph_t>& eph,
                   std::vector<geph_t>& geph) const {
        eph.clear();
        geph.clear();
        for (const obsd_t& record : records) {
            const int sat = record.sat;
            if (sat < 1 || sat > MAXSAT) continue;
            // Both tables are asked for each satellite; the one its system does not use has an
            // empty list and yields null. The none_of test keeps a satellite that appears twice in
            // the epoch from being added twice.
            if (const geph_t* g = nearest(glonass_[sat - 1], time, false);
                g && std::none_of(geph.begin(), geph.end(), [&](const geph_t& e) { return e.sat == sat; })) {
                geph.push_back(*g);
            }
            const bool galileo = satsys(sat, nullptr) == SYS_GAL;
            if (const eph_t* e = nearest(ephemerides_[sat - 1], time, galileo);
                e && std::none_of(eph.begin(), eph.end(), [&](const eph_t& x) { return x.sat == sat; })) {
                eph.push_back(*e);
            }
        }
    }

private:
    // Two records that differ only in code both stay in the history, as do re-uploads with the
    // same reference time but a new issue number.
    static bool same(const eph_t& a, const eph_t& b) {
        return a.iode == b.iode && a.iodc == b.iodc && a.code == b.code && timediff(a.toe, b.toe) == 0.0;
    }
    static bool same(const geph_t& a, const geph_t& b) {
        return a.iode == b.iode && timediff(a.toe, b.toe) == 0.0;
    }

    template <typename Record>
    static void keep(std::vector<std::vector<Record>>& by_satellite, const Record& record) {
        auto& held = by_satellite[static_cast<std::size_t>(record.sat - 1)];
        if (std::any_of(held.begin(), held.end(), [&](const Record& r) { return same(r, record); })) return;
        // Inserting before the first strictly later toe keeps the list in ascending order and puts
        // an equal toe after those already held. nearest relies on both.
        const auto after = std::find_if(held.begin(), held.end(),
                                        [&](const Record& r) { return timediff(r.toe, record.toe) > 0.0; });
        held.insert(after, record);
        // The front has the oldest reference time. When the list is full and the new record is
        // older than all the others, the new one is what gets dropped.
        if (held.size() > kPerSatellite) held.erase(held.begin());
    }

    // Ties go to the later record, a re-upload with the same reference time.
    template <typename Record>
    static const Record* nearest(const std::vector<Record>& held, const gtime_t& time, bool not_after) {
        const Record* best = nullptr;
        const Record* best_not_after = nullptr;
        for (const Record& r : held) {
            const double dt = timediff(r.toe, time);
            if (!best || std::abs(dt) <= std::abs(timediff(best->toe, time))) best = &r;
            // The list ascends, so the last record that passes is the nearest one strictly before
            // the epoch. With toe 10:00 and 10:10 held and an epoch at 10:06, plain selection
            // takes 10:10 and Galileo takes 10:00. If none is earlier, the plain nearest is
            // returned.
            if (dt < 0.0) best_not_after = &r;
        }
        return not_after && best_not_after ? best_not_after : best;
    }

    // Sized once to MAXSAT and indexed by sat - 1.
    std::vector<std::vector<eph_t>> ephemerides_ = std::vector<std::vector<eph_t>>(MAXSAT);
    std::vector<std::vector<geph_t>> glonass_ = std::vector<std::vector<geph_t>>(MAXSAT);
};

// Points the decoder's navigation data at the ephemerides valid at one epoch for the length of one
// solve, and back afterwards. The record is large (hundreds of kilobytes), so it is lent rather
// than copied; a decoder belongs to one thread.
class EpochEphemerides {
public:
    EpochEphemerides(nav_t& nav, const EphemerisHistory& history, std::span<const obsd_t> records)
        : nav_(nav),
          held_eph_(nav.eph),
          held_geph_(nav.geph),
          held_n_(nav.n),
          held_nmax_(nav.nmax),
          held_ng_(nav.ng),
          held_ngmax_(nav.ngmax) {
        // With no records there is no epoch time to select for, so nothing is swapped and the
        // destructor writes back the values already there.
        if (records.empty()) return;
        history.select_at(records.front().time, records, eph_, geph_);
        // The navigation data now points into this object's vectors, so they must not grow and the
        // object must outlive every library call that reads nav().
        nav_.eph = eph_.data();
        nav_.n = nav_.nmax = static_cast<int>(eph_.size());
        nav_.geph = geph_.data();
        nav_.ng = nav_.ngmax = static_cast<int>(geph_.size());
    }
    // Without this the decoder would keep pointers into destroyed vectors, and its next message or
    // free_raw would work on them.
    ~EpochEphemerides() {
        nav_.eph = held_eph_;
        nav_.geph = held_geph_;
        nav_.n = held_n_;
        nav_.nmax = held_nmax_;
        nav_.ng = held_ng_;
        nav_.ngmax = held_ngmax_;
    }
    EpochEphemerides(const EpochEphemerides&) = delete;
    EpochEphemerides& operator=(const EpochEphemerides&) = delete;

    const nav_t& nav() const { return nav_; }

private:
    nav_t& nav_;
    std::vector<eph_t> eph_;
    std::vector<geph_t> geph_;
    eph_t* held_eph_;
    geph_t* held_geph_;
    int held_n_, held_nmax_, held_ng_, held_ngmax_;
};

}  // namespace

double seconds_between(const GnssTime& earlier, const GnssTime& later) {
    // Whole seconds are subtracted as integers first, so large epoch times cost no precision in
    // the fraction. From 100 s + 0.9 to 102 s + 0.1 gives 2 - 0.8 = 1.2.
    return static_cast<double>(later.seconds - earlier.seconds) + (later.fraction - earlier.fraction);
}

GnssSystem gnss_system_from_rtklib(int system_bit) {
    switch (system_bit) {
    case SYS_GPS:
        return GnssSystem::Gps;
    case SYS_GLO:
        return GnssSystem::Glonass;
    case SYS_GAL:
        return GnssSystem::Galileo;
    case SYS_CMP:
        return GnssSystem::BeiDou;
    case SYS_QZS:
        return GnssSystem::Qzss;
    case SYS_SBS:
        return GnssSystem::Sbas;
    case SYS_IRN:
        return GnssSystem::NavIC;
    default:
        return GnssSystem::Other;
    }
}

double pseudorange_variance(double elevation_rad, GnssSystem system, bool iono_free) {
    // The library's defaults: phase error terms a = b = 0.003 m, code/phase ratio 300; the C/N0
    // and receiver-deviation terms are off.
    constexpr double a = 0.003;
    constexpr double b = 0.003;
    constexpr double ratio = 300.0;
    // The floor stops 1/sin(e) from growing without bound near the horizon, and from turning
    // negative below it.
    const double e = std::max(elevation_rad, kMinVarianceElevation);
    // At the zenith this is 1.8e-5 m^2 of phase variance, or 1.62 m^2 once scaled to code; at 30
    // degrees it is 2.43 m^2. The ionosphere-free factor of 9 lifts the zenith value to 14.58 m^2.
    double v = a * a + b * b / std::sin(e);
    v *= ratio * ratio;
    if (iono_free) {
        v *= 9.0;
    }
    const double factor = system_factor(system);
    return factor * factor * v;
}

struct UbxRawDecoder::State {
    struct RawRelease {
        // free_raw releases the buffers inside the struct but not the struct itself, which came
        // from calloc, so both calls are needed in this order.
        void operator()(raw_t* raw) const {
            free_raw(raw);
            std::free(raw);
        }
    };
    std::unique_ptr<raw_t, RawRelease> raw;
    EphemerisHistory ephemerides;
};

// On failure state_ stays null instead of an exception being thrown; the decoder then yields no
// epochs, no satellites and no fix.
UbxRawDecoder::UbxRawDecoder(const GnssMeasurementConfig& config) : config_(config) {
    auto* raw = static_cast<raw_t*>(std::calloc(1, sizeof(raw_t)));
    if (raw == nullptr) {
        return;
    }
    if (init_raw(raw, STRFMT_UBX) == 0) {
        free_raw(raw);
        std::free(raw);
        return;
    }
    state_ = std::make_unique<State>();
    state_->raw.reset(raw);
}

// Defaulted here because destroying the unique_ptr needs the complete State type defined above.
UbxRawDecoder::~UbxRawDecoder() = default;

// The library decoder keeps partial messages between calls, so a message may be split across two
// byte spans, but the bytes must arrive in stream order.
std::vector<ObservationEpoch> UbxRawDecoder::decode(std::span<const std::uint8_t> bytes) {
    std::vector<ObservationEpoch> epochs;
    if (!state_) {
        return epochs;
    }
    raw_t& raw = *state_->raw;
    for (const std::uint8_t byte : bytes) {
        const int decoded = input_ubx(&raw, byte);
        // input_ubx returns 1 for a finished observation epoch and 2 for an ephemeris. The
        // ephemeris is copied at once, before a newer one can overwrite it in the decoder.
        if (decoded == 2) {
            state_->ephemerides.keep_new(raw.nav);
        }
        if (decoded != 1) {
            continue;
        }
        ObservationEpoch epoch;
        if (raw.obs.n > 0) {
            epoch.time = from_rtklib(raw.obs.data[0].time);
        }
        for (int i = 0; i < raw.obs.n; ++i) {
            RawObservation o = from_rtklib(raw.obs.data[i]);
            // An entry with only one of pseudorange and phase is kept. An epoch whose entries are
            // all dropped is still returned, with its time and no observations.
            if (o.pseudorange1 == 0.0 && o.carrier_phase1 == 0.0) {
                continue;
            }
            epoch.observations.push_back(o);
        }
        epochs.push_back(std::move(epoch));
    }
    return epochs;
}

std::uint64_t UbxRawDecoder::ephemeris_count() const {
    return state_ ? state_->ephemerides.size() : 0;
}

SatelliteEpoch UbxRawDecoder::satellite_epoch(const ObservationEpoch& epoch,
                                              const Vec3& receiver_ecef) const {
    SatelliteEpoch out;
    out.time = epoch.time;
    if (!state_ || epoch.observations.empty()) {
        return out;
    }
    const prcopt_t options = rtklib_options(config_);
    // to_rtklib keeps the order and the count, so records[i] and epoch.observations[i] are the
    // same satellite throughout the loop below.
    const std::vector<obsd_t> records = to_rtklib(epoch);
    // This swaps pointers in the decoder even though the method is const, so no other call on the
    // same decoder may run at the same time.
    const EpochEphemerides ephemerides(state_->raw->nav, state_->ephemerides, records);
    const nav_t& nav = ephemerides.nav();
    const int n = static_cast<int>(records.size());
    std::vector<double> rs(6 * n), dts(2 * n), var(n);
    std::vector<int> svh(n);
    // Fills six values per satellite in rs (position, velocity) and two in dts (clock bias,
    // drift), at signal transmission time. A satellite it cannot place is left at zero, which the
    // loop tests for.
    satposs(records.front().time, records.data(), n, &nav, options.sateph, rs.data(), dts.data(), var.data(),
            svh.data());
    double pos[3];
    ecef2pos(receiver_ecef.data(), pos);

    for (int i = 0; i < n; ++i) {
        const obsd_t& record = records[i];
        const RawObservation& raw = epoch.observations[i];
        const int system = satsys(record.sat, nullptr);
        if (system == 0 || (system & options.navsys) == 0) {
            continue;
        }
        const double* satellite = &rs[6 * i];
        if (satellite[0] == 0.0 && satellite[1] == 0.0 && satellite[2] == 0.0) {
            ++out.no_ephemeris;
            continue;
        }
        if (satexclude(record.sat, var[i], svh[i], &options)) {
            ++out.excluded;
            continue;
        }
        double e[3];
        // Only the line of sight e is used, for azimuth and elevation; the distance serves to
        // reject an unusable satellite position.
        if (geodist(satellite, receiver_ecef.data(), e) <= 0.0) {
            continue;
        }
        double azel[2];
        satazel(pos, e, azel);
        if (azel[1] < options.elmin) {
            ++out.below_elevation;
            continue;
        }
        if (config_.min_cn0_dbhz > 0.0 && raw.cn0_dbhz < config_.min_cn0_dbhz) {
            ++out.below_cn0;
            continue;
        }
        bool iono_free = options.ionoopt == IONOOPT_IFLC;
        bool fallback = false;
        // In dual-frequency mode a satellite without a second pseudorange is kept as
        // single-frequency, with the broadcast ionosphere model in place of the combination.
        if (iono_free && record.P[1] == 0.0) {
            iono_free = false;
            fallback = true;
        }
        double iono = 0.0, iono_var = 0.0;
        if (!ionocorr(record.time, &nav, record.sat, pos, azel, IONOOPT_BRDC, &iono, &iono_var)) {
            continue;
        }
        const double frequency = sat2freq(record.sat, record.code[0], &nav);
        if (frequency == 0.0) {
            continue;
        }
        const double k = FREQ1 / frequency;
        if (!iono_free) {
            // The model gives the delay at FREQ1, and delay grows with 1/f^2. With k = 1.2 a 5 m
            // delay becomes 7.2 m, and its variance grows by k^4, about 2.07.
            iono *= k * k;
            iono_var *= k * k * k * k;
        } else {
            iono = 0.0;
            iono_var = 0.0;
        }
        double tropo = 0.0, tropo_var = 0.0;
        if (!tropcorr(record.time, &nav, pos, azel, TROPOPT_SAAS, &tropo, &tropo_var)) {
            continue;
        }
        double bias_variance = 0.0;
        const double p = corrected_pseudorange(record, nav, system, iono_free, bias_variance);
        if (p == 0.0) {
            continue;
        }

        SatelliteObservation s;
        s.sat = raw.sat;
        s.system = raw.system;
        s.prn = raw.prn;
        std::copy(satellite, satellite + 3, s.satellite_position.begin());
        std::copy(satellite + 3, satellite + 6, s.satellite_velocity.begin());
        s.satellite_clock_bias_s = dts[2 * i];
        s.satellite_clock_drift = dts[2 * i + 1];
        s.azimuth_rad = azel[0];
        s.elevation_rad = azel[1];
        s.cn0_dbhz = raw.cn0_dbhz;
        // Adding the satellite clock and removing the modelled delays leaves range plus receiver
        // clock: a bias of 1e-4 s adds about 29979 m. The Earth-rotation term is still in it, as
        // geometric_range expects.
        s.pseudorange_m = kSpeedOfLight * s.satellite_clock_bias_s + p - iono - tropo;
        s.pseudorange_variance_m2 = pseudorange_variance(azel[1], raw.system, iono_free) + bias_variance +
                                    var[i] + iono_var + tropo_var;
        if (fallback) {
            // Treats half the modelled delay as an extra standard deviation: a 4 m delay adds 4
            // m^2. iono is nonzero here because the fallback took the single-frequency branch.
            s.pseudorange_variance_m2 += 0.25 * iono * iono;
            s.iono_fallback = true;
            ++out.iono_fallbacks;
        }
        s.wavelength_m = kSpeedOfLight / frequency;
        if (raw.doppler1 != 0.0) {
            // Doppler is positive while the satellite approaches, hence the minus: 1000 Hz at 0.19
            // m is -190 m/s before the clock drift term. A zero Doppler means none was measured
            // and leaves range_rate unset.
            s.range_rate = kSpeedOfLight * s.satellite_clock_drift - s.wavelength_m * raw.doppler1;
            const double sigma = s.wavelength_m * config_.doppler_sigma_hz;
            s.range_rate_variance = sigma * sigma;
        }
        if (raw.carrier_phase1 != 0.0) {
            s.carrier_range = s.wavelength_m * raw.carrier_phase1;
        }
        s.lli = raw.lli1;
        out.observations.push_back(s);
    }
    return out;
}

std::optional<SppSolution> UbxRawDecoder::single_point(const ObservationEpoch& epoch) const {
    if (!state_ || epoch.observations.empty()) {
        return std::nullopt;
    }
    const prcopt_t options = rtklib_options(config_);
    const std::vector<obsd_t> records = to_rtklib(epoch);
    const EpochEphemerides ephemerides(state_->raw->nav, state_->ephemerides, records);
    sol_t solution{};
    std::vector<ssat_t> status(MAXSAT);
    // ssat_t is a plain C struct, so clearing its bytes leaves the vs flag read below at 0 for
    // satellites the fix did not touch.
    std::memset(status.data(), 0, status.size() * sizeof(ssat_t));
    char message[128] = "";
    if (!pntpos(records.data(), static_cast<int>(records.size()), &ephemerides.nav(), &options, &solution,
                nullptr, status.data(), message)) {
        return std::nullopt;
    }
    SppSolution out;
    std::copy(solution.rr, solution.rr + 3, out.position_ecef.begin());
    std::copy(solution.rr + 3, solution.rr + 6, out.velocity_ecef.begin());
    for (std::size_t k = 0; k < out.clock_m.size(); ++k) {
        // The library gives clocks in seconds; here they become metres, the unit of the
        // pseudoranges.
        out.clock_m[k] = solution.dtr[k] * kSpeedOfLight;
    }
    out.satellites_used = solution.ns;
    for (const obsd_t& record : records) {
        const ssat_t& entry = status[record.sat - 1];
        if (record.sat >= 1 && entry.vs) {
            out.residuals.push_back({record.sat, entry.resp[0]});
        }
    }
    return out;
}

std::vector<TdcpMeasurement> pair_tdcp_measurements(const GnssTime& earlier_time,
                                                    std::span<const SatelliteObservation> earlier,
                                                    const GnssTime& later_time,
                                                    std::span<const SatelliteObservation> later,
                                                    const TdcpLimits& limits) {
    std::vector<TdcpMeasurement> pairs;
    const double dt = seconds_between(earlier_time, later_time);
    // Written as a negated comparison so that a NaN interval is rejected along with zero and
    // negative ones.
    if (!(dt > 0.0) || dt > limits.max_interval_s) {
        return pairs;
    }
    for (const SatelliteObservation& p : later) {
        // The two low bits report loss of lock and a half-cycle ambiguity. Either can shift the
        // phase by an unknown amount, which would no longer cancel in the difference.
        if (!p.carrier_range || (p.lli & 0x3) != 0) {
            continue;
        }
        const auto q = std::find_if(earlier.begin(), earlier.end(),
                                    [&](const SatelliteObservation& o) { return o.sat == p.sat; });
        if (q == earlier.end() || !q->carrier_range) {
            continue;
        }
        // The unknown whole-cycle ambiguity is the same in both epochs and cancels. What remains
        // is the change in range plus the change in receiver clock, with the satellite clock
        // change taken out.
        const double d = (*p.carrier_range + kSpeedOfLight * p.satellite_clock_bias_s) -
                         (*q->carrier_range + kSpeedOfLight * q->satellite_clock_bias_s);
        // Cross-checks for slips the flags did not report: rates of -190 and -192 m/s over 0.2 s
        // predict -38.2 m. If either rate is missing the pair is accepted without this check.
        if (p.range_rate && q->range_rate &&
            std::abs(d - (*p.range_rate + *q->range_rate) / 2.0 * dt) > limits.doppler_tolerance_m) {
            continue;
        }
        // Phase noise grows towards the horizon, with the floor limiting it to ten times
        // phase_sigma_m. At 30 degrees s is twice phase_sigma_m; the factor 2 below adds the noise
        // of both epochs.
        const double s = limits.phase_sigma_m / std::max(0.1, std::sin(p.elevation_rad));
        pairs.push_back(
            {p.sat, p.system, q->satellite_position, p.satellite_position, d, 2.0 * s * s, p.elevation_rad});
    }
    return pairs;
}

// The result is latitude and longitude in radians, then ellipsoidal height in metres;
// geodetic_to_ecef takes the same order and units.
Vec3 ecef_to_geodetic(const Vec3& ecef) {
    Vec3 geodetic{};
    ecef2pos(ecef.data(), geodetic.data());
    return geodetic;
}

Vec3 geodetic_to_ecef(const Vec3& geodetic) {
    Vec3 ecef{};
    pos2ecef(geodetic.data(), ecef.data());
    return ecef;
}

// The nine values are in column-major order, as xyz2enu writes them. At latitude and longitude
// zero they are 0,0,1, 1,0,0, 0,1,0: ECEF x maps to up, y to east, z to north.
std::array<double, 9> ecef_to_enu_rotation(double latitude_rad, double longitude_rad) {
    const double pos[3] = {latitude_rad, longitude_rad, 0.0};
    std::array<double, 9> e{};
    xyz2enu(pos, e.data());
    return e;
}

}  // namespace zavrin::gnss
