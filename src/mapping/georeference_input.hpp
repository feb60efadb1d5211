#pragma once

// The feed's seam to GNSS georeferencing. The feed hands fixes and scan poses to a
// `FeedGeoreferencer` and takes position anchors and an alignment back; without a
// georeferencer the feed runs with `InactiveGeoreferencer`, which counts fixes and never aligns.

#include "domain/gnss_fix.hpp"
#include "gnss/gnss_config.hpp"
#include "loop_closure/loop_closure_config.hpp"

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zavrin::desktop {

// The map-to-ENU alignment. status 4 means aligned; 0 none.
struct GeoreferenceAlignment {
    double origin_latitude_deg = 0.0;
    double origin_longitude_deg = 0.0;
    double origin_height_m = 0.0;
    std::uint8_t status = 0;
    double yaw_rad = 0.0;
    std::array<double, 3> translation_m{};
    std::uint64_t fixes_used = 0;
    double rms_residual_m = 0.0;
    double max_residual_m = 0.0;

    friend bool operator==(const GeoreferenceAlignment&, const GeoreferenceAlignment&) = default;
};

// The georeferencer's live counters, copied into the mapping status.
struct GeoreferenceStatus {
    std::uint64_t fixes_received = 0;
    std::uint64_t fixes_accepted = 0;
    std::uint64_t fixes_rejected = 0;
    std::uint64_t fixes_unmatched = 0;
    std::uint64_t correspondences = 0;
    std::uint64_t anchors_made = 0;
    std::uint64_t anchors_rejected = 0;
    std::string last_rejection;
    GeoreferenceAlignment alignment;
};

struct GnssAnchorDue {
    std::uint64_t keyframe_id = 0;
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
    double weight = 0.0;
};

struct GnssFixTrackRow {
    double time_s = 0.0;
    double east_m = 0.0, north_m = 0.0, up_m = 0.0;
    double horizontal_accuracy_m = 0.0;
    bool rtk = false;
    bool used = false;
};

class FeedGeoreferencer {
public:
    virtual ~FeedGeoreferencer() = default;
    virtual void setTimeOrigin(std::uint64_t origin_ns) = 0;
    virtual void addFix(const gnss::GnssFix& fix, std::uint64_t device_time_ns) = 0;
    virtual void addPose(std::uint64_t device_time_ns, const Eigen::Matrix4d& pose,
                         std::span<const slam::Keyframe> keyframes) = 0;
    virtual std::vector<GnssAnchorDue> takeAnchors() = 0;
    virtual void realign(std::span<const slam::Keyframe> keyframes) = 0;
    virtual void setOptions(const gnss::GnssConfig& config) = 0;
    virtual void reset() = 0;
    virtual GeoreferenceAlignment alignment() const = 0;
    virtual GeoreferenceStatus status() const = 0;
    virtual std::vector<GnssFixTrackRow> fixTrack() const = 0;
    virtual gnss::GnssConfig options() const = 0;
};

// Georeferencing switched off: fixes are counted as received and unmatched, nothing aligns.
class InactiveGeoreferencer final : public FeedGeoreferencer {
public:
    explicit InactiveGeoreferencer(const gnss::GnssConfig& config) : config_(config) {}

    void setTimeOrigin(std::uint64_t) override {}
    void addFix(const gnss::GnssFix&, std::uint64_t) override {
        ++status_.fixes_received;
        ++status_.fixes_unmatched;
    }
    void addPose(std::uint64_t, const Eigen::Matrix4d&, std::span<const slam::Keyframe>) override {}
    std::vector<GnssAnchorDue> takeAnchors() override { return {}; }
    void realign(std::span<const slam::Keyframe>) override {}
    void setOptions(const gnss::GnssConfig& config) override { config_ = config; }
    void reset() override { status_ = GeoreferenceStatus{}; }
    GeoreferenceAlignment alignment() const override { return {}; }
    GeoreferenceStatus status() const override { return status_; }
    std::vector<GnssFixTrackRow> fixTrack() const override { return {}; }
    gnss::GnssConfig options() const override { return config_; }

private:
    gnss::GnssConfig config_;
    GeoreferenceStatus status_;
};

}  // namespace zavrin::desktop
