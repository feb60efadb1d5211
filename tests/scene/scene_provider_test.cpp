/*
 * Checks what SceneProvider gives a subclass that overrides just the store and the plain pick: a
 * detailed pick built on pick_point, metres as the unit, unchanged coordinates and an empty
 * location text. The calls go through the base class, as a viewer's would.
 */
#include "scene/scene_provider.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

namespace zavrin::desktop {
namespace {

// A provider that overrides only what it must: the store and the plain pick.
class PlainProvider final : public SceneProvider {
public:
    ScenePointStore& scene_points() override { return store; }
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                              const Eigen::Vector3d& direction) override {
        ++picks;
        // A ray with a rising z misses and others hit two units along, so from (1, 2, 3) straight
        // down the hit is (1, 2, 1).
        if (direction.z() > 0.0) return std::nullopt;
        return origin + 2.0 * direction;
    }
    ScenePointStore store;
    int picks = 0;
};

TEST(SceneProviderDefaults, DetailComesFromThePlainPickWithNoAttributes) {
    PlainProvider provider;
    SceneProvider& scene = provider;
    const auto detail = scene.pick_point_detail({1, 2, 3}, {0, 0, -1});
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(detail->position, Eigen::Vector3d(1, 2, 1));
    EXPECT_EQ(detail->intensity, 0.0f);
    EXPECT_EQ(detail->rgb, Eigen::Vector3f::Ones());
    EXPECT_FALSE(detail->hasIntensity || detail->hasRgb || detail->hasClassification || detail->hasReturn);
    EXPECT_EQ(detail->nearestWithin, 0.0);
    EXPECT_FALSE(scene.pick_point_detail({0, 0, 0}, {0, 0, 1}).has_value());
    // One plain pick for the hit and one for the miss.
    EXPECT_EQ(provider.picks, 2);
}

TEST(SceneProviderDefaults, MetresIdentityTransformAndNoLocation) {
    PlainProvider provider;
    const SceneProvider& scene = provider;
    EXPECT_EQ(scene.units_label(), "m");
    const Eigen::Vector3d odd(-0.0, std::numeric_limits<double>::denorm_min(), 1e300);
    const Eigen::Vector3d back = scene.render_to_source(odd);
    // Compares bits, because == would accept 0.0 for -0.0.
    EXPECT_EQ(std::memcmp(back.data(), odd.data(), sizeof(double) * 3), 0);
    EXPECT_EQ(scene.location_text(odd), "");
}

}  // namespace
}  // namespace zavrin::desktop
