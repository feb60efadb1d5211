/*
 * Each case starts from a default CalibrationCaptureConfig, changes one group of settings and
 * compares the sentence that check_calibration_capture_config gives back. An empty sentence means
 * the settings are usable, so the table mixes cases that must pass with cases that must be
 * refused. One parameterised test runs them all, and a new rule in the check needs a new row here
 * rather than a new test body.
 */
#include "calibration/calibration_capture_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace zavrin::desktop {
namespace {

struct ConfigCase {
    const char* name;
    std::function<void(CalibrationCaptureConfig&)> edit;
    const char* message;  // empty: usable
};

class CalibrationConfigCheck : public testing::TestWithParam<ConfigCase> {};

TEST_P(CalibrationConfigCheck, RefusesSettingsThatCannotWork) {
    CalibrationCaptureConfig config;
    GetParam().edit(config);
    // The whole sentence is compared, including how the number is printed: -0.02 stays as written,
    // while 1e-6 has to appear as 1e-06.
    EXPECT_EQ(check_calibration_capture_config(config), GetParam().message);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const ConfigCase kCases[] = {
    {"defaults", [](auto&) {}, ""},
    {"no_translation_search_ignores_its_step",
     [](auto& c) {
         // A step of 0 is accepted only because the translation search is off; with the search
         // left at its default, negative_translation_step is refused for the same field.
         c.initial_search.search_translation = false;
         c.initial_search.translation_step_m = 0;
     },
     ""},
    {"rotation_only_appearance_ignores_its_translation_step",
     [](auto& c) {
         c.appearance.rotation_only = true;
         c.appearance.translation_step_m = -1;
     },
     ""},
    {"nan_limit", [](auto& c) { c.max_lean_deg = kNaN; }, "the setting max_lean_deg is not a number"},
    {"infinite_threshold",
     [](auto& c) { c.image_edges.canny_high = std::numeric_limits<double>::infinity(); },
     "the setting image_edges.canny_high is not a number"},
    {"nan_offset", [](auto& c) { c.solve.measured_offset_m[2] = kNaN; },
     "the setting solve.measured_offset_m is not a number"},
    {"zero_search_step", [](auto& c) { c.initial_search.rotation_step_deg = 0; },
     "the setting initial_search.rotation_step_deg is 0, and a search or walk needs a step above 0"},
    {"negative_translation_step", [](auto& c) { c.initial_search.translation_step_m = -0.02; },
     "the setting initial_search.translation_step_m is -0.02, and a search or walk needs a step above 0"},
    {"endless_search", [](auto& c) { c.initial_search.rotation_step_deg = 1e-6; },
     "the setting initial_search.rotation_step_deg is 1e-06, which would take more than 10000 steps across 6 "
     "-- "
     "use a coarser step"},
    {"endless_edge_walk", [](auto& c) { c.plane_edges.edge_step_m = 1e-9; },
     "the setting plane_edges.edge_step_m is 1e-09, which would take more than 10000 steps across 0.866025 "
     "-- use "
     "a coarser step"},
    {"zero_voxel", [](auto& c) { c.plane_edges.voxel_size_m = 0; },
     "the setting plane_edges.voxel_size_m is 0, and a search or walk needs a step above 0"},
    {"zero_match_radius", [](auto& c) { c.solve.min_match_distance_px = 0; },
     "the setting solve.min_match_distance_px is 0, and a search or walk needs a step above 0"},
    {"no_ransac", [](auto& c) { c.plane_edges.ransac_iterations = 0; },
     "the setting plane_edges.ransac_iterations is 0, outside 1 to 100000"},
    {"no_solve_iterations", [](auto& c) { c.solve.max_iterations = 0; },
     "the setting solve.max_iterations is 0, outside 1 to 100000"},
    {"one_neighbour_cannot_make_a_line", [](auto& c) { c.solve.neighbours = 1; },
     "the setting solve.neighbours is 1, outside 2 to 1000"},
    {"endless_halvings", [](auto& c) { c.appearance.max_halvings = 1000000; },
     "the setting appearance.max_halvings is 1000000, outside 0 to 30"},
    {"one_bin", [](auto& c) { c.appearance.histogram_bins = 1; },
     "the setting appearance.histogram_bins is 1, outside 2 to 4096"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationConfigCheck, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ConfigCase>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // each name must be unique within the suite.
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace zavrin::desktop
