#pragma once

// The feed's seam to GNSS georeferencing. The feed hands fixes and scan poses to a
// `FeedGeoreferencer` and takes position anchors and an alignment back; by default that is
// `KeyframeGeoreferencer`, the georeferencer reading the loop closure's keyframes.

#include "domain/gnss_fix.hpp"
#include "georef/georeferencer.hpp"
#include "gnss/gnss_config.hpp"
#include "loop_closure/loop_closure_config.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <span>
#include <vector>

namespace zavrin::desktop {

// The map-to-ENU alignment with its origin, as the feed publishes it.
using GeoreferenceAlignment = gnss::Georeference;
// The georeferencer's live state, copied into the mapping status.
using GeoreferenceStatus = gnss::GeoreferenceStatus;
using GnssAnchorDue = gnss::GnssAnchor;
using GnssFixTrackRow = gnss::FixTrackRow;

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

// The georeferencer over the loop closure's keyframes: pairs hang on keyframes, so pose-graph
// corrections move the pairs with them.
class KeyframeGeoreferencer final : public FeedGeoreferencer {
public:
    explicit KeyframeGeoreferencer(const gnss::GnssConfig& config) : georeferencer_(config) {}

    void setTimeOrigin(std::uint64_t origin_ns) override { georeferencer_.set_time_origin(origin_ns); }
    void addFix(const gnss::GnssFix& fix, std::uint64_t device_time_ns) override {
        georeferencer_.add_fix(fix, device_time_ns);
    }
    void addPose(std::uint64_t device_time_ns, const Eigen::Matrix4d& pose,
                 std::span<const slam::Keyframe> keyframes) override;
    std::vector<GnssAnchorDue> takeAnchors() override { return georeferencer_.take_anchors(); }
    void realign(std::span<const slam::Keyframe> keyframes) override;
    void setOptions(const gnss::GnssConfig& config) override { georeferencer_.set_config(config); }
    void reset() override { georeferencer_.reset(); }
    GeoreferenceAlignment alignment() const override { return georeferencer_.alignment(); }
    GeoreferenceStatus status() const override { return georeferencer_.status(); }
    std::vector<GnssFixTrackRow> fixTrack() const override { return georeferencer_.fix_track(); }
    gnss::GnssConfig options() const override { return georeferencer_.config(); }

private:
    std::span<const gnss::KeyframeView> view_of(std::span<const slam::Keyframe> keyframes);

    gnss::Georeferencer georeferencer_;
    std::vector<gnss::KeyframeView> view_;  // reused between calls
};

}  // namespace zavrin::desktop
