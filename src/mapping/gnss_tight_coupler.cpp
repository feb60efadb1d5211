/*
 * Epochs enter through addRawFrame or addDecodedEpoch and wait in pending_ until the pose history
 * brackets them; nothing is placed until addPose runs. A placed epoch is stored relative to an
 * anchor keyframe, so finalSolve can rebuild its pose after loop closure has moved that keyframe.
 * The decoder is shared state: it turns the raw bytes into epochs and is asked again during
 * placement and the solve, so the same instance has to last from the first frame to finalSolve.
 * counters_ gathers the tallies and the last result for status().
 */
#include "mapping/gnss_tight_coupler.hpp"

#include "georef/georeferencer.hpp"
#include "slam/state_history.hpp"

#include <Eigen/Geometry>

#include <cmath>
#include <exception>

namespace zavrin::desktop {
namespace {

// Two poses further apart than 0.2 s are not interpolated between.
constexpr std::uint64_t kMaxPoseGapNs = 200'000'000;
// Poses this far before and after an epoch give its velocity; the 0.1 s divisor in placeEpochs is
// twice this value and must change with it.
constexpr std::uint64_t kVelocityHalfWindowNs = 50'000'000;
constexpr std::uint64_t kStaleEpochNs = 5'000'000'000;

// Returns null only for an empty span. On a tie the earlier entry wins, because the comparison is
// strict.
const slam::Keyframe* nearest_keyframe(std::span<const slam::Keyframe> keyframes, double time_s) {
    const slam::Keyframe* best = nullptr;
    double best_distance = 0.0;
    for (const slam::Keyframe& k : keyframes) {
        const double distance = std::abs(k.time - time_s);
        if (best == nullptr || distance < best_distance) {
            best = &k;
            best_distance = distance;
        }
    }
    return best;
}

}  // namespace

gnss::GnssMeasurementConfig GnssTightCoupler::decoderConfig() {
    return {0.2617993877991494, 0.0, 1.0, false};
}

GnssTightCoupler::GnssTightCoupler(const gnss::GnssSmootherOptions& options)
    : options_(options), decoder_(std::make_unique<gnss::UbxRawDecoder>(decoderConfig())) {}

// Keeps options_ but clears the time origin, so setTimeOrigin has to be called again before epochs
// can be matched to keyframes by time. The new decoder starts without the ephemerides of the old
// one.
void GnssTightCoupler::reset() {
    decoder_ = std::make_unique<gnss::UbxRawDecoder>(decoderConfig());
    counters_ = GnssTightStatus{};
    history_.clear();
    pending_.clear();
    placed_.clear();
    time_origin_ns_ = 0;
}

void GnssTightCoupler::addDecodedEpoch(gnss::ObservationEpoch epoch, std::optional<std::int64_t> time_ns) {
    ++counters_.epochs_decoded;
    if (!time_ns) {
        ++counters_.epochs_dropped;
        return;
    }
    const double offset_ns = std::round(options_.time_offset_s * 1e9);
    // The configured offset is added in whole nanoseconds, so 0.05 s shifts the epoch by
    // 50,000,000 ns; a non-finite offset counts as zero.
    const std::int64_t sensor_ns =
        *time_ns + static_cast<std::int64_t>(std::isfinite(offset_ns) ? offset_ns : 0.0);
    // placeEpochs casts this time to unsigned, where a negative value would become a huge one.
    if (sensor_ns < 0) {
        ++counters_.epochs_dropped;
        return;
    }
    pending_.push_back({std::move(epoch), sensor_ns});
    while (pending_.size() > kMaxPendingEpochs) {
        pending_.pop_front();
        ++counters_.epochs_dropped;
    }
}

void GnssTightCoupler::addRawFrame(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> time_ns) {
    ++counters_.raw_frames;
    for (gnss::ObservationEpoch& epoch : decoder_->decode(bytes)) {
        addDecodedEpoch(std::move(epoch), time_ns);
    }
    counters_.ephemerides = decoder_->ephemeris_count();
}

void GnssTightCoupler::addPose(std::uint64_t time_ns, const Eigen::Matrix4d& pose,
                               std::span<const slam::Keyframe> keyframes) {
    // Times must strictly increase, since poseAt searches the history as a sorted list. A repeated
    // or older pose is ignored and triggers no placement.
    if (!history_.empty() && history_.back().time_ns >= time_ns) {
        return;
    }
    history_.push_back({time_ns, pose});
    while (history_.size() > kMaxPoseSamples) {
        history_.pop_front();
    }
    // Each new pose may be the later neighbour that a waiting epoch still lacks.
    placeEpochs(keyframes);
}

std::optional<Eigen::Matrix4d> GnssTightCoupler::poseAt(std::uint64_t t) const {
    // Never extrapolates: a time outside the recorded history has no pose.
    if (history_.size() < 2 || t < history_.front().time_ns || t > history_.back().time_ns) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i + 1 < history_.size(); ++i) {
        const TightPoseSample& a = history_[i];
        const TightPoseSample& b = history_[i + 1];
        if (a.time_ns <= t && t <= b.time_ns) {
            const std::uint64_t span = b.time_ns - a.time_ns;
            if (span > kMaxPoseGapNs) {
                return std::nullopt;
            }
            // Fraction of the way from a to b: with poses at 1.00 s and 1.10 s, a query at 1.025 s
            // gives 0.25.
            const double x = span == 0 ? 0.0 : static_cast<double>(t - a.time_ns) / static_cast<double>(span);
            return gnss::interpolate_rigid_pose(a.pose, b.pose, x);
        }
    }
    return std::nullopt;
}

