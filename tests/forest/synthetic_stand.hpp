/*
 * Builds the stand from one seeded random engine: trees are placed first, ground is scattered,
 * trunks, branches and crowns are sampled around each tree, and bushes go where the trees leave
 * room. Each step appends to one shared stand, so a point and its ground flag keep the same index.
 * The steps draw from the engine in sequence, so an added or moved draw changes what follows it.
 * The returned tree list is the truth that measured positions, diameters and heights can be held
 * against.
 */
#pragma once

// A synthetic forest stand with known answers, shared by the forest tests and the benchmark:
// sloped, gently rolling terrain; trunks of known positions and diameters seen on partial arcs
// (as from one side), with a slight taper, low branch stubs and branches; bushes; crowns as
// shells; and trees whose trunk is hidden below the crown, which only the canopy shows.

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zavrin::forest::testing {

struct StandTree {
    double x = 0.0;
    double y = 0.0;
    double dbh = 0.3;
    double taper_per_m = 0.01;  // diameter lost per metre of height
    double height = 15.0;
    double crown_base = 7.0;
    double crown_radius = 2.0;
    bool trunk_visible = true;
};

struct StandOptions {
    double width_m = 50.0;
    double depth_m = 30.0;
    double ground_points_per_m2 = 400.0;
    // Per metre of trunk height, spread over the seen arc whatever the diameter.
    double trunk_points_per_m = 1000.0;
    double crown_points_per_m2 = 70.0;
    double tree_spacing_m = 9.0;
    int hidden_trunk_every = 0;  // every n-th tree shows no trunk below its crown (0: none)
    int bushes = 10;
    std::uint64_t seed = 7;
};

// points and is_ground run in parallel, with 1 for terrain and 0 for vegetation.
struct SyntheticStand {
    std::vector<Eigen::Vector3d> points;
    std::vector<std::uint8_t> is_ground;
    std::vector<StandTree> trees;
};

// The exact ground, without the noise of the sampled points: at (10, 10) it is 100 + 0.6 + 0.3 -
// 0.08 = 100.82.
inline double stand_terrain(double x, double y) {
    return 100.0 + 0.06 * x + 0.03 * y + 0.2 * std::sin(x / 7.0) * std::cos(y / 5.0);
}

namespace detail {

class StandBuilder {
public:
    explicit StandBuilder(const StandOptions& options) : options_(options), random_(options.seed) {}

    // Trees come first because trunks, crowns and bushes read stand_.trees. The stand is moved out
    // at the end, so a builder serves for one build.
    SyntheticStand build() {
        place_trees();
        add_ground();
        for (const StandTree& tree : stand_.trees) {
            if (tree.trunk_visible)
                add_trunk(tree, 0.0, tree.height * 0.85);
            else
                add_trunk(tree, tree.crown_base, tree.height * 0.85);
            add_branches(tree);
            add_crown(tree);
        }
        add_bushes();
        return std::move(stand_);
    }

private:
    // A new distribution per call carries nothing over between draws. The standard leaves its
    // algorithm open, so a seed repeats a stand with one library but not necessarily with another.
    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    double noise(double sigma) { return std::normal_distribution<double>(0.0, sigma)(random_); }

    void add(const Eigen::Vector3d& p, bool ground) {
        stand_.points.push_back(p);
        stand_.is_ground.push_back(ground ? 1 : 0);
    }

    void place_trees() {
        const double s = options_.tree_spacing_m;
        int index = 0;
        // The spacing must be above zero for the loops to end. The defaults give rows at 5.4, 14.4
        // and 23.4 m and five columns from 5.4 to 41.4 m, so 15 trees; the jitter leaves
        // neighbours in a row at least 7 m apart.
        for (double y = s * 0.6; y < options_.depth_m - s * 0.4; y += s) {
            for (double x = s * 0.6; x < options_.width_m - s * 0.4; x += s) {
                StandTree tree;
                tree.x = x + uniform(-1.0, 1.0);
                tree.y = y + uniform(-1.0, 1.0);
                tree.dbh = uniform(0.18, 0.5);
                tree.taper_per_m = uniform(0.0, 0.015);
                tree.height = uniform(12.0, 20.0);
                tree.crown_base = tree.height * uniform(0.4, 0.55);
                tree.crown_radius = uniform(1.6, 2.4);
                // Counted from 1 before the test, so a value of 3 hides trees 3, 6 and 9.
                ++index;
                tree.trunk_visible =
                    options_.hidden_trunk_every <= 0 || index % options_.hidden_trunk_every != 0;
                stand_.trees.push_back(tree);
            }
        }
    }

    void add_ground() {
        const auto count =
            static_cast<std::size_t>(options_.ground_points_per_m2 * options_.width_m * options_.depth_m);
        for (std::size_t i = 0; i < count; ++i) {
            const double x = uniform(0.0, options_.width_m);
            const double y = uniform(0.0, options_.depth_m);
            add({x, y, stand_terrain(x, y) + noise(0.01)}, true);
        }
    }

    // A dbh of 0.3 with a taper of 0.01 gives 0.313 at the ground and 0.263 at 5 m.
    double diameter_at(const StandTree& tree, double h) const {
        return tree.dbh - tree.taper_per_m * (h - 1.3);
    }

    void add_trunk(const StandTree& tree, double from, double to) {
        // Seen from one side: an arc of 200 to 260 degrees facing a direction of its own.
        const double facing = uniform(0.0, 2.0 * std::numbers::pi);
        const double arc = uniform(200.0, 260.0) * std::numbers::pi / 180.0;
        const auto count = static_cast<std::size_t>(options_.trunk_points_per_m * (to - from));
        for (std::size_t i = 0; i < count; ++i) {
            const double h = uniform(from, to);
            const double angle = facing + uniform(-arc / 2.0, arc / 2.0);
            const double r = diameter_at(tree, h) / 2.0 + noise(0.003);
            const double x = tree.x + r * std::cos(angle);
            const double y = tree.y + r * std::sin(angle);
            // Terrain is taken under the point, not at the trunk's axis, so its height above
            // ground is exactly h even on the slope.
            add({x, y, stand_terrain(x, y) + h}, false);
        }
    }

    void add_branch(const StandTree& tree, double h, double length, double rise) {
        const double angle = uniform(0.0, 2.0 * std::numbers::pi);
        const double start = diameter_at(tree, h) / 2.0;
        // Runs outward from the trunk's surface; a length of 0.25 gives 13 points.
        for (double t = 0.0; t < length; t += 0.02) {
            const double r = start + t;
            const double x = tree.x + r * std::cos(angle) + noise(0.01);
            const double y = tree.y + r * std::sin(angle) + noise(0.01);
            add({x, y, stand_terrain(tree.x, tree.y) + h + rise * t + noise(0.01)}, false);
        }
    }

    void add_branches(const StandTree& tree) {
        if (tree.trunk_visible)
            add_branch(tree, uniform(1.7, 2.6), 0.25, 0.3);  // a dead stub in the stem band
        // Trees with a hidden trunk get these too. The lowest crown base is 12 x 0.4 = 4.8 m, so
        // the range from 3.5 m is never reversed.
        for (int b = 0; b < 6; ++b) add_branch(tree, uniform(3.5, tree.crown_base), uniform(0.8, 1.6), 0.4);
    }

    // An ellipsoid shell from the crown base to the top, with the top itself.
    void add_crown(const StandTree& tree) {
        const double half = (tree.height - tree.crown_base) / 2.0;
        const double mid = tree.crown_base + half;
        // Scales the point count and is exact for a sphere. A height of 16, base of 8 and radius
        // of 2 give half 4, mid 12, about 100.5 m2 and 7037 points.
        const double area = 4.0 * std::numbers::pi * tree.crown_radius * half;
        const auto count = static_cast<std::size_t>(options_.crown_points_per_m2 * area);
        const double ground = stand_terrain(tree.x, tree.y);
        for (std::size_t i = 0; i < count; ++i) {
            const double u = uniform(-1.0, 1.0);
            const double angle = uniform(0.0, 2.0 * std::numbers::pi);
            const double ring = tree.crown_radius * std::sqrt(1.0 - u * u) * uniform(0.85, 1.0);
            add({tree.x + ring * std::cos(angle), tree.y + ring * std::sin(angle), ground + mid + u * half},
                false);
        }
        // The shell is sampled at random and may stop short of the top; these 20 points put the
        // highest one within 0.1 m of tree.height.
        for (int i = 0; i < 20; ++i)
            add({tree.x + noise(0.05), tree.y + noise(0.05), ground + tree.height - uniform(0.0, 0.1)},
                false);
    }

    bool clear_of_trees(double x, double y, double distance) const {
        for (const StandTree& tree : stand_.trees) {
            if (std::hypot(tree.x - x, tree.y - y) < distance) return false;
        }
        return true;
    }

    void add_bushes() {
        for (int b = 0; b < options_.bushes; ++b) {
            double x = 0.0, y = 0.0;
            // Redraws until the spot is 3 m from the trees, so the spacing must leave such a spot.
            // Bushes may overlap one another.
            do {
                x = uniform(2.0, options_.width_m - 2.0);
                y = uniform(2.0, options_.depth_m - 2.0);
            } while (!clear_of_trees(x, y, 3.0));
            for (int i = 0; i < 300; ++i) {
                const Eigen::Vector3d offset(noise(0.25), noise(0.25), 0.7 + noise(0.2));
                add({x + offset.x(), y + offset.y(),
                     stand_terrain(x + offset.x(), y + offset.y()) + offset.z()},
                    false);
            }
        }
    }

    StandOptions options_;
    std::mt19937_64 random_;
    SyntheticStand stand_;
};

}  // namespace detail

inline SyntheticStand make_synthetic_stand(const StandOptions& options = {}) {
    return detail::StandBuilder(options).build();
}

}  // namespace zavrin::forest::testing
