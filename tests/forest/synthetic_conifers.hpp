#pragma once

// Single conifers standing on their own small plot, with the answers known: a spruce branched in
// dense whorls down to the ground whose stem was seen from one side only (half its circumference),
// and an open-grown pine with a clear stem and its crown high up. The spruce is the hard case for
// stem detection: in every slice of the stem band its branches put more points around a wide
// circle than the half-seen stem puts on its own.

#include <Eigen/Core>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace zavrin::forest::testing {

struct ConiferPlot {
    std::vector<Eigen::Vector3d> points;
    double stem_x = 0.0;
    double stem_y = 0.0;
    double dbh = 0.0;
};

struct ConiferShape {
    double x = 3.0;
    double y = 4.0;
    double dbh = 0.23;
    double taper_per_m = 0.012;  // diameter lost per metre of height
    double height = 17.0;
    double stem_arc_deg = 180.0;  // the part of the circumference the scanner saw
    double stem_points_per_m = 1200.0;
    double lowest_whorl_m = 0.25;  // branches from here up
    double whorl_spacing_m = 0.25;
    int branches_per_whorl = 8;
    double longest_branch_m = 2.4;  // at the ground; shorter towards the top
    double shortest_branch_m = 0.4;
    double far_side_share = 0.7;  // what the scanner still saw of branches behind the stem
    int dead_stubs = 0;           // short dead branches between 1 m and the lowest whorl
    double ground_tilt_x = 0.04;  // terrain rise per metre along x and y
    double ground_tilt_y = -0.02;
    double ground_seen_under_crown = 1.0;  // share of the ground returns left under the lowest branches
    bool with_ground = true;               // false for a tree of a stand, whose ground is laid once
    double lean_deg = 0.0;                 // the stem's lean from the vertical
    double lean_toward_deg = 0.0;          // the azimuth it leans towards, counter-clockwise from +x
    double facing_deg = 180.0;             // the azimuth from the tree to the scanner
    double surface_noise_m = 0.003;        // ranging noise across the stem's surface
    // Shoots hanging from the branches of the whorls below this height: each branch ends in a
    // dense shoot that falls steeply, too slanted to be taken for upright wood, as a spruce's lower
    // branches do.
    double hanging_shoots_below_m = 0.0;
    double hanging_shoot_length_m = 0.8;
    double hanging_shoot_from_vertical_deg = 30.0;
};

// The terrain height of the plot of `shape` at (x, y).
inline double conifer_terrain(const ConiferShape& shape, double x, double y) {
    return 50.0 + shape.ground_tilt_x * x + shape.ground_tilt_y * y;
}

namespace detail {

class ConiferBuilder {
public:
    ConiferBuilder(const ConiferShape& shape, std::uint64_t seed) : shape_(shape), random_(seed) {}

    ConiferPlot build() {
        // The stem's position is where it stands at breast height.
        plot_.stem_x = axis_x(1.3);
        plot_.stem_y = axis_y(1.3);
        plot_.dbh = shape_.dbh;
        if (shape_.with_ground) add_ground();
        add_stem();
        for (int i = 0; i < shape_.dead_stubs; ++i)
            add_branch(uniform(1.0, shape_.lowest_whorl_m), uniform(0.0, 2.0 * std::numbers::pi), 0.25, 1.0);
        for (double h = shape_.lowest_whorl_m; h < shape_.height - 1.0; h += shape_.whorl_spacing_m)
            add_whorl(h + uniform(-0.04, 0.04));
        return std::move(plot_);
    }

private:
    double facing() const { return shape_.facing_deg * std::numbers::pi / 180.0; }

    // The centre of the stem at height h, moved by its lean.
    double lean_offset(double h) const { return h * std::tan(shape_.lean_deg * std::numbers::pi / 180.0); }
    double axis_x(double h) const {
        return shape_.x + lean_offset(h) * std::cos(shape_.lean_toward_deg * std::numbers::pi / 180.0);
    }
    double axis_y(double h) const {
        return shape_.y + lean_offset(h) * std::sin(shape_.lean_toward_deg * std::numbers::pi / 180.0);
    }

    double uniform(double low, double high) {
        return std::uniform_real_distribution<double>(low, high)(random_);
    }
    double noise(double sigma) { return std::normal_distribution<double>(0.0, sigma)(random_); }

    double terrain(double x, double y) const { return conifer_terrain(shape_, x, y); }

    double diameter_at(double h) const { return shape_.dbh - shape_.taper_per_m * (h - 1.3); }

    void add(double x, double y, double h) { plot_.points.emplace_back(x, y, terrain(x, y) + h); }

