#pragma once

// Stem detection by stacked circle fits: circles of consecutive height slices whose centres lie
// close together are chained into stacks; a stack that starts near the ground and reaches breast
// height (1.3 m) becomes a stem, measured from a robust taper line of diameter over height.

#include "forest/forest_records.hpp"
#include "forest/stem_slice_fitting.hpp"

#include <Eigen/Core>

#include <optional>
#include <span>
#include <vector>

namespace zavrin::forest {

struct StemSlice {
    double bottom_m = 0.0;
    double top_m = 0.0;
    double mid_m = 0.0;
};

struct StackedCircle {
    double slice_mid_m = 0.0;
    SliceCircle circle;
};

using CircleStack = std::vector<StackedCircle>;

// Diameter at height h is intercept_m + slope * h.
struct TaperFit {
    double intercept_m = 0.0;
    double slope = 0.0;
};

// The slices of the stem band, bottoms accumulated by repeated addition of the step; none for a
// band that would need more than 100000 slices.
std::vector<StemSlice> stem_slices(const StemConfig& config);

// Stems in a deterministic order: each merged group is represented where its first candidate
// stood, candidates in the order their stacks ended. Every slice is fitted twice, once to its
// upright points and once to all of them; the stems of the upright points stand, and a stem of
// all the points is added where they found none (see stem_detection.cpp). Slices are fitted in
// parallel; the result is the same for any number of threads.
std::vector<Stem> detect_stems_stacked(std::span<const Eigen::Vector3d> points,
                                       std::span<const double> heights, const StemConfig& config);

// One breast-height band, one circle per cluster, no stacking; not used by the pipeline.
std::vector<Stem> detect_stems_single_slice(std::span<const Eigen::Vector3d> points,
                                            std::span<const double> heights, const StemConfig& config);

// Near stems merge transitively (closer than max(merge_distance_m, merge_dbh_factor x the larger
// DBH)); each group keeps its member with the most slices, then the smallest residual, then the
// first. Groups come in the order of their first candidate.
std::vector<Stem> merge_near_stems(std::vector<Stem> candidates, const StemConfig& config);

std::optional<TaperFit> fit_stem_taper(const CircleStack& stack);
std::optional<double> median_diameter_in_band(const CircleStack& stack, double low_m, double high_m);
double stem_height(std::span<const Eigen::Vector3d> points, std::span<const double> heights, double x,
                   double y, double radius);

}  // namespace zavrin::forest