void GnssTightCoupler::placeEpochs(std::span<const slam::Keyframe> keyframes) {
    if (history_.empty() || keyframes.empty()) {
        return;
    }
    const std::uint64_t newest = history_.back().time_ns;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const auto b = static_cast<std::uint64_t>(it->time_ns);
        const auto p = poseAt(b);
        // The comparison keeps the unsigned subtraction from wrapping for times under 50 ms.
        const auto before = b >= kVelocityHalfWindowNs ? poseAt(b - kVelocityHalfWindowNs) : std::nullopt;
        const auto after = poseAt(b + kVelocityHalfWindowNs);
        if (!p || !before || !after) {
            // An epoch lacking one of its three poses is usually just too new, so it stays queued;
            // once it is more than 5 s behind the newest pose it is dropped. Adding to b instead
            // of subtracting from newest avoids wrapping when the epoch is ahead.
            if (b + kStaleEpochNs < newest) {
                ++counters_.epochs_dropped;
                it = pending_.erase(it);
            } else {
                ++it;
            }
            continue;
        }
        // Central difference in the world frame: positions 0.2 m apart across the window give 2
        // m/s.
        const Eigen::Vector3d velocity =
            (after->topRightCorner<3, 1>() - before->topRightCorner<3, 1>()) / 0.1;
        // Keyframe times are compared in seconds from the time origin; with no origin set, or an
        // epoch before it, the search uses 0.
        const double time_s = time_origin_ns_ != 0 && b >= time_origin_ns_
                                  ? static_cast<double>(b - time_origin_ns_) * 1e-9
                                  : 0.0;
        const slam::Keyframe* anchor = nearest_keyframe(keyframes, time_s);
        PlacedGnssEpoch placed;
        // Must come before the move on the next line, which empties the pending epoch.
        placed.spp = decoder_->single_point(it->epoch);
        placed.epoch = std::move(it->epoch);
        placed.anchor_id = anchor->id;
        // Pose and velocity are kept in the anchor's and the body's frame, so neither goes stale
        // when keyframe poses are corrected.
        placed.relative_pose = slam::rigid_inverse(anchor->pose.matrix()) * *p;
        placed.body_velocity = p->topLeftCorner<3, 3>().transpose() * velocity;
        placed_.push_back(std::move(placed));
        while (placed_.size() > kMaxPlacedEpochs) {
            placed_.pop_front();
            ++counters_.epochs_dropped;
        }
        ++counters_.epochs_placed;
        it = pending_.erase(it);
    }
}

// With fewer than 10 placed epochs it returns early and leaves the status as it was.
std::optional<gnss::Georeference> GnssTightCoupler::finalSolve(std::span<const slam::Keyframe> keyframes) {
    if (placed_.size() < kMinEpochsToSolve) {
        return std::nullopt;
    }
    gnss::GnssSmootherResult result;
    try {
        gnss::GnssSmoother smoother(options_);
        // Holds the latest single-point position and carries it over to later epochs that have
        // none of their own.
        gnss::Vec3 approximate{0.0, 0.0, 0.0};
        for (const PlacedGnssEpoch& placed : placed_) {
            const slam::Keyframe* anchor = nullptr;
            for (const slam::Keyframe& k : keyframes) {
                if (k.id == placed.anchor_id) {
                    anchor = &k;
                    break;
                }
            }
            // An epoch whose anchor keyframe is gone has no world pose and is left out of the
            // solve.
            if (anchor == nullptr) {
                continue;
            }
            gnss::GnssSmootherEpoch epoch;
            epoch.lio_pose = anchor->pose.matrix() * placed.relative_pose;
            epoch.lio_velocity = epoch.lio_pose.topLeftCorner<3, 3>() * placed.body_velocity;
            if (placed.spp) {
                epoch.spp = placed.spp;
                approximate = placed.spp->position_ecef;
            }
            // Still at the zero start value: no single-point position has been seen yet, so these
            // leading epochs are skipped.
            if (std::abs(approximate[0]) <= 1e-12 && std::abs(approximate[1]) <= 1e-12 &&
                std::abs(approximate[2]) <= 1e-12) {
                continue;
            }
            epoch.satellites = decoder_->satellite_epoch(placed.epoch, approximate);
            smoother.add_epoch(std::move(epoch));
        }
        result = smoother.solve();
    } catch (const std::exception& error) {
        result = gnss::GnssSmootherResult{};
        result.message = std::string("GNSS smoother optimization failed: ") + error.what();
    } catch (...) {
        result = gnss::GnssSmootherResult{};
        result.message = "GNSS smoother optimization failed: unknown error";
    }
    // Stored before the acceptance test, so a refused solve still shows its message in the status.
    counters_.result = result;
    if (!gnss::smoother_result_acceptable(result)) {
        counters_.solved = false;
        return std::nullopt;
    }
    counters_.solved = true;
    return gnss::georeference_from_smoother(result);
}

GnssTightStatus GnssTightCoupler::status() const {
    return counters_;
}

}  // namespace zavrin::desktop