    void add_ground() {
        for (int i = 0; i < 36000; ++i) {
            const double x = shape_.x + uniform(-6.0, 6.0);
            const double y = shape_.y + uniform(-6.0, 6.0);
            const bool hidden = shape_.ground_seen_under_crown < 1.0 &&
                                std::hypot(x - shape_.x, y - shape_.y) < shape_.longest_branch_m &&
                                uniform(0.0, 1.0) > shape_.ground_seen_under_crown;
            if (hidden) continue;
            add(x, y, noise(0.01));
        }
    }

    void add_stem() {
        const double half_arc = shape_.stem_arc_deg * std::numbers::pi / 360.0;
        const double top = shape_.height * 0.85;
        const auto count = static_cast<int>(shape_.stem_points_per_m * top);
        for (int i = 0; i < count; ++i) {
            const double h = uniform(0.0, top);
            const double angle = facing() + uniform(-half_arc, half_arc);
            const double r = diameter_at(h) / 2.0 + noise(shape_.surface_noise_m);
            add(axis_x(h) + r * std::cos(angle), axis_y(h) + r * std::sin(angle), h);
        }
    }

    // A branch leaves the stem slightly upwards and bends down; its shoots and needles spread a
    // few centimetres around its axis.
    void add_branch(double h, double azimuth, double length, double share) {
        const double start = diameter_at(h) / 2.0;
        const auto end_x = [&](double t) { return axis_x(h) + (start + t) * std::cos(azimuth); };
        const auto end_y = [&](double t) { return axis_y(h) + (start + t) * std::sin(azimuth); };
        const auto end_z = [&](double t) { return h + 0.2 * t - 0.12 * t * t; };
        for (double t = 0.0; t < length; t += 0.015) {
            if (uniform(0.0, 1.0) > share) continue;
            const double spread = 0.01 + 0.03 * t / length;
            for (int k = 0; k < 3; ++k)
                add(end_x(t) + noise(spread), end_y(t) + noise(spread), end_z(t) + noise(0.6 * spread));
        }
        if (h < shape_.hanging_shoots_below_m && uniform(0.0, 1.0) <= share)
            add_hanging_shoot(end_x(length), end_y(length), end_z(length), azimuth);
    }

    // A shoot falling from the end of a branch at (x, y, z) away from the stem along `azimuth`,
    // its needles packed a few centimetres around it.
    void add_hanging_shoot(double x, double y, double z, double azimuth) {
        const double slant = shape_.hanging_shoot_from_vertical_deg * std::numbers::pi / 180.0;
        for (double t = 0.0; t < shape_.hanging_shoot_length_m; t += 0.004) {
            const double out = t * std::sin(slant);
            const double px = x + out * std::cos(azimuth);
            const double py = y + out * std::sin(azimuth);
            const double pz = z - t * std::cos(slant);
            for (int k = 0; k < 3; ++k) add(px + noise(0.02), py + noise(0.02), pz + noise(0.01));
        }
    }

    void add_whorl(double h) {
        const double length =
            shape_.shortest_branch_m +
            (shape_.longest_branch_m - shape_.shortest_branch_m) * std::max(0.0, 1.0 - h / shape_.height);
        const double turn = uniform(0.0, 2.0 * std::numbers::pi);
        for (int b = 0; b < shape_.branches_per_whorl; ++b) {
            const double azimuth =
                turn + 2.0 * std::numbers::pi * (b + uniform(-0.2, 0.2)) / shape_.branches_per_whorl;
            // Behind the stem, as the scanner saw it, a branch is partly hidden by the ones in front.
            const bool far_side = std::cos(azimuth - facing()) < 0.0;
            add_branch(h, azimuth, length * uniform(0.8, 1.1), far_side ? shape_.far_side_share : 1.0);
        }
    }

    ConiferShape shape_;
    std::mt19937_64 random_;
    ConiferPlot plot_;
};

}  // namespace detail

// A spruce of 23 cm at breast height, whorls of eight branches every 25 cm from 25 cm above the
// ground, its stem seen on half its circumference.
inline ConiferPlot make_occluded_spruce(std::uint64_t seed = 11) {
    return detail::ConiferBuilder(ConiferShape{}, seed).build();
}

// A pine of 34 cm at breast height grown in the open: its stem seen on three quarters of its
// circumference, a few dead stubs low down and its living branches from 7 m up.
inline ConiferPlot make_open_pine(std::uint64_t seed = 12) {
    ConiferShape shape;
    shape.x = 2.5;
    shape.y = 3.5;
    shape.dbh = 0.34;
    shape.taper_per_m = 0.015;
    shape.height = 19.0;
    shape.stem_arc_deg = 270.0;
    shape.lowest_whorl_m = 7.0;
    shape.whorl_spacing_m = 0.6;
    shape.branches_per_whorl = 4;
    shape.longest_branch_m = 3.0;
    shape.shortest_branch_m = 0.8;
    shape.dead_stubs = 4;
    return detail::ConiferBuilder(shape, seed).build();
}

