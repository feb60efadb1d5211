#pragma once

// The tight GNSS coupler of the mapping feed: decodes raw receiver bytes into observation epochs,
// places each epoch on the odometry trajectory relative to its nearest keyframe, and on request
// solves the GNSS smoother over every placed epoch under the keyframes' current poses. No lock of
// its own: the feed's owner serialises calls. The final solve is the expensive step; callers run it
// off the GUI thread.

#include "georef/map_alignment.hpp"
#include "gnss_raw/gnss_smoother.hpp"
#include "gnss_raw/raw_measurements.hpp"
#include "loop_closure/loop_closure_config.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::desktop {

struct TightPoseSample {
    std::uint64_t time_ns = 0;
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();  // world from body
};

struct PendingGnssEpoch {
    gnss::ObservationEpoch epoch;
    std::int64_t time_ns = 0;
};

struct PlacedGnssEpoch {
    gnss::ObservationEpoch epoch;
    std::optional<gnss::SppSolution> spp;
    std::uint64_t anchor_id = 0;
    Eigen::Matrix4d relative_pose = Eigen::Matrix4d::Identity();
    Eigen::Vector3d body_velocity = Eigen::Vector3d::Zero();
};

struct GnssTightStatus {
    std::uint64_t raw_frames = 0;
    std::uint64_t epochs_decoded = 0;
    std::uint64_t epochs_placed = 0;
    std::uint64_t epochs_dropped = 0;
    std::uint64_t ephemerides = 0;
    bool solved = false;
    gnss::GnssSmootherResult result;
};

class GnssTightCoupler {
public:
    static constexpr std::size_t kMaxPoseSamples = 400;
    // Epochs waiting for a pose: a minute of 10 Hz data; older ones are dropped and counted.
    static constexpr std::size_t kMaxPendingEpochs = 600;
    // Placed epochs: two hours of 10 Hz data; the oldest give way and are counted as dropped.
    static constexpr std::size_t kMaxPlacedEpochs = 72'000;
    static constexpr std::size_t kMinEpochsToSolve = 10;

    explicit GnssTightCoupler(const gnss::GnssSmootherOptions& options);

    void setOptions(const gnss::GnssSmootherOptions& options) { options_ = options; }
    void setTimeOrigin(std::uint64_t origin_ns) { time_origin_ns_ = origin_ns; }
    void reset();
    void addRawFrame(std::span<const std::uint8_t> bytes, std::optional<std::int64_t> time_ns);
    void addPose(std::uint64_t time_ns, const Eigen::Matrix4d& pose,
                 std::span<const slam::Keyframe> keyframes);
    // Solves over every placed epoch; a smoother that throws is reported as a refused result.
    std::optional<gnss::Georeference> finalSolve(std::span<const slam::Keyframe> keyframes);

    std::optional<Eigen::Matrix4d> poseAt(std::uint64_t time_ns) const;
    GnssTightStatus status() const;
    std::size_t pendingEpochs() const { return pending_.size(); }
    std::size_t placedEpochs() const { return placed_.size(); }
    const std::deque<TightPoseSample>& poseHistory() const { return history_; }

    // Appends an epoch as if decoded from a raw packet with that sensor time (replays and tests).
    void addDecodedEpoch(gnss::ObservationEpoch epoch, std::optional<std::int64_t> time_ns);

private:
    void placeEpochs(std::span<const slam::Keyframe> keyframes);
    static gnss::GnssMeasurementConfig decoderConfig();

    gnss::GnssSmootherOptions options_;
    std::uint64_t time_origin_ns_ = 0;
    std::unique_ptr<gnss::UbxRawDecoder> decoder_;
    GnssTightStatus counters_;
    std::deque<TightPoseSample> history_;
    std::deque<PendingGnssEpoch> pending_;
    std::deque<PlacedGnssEpoch> placed_;
};

}  // namespace zavrin::desktop