// A spruce of 24 cm at breast height, its stem seen on half its circumference, whose branches
// up to 1.8 m end in dense shoots falling steeply to below breast height: in the stem band the
// shoots make clusters of the size of a thin stem, several slices tall, around the tree.
inline ConiferPlot make_spruce_with_hanging_shoots(std::uint64_t seed = 19) {
    ConiferShape shape;
    shape.dbh = 0.24;
    shape.lowest_whorl_m = 0.3;
    shape.whorl_spacing_m = 0.3;
    shape.longest_branch_m = 1.6;
    shape.far_side_share = 1.0;
    shape.hanging_shoots_below_m = 1.8;
    shape.hanging_shoot_length_m = 0.8;
    shape.hanging_shoot_from_vertical_deg = 33.0;
    return detail::ConiferBuilder(shape, seed).build();
}

// A spruce of 30 cm on level ground, seen all round, its whorls so dense and low that its
// drooping branches and needles outnumber the ground returns under it, of which a scanner
// outside the crown saw only a quarter.
inline ConiferShape dense_spruce_on_level_ground() {
    ConiferShape shape;
    shape.dbh = 0.30;
    shape.stem_arc_deg = 360.0;
    shape.lowest_whorl_m = 0.15;
    shape.whorl_spacing_m = 0.2;
    shape.branches_per_whorl = 10;
    shape.far_side_share = 1.0;
    shape.ground_tilt_x = 0.0;
    shape.ground_tilt_y = 0.0;
    shape.ground_seen_under_crown = 0.25;
    return shape;
}

inline ConiferPlot make_conifer(const ConiferShape& shape, std::uint64_t seed) {
    return detail::ConiferBuilder(shape, seed).build();
}

// An open-grown pine with a bundle of twigs hanging from a neighbour's crown 1.8 m from its
// stem, down to 0.45 m above the ground and no lower than 1.05 m at the top: in the lowest slices
// of the stem band the twigs make a circle of the size of a thin stem, which stops below breast
// height, as the crown cluster beside the real spruce does. The pine is the plot's one stem.
inline ConiferPlot make_pine_beside_a_hanging_crown_cluster(std::uint64_t seed = 23) {
    ConiferPlot plot = make_open_pine();
    const ConiferShape terrain_of_the_pine;  // the open pine keeps the default ground tilts
    const double centre_x = plot.stem_x + 1.8;
    const double centre_y = plot.stem_y;
    std::mt19937_64 random(seed + 1);
    std::normal_distribution<double> noise(0.0, 0.002);
    constexpr int kTwigs = 14;
    for (int twig = 0; twig < kTwigs; ++twig) {
        const double angle = 2.0 * std::numbers::pi * twig / kTwigs;
        const double x = centre_x + 0.06 * std::cos(angle);
        const double y = centre_y + 0.06 * std::sin(angle);
        for (double h = 0.45; h < 1.05; h += 0.004) {
            const double px = x + noise(random);
            const double py = y + noise(random);
            plot.points.emplace_back(px, py, conifer_terrain(terrain_of_the_pine, px, py) + h);
        }
    }
    return plot;
}

// A round plot cut out of a stand on level ground, its trees each with their answers.
struct ConiferStand {
    std::vector<Eigen::Vector3d> points;
    std::vector<ConiferPlot> trees;
    double centre_x = 0.0;
    double centre_y = 0.0;
    double radius = 0.0;
};

// Pines seen from a path through the centre of a round plot of 9 m: a 25 cm stem leaning 25
// degrees, 5 m from the centre; a 25 cm pine beside a spruce whose dense whorls reach the ground
// and the pine's stem; a pine near the plot's edge, its crown cut by it; and three pines whose
// crowns lie well inside the plot, though within 5 m of the square around it. The spruce is a
// tree of its own.
inline ConiferStand make_pine_plot(std::uint64_t seed = 31) {
    ConiferStand stand;
    stand.radius = 9.0;
    const auto pine = [](double x, double y, double dbh) {
        ConiferShape shape;
        shape.x = x;
        shape.y = y;
        shape.dbh = dbh;
        shape.taper_per_m = 0.012;
        shape.height = 18.0;
        shape.stem_arc_deg = 230.0;
        shape.lowest_whorl_m = 8.0;
        shape.whorl_spacing_m = 0.6;
        shape.branches_per_whorl = 4;
        shape.longest_branch_m = 2.6;
        shape.shortest_branch_m = 0.8;
        shape.dead_stubs = 3;
        shape.ground_tilt_x = 0.0;
        shape.ground_tilt_y = 0.0;
        shape.with_ground = false;
        shape.facing_deg = std::atan2(-y, -x) * 180.0 / std::numbers::pi;  // towards the path
        return shape;
    };
    std::vector<ConiferShape> shapes;
    ConiferShape leaning = pine(5.0, 0.0, 0.25);
    leaning.lean_deg = 25.0;
    leaning.lean_toward_deg = 180.0;  // towards the path, across the scanner's view
    shapes.push_back(leaning);
    shapes.push_back(pine(-4.2, 3.0, 0.25));
    ConiferShape spruce = dense_spruce_on_level_ground();
    spruce.x = -3.1;
    spruce.y = 3.4;
    spruce.dbh = 0.2;
    spruce.height = 12.0;
    spruce.longest_branch_m = 1.8;
    spruce.with_ground = false;
    shapes.push_back(spruce);
    shapes.push_back(pine(2.5, -7.6, 0.26));  // its crown reaches past the plot's edge
    shapes.push_back(pine(0.5, -4.5, 0.30));
    shapes.push_back(pine(-4.5, -2.0, 0.28));
    shapes.push_back(pine(2.5, 4.5, 0.34));

    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double level = conifer_terrain(shapes.front(), 0.0, 0.0);
    const auto ground_count = static_cast<int>(250.0 * std::numbers::pi * stand.radius * stand.radius);
    for (int i = 0; i < ground_count; ++i) {
        const double r = stand.radius * std::sqrt(unit(random));
        const double a = 2.0 * std::numbers::pi * unit(random);
        const double x = r * std::cos(a), y = r * std::sin(a);
        const bool under_spruce = std::hypot(x - spruce.x, y - spruce.y) < spruce.longest_branch_m;
        if (under_spruce && unit(random) > spruce.ground_seen_under_crown) continue;
        stand.points.emplace_back(x, y, level + noise(random));
    }
    std::uint64_t tree_seed = seed;
    for (const ConiferShape& shape : shapes) {
        ConiferPlot tree = make_conifer(shape, ++tree_seed);
        for (const Eigen::Vector3d& p : tree.points) {
            if (std::hypot(p.x() - stand.centre_x, p.y() - stand.centre_y) <= stand.radius)
                stand.points.push_back(p);
        }
        tree.points.clear();
        stand.trees.push_back(std::move(tree));
    }
    return stand;
}

// A square plot of 12 m on level ground with 16 stems on a 3 m grid, scanned from a path along
// its middle: fifteen pines, their crowns from 8 m up, and a spruce whose low branches end in
// shoots hanging into the space between its neighbours' stems. The shoots are crown without a
// stem; every tree has its stem measured at breast height.
inline ConiferStand make_plot_with_hanging_crown(std::uint64_t seed = 41) {
    ConiferStand stand;
    stand.radius = 6.0;
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.01);
    const double level = 50.0;
    for (int i = 0; i < static_cast<int>(250.0 * 12.0 * 12.0); ++i)
        stand.points.emplace_back(12.0 * unit(random) - 6.0, 12.0 * unit(random) - 6.0,
                                  level + noise(random));
    std::uint64_t tree_seed = seed;
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            ConiferShape shape;
            shape.x = -4.5 + 3.0 * column;
            shape.y = -4.5 + 3.0 * row;
            shape.ground_tilt_x = 0.0;
            shape.ground_tilt_y = 0.0;
            shape.with_ground = false;
            shape.facing_deg = shape.y > 0.0 ? -90.0 : 90.0;  // towards the path along y = 0
            if (row == 1 && column == 1) {
                shape.dbh = 0.24;
                shape.height = 14.0;
                shape.lowest_whorl_m = 0.3;
                shape.whorl_spacing_m = 0.3;
                shape.longest_branch_m = 1.6;
                shape.hanging_shoots_below_m = 1.8;
                shape.hanging_shoot_length_m = 0.8;
                shape.hanging_shoot_from_vertical_deg = 33.0;
            } else {
                shape.dbh = 0.22 + 0.01 * ((row * 4 + column) % 5);
                shape.height = 18.0;
                shape.stem_arc_deg = 230.0;
                shape.lowest_whorl_m = 8.0;
                shape.whorl_spacing_m = 0.6;
                shape.branches_per_whorl = 4;
                shape.longest_branch_m = 1.4;
                shape.shortest_branch_m = 0.6;
            }
            ConiferPlot tree = make_conifer(shape, ++tree_seed);
            for (const Eigen::Vector3d& p : tree.points) {
                if (std::abs(p.x()) <= 6.0 && std::abs(p.y()) <= 6.0) stand.points.push_back(p);
            }
            tree.points.clear();
            stand.trees.push_back(std::move(tree));
        }
    }
    return stand;
}

}  // namespace zavrin::forest::testing
