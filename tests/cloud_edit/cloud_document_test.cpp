/*
 * Checks how make_cloud_document turns loose parts into a document: it derives the bounds, carries
 * path and coordinate system over, and rejects bad parts with a fixed message. The rejections are
 * a table built from one valid set of parts, each entry damaged in its own way and turned into
 * text by error_of.
 */
#include "cloud_edit/cloud_document.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zavrin::desktop {
namespace {

// Colours, intensities and classes stay empty, which is accepted, so a case fails only through
// what it adds.
CloudDocumentParts parts_with(std::vector<Vec3d> positions) {
    CloudDocumentParts parts;
    parts.path = "scan.las";
    parts.format_name = "LAS 1.2 point format 0";
    parts.positions = std::move(positions);
    parts.crs_wkt = "PROJCS[\"x\"]";
    return parts;
}

// An empty result means the parts were accepted. Another kind of exception is not caught here and
// fails the test.
std::string error_of(CloudDocumentParts parts) {
    try {
        make_cloud_document(std::move(parts));
    } catch (const CloudDocumentError& e) {
        return e.what();
    }
    return {};
}

TEST(CloudDocument, OnePositionGivesEqualBoundsAndCarriesIdentity) {
    const CloudDocument document = make_cloud_document(parts_with({{1, -2, 3}}));
    EXPECT_EQ(document.bounds_min, (Vec3d{1, -2, 3}));
    EXPECT_EQ(document.bounds_max, (Vec3d{1, -2, 3}));
    EXPECT_EQ(document.path, std::filesystem::path("scan.las"));
    EXPECT_EQ(document.crs_wkt, "PROJCS[\"x\"]");
}

TEST(CloudDocument, BoundsArePerAxisExtremes) {
    // No single point holds a corner: the minimum takes x and y from the second point and z from
    // the first, the maximum one axis from each.
    const CloudDocument document = make_cloud_document(parts_with({{1, 5, -1}, {-3, 2, 7}, {0, 9, 0}}));
    EXPECT_EQ(document.bounds_min, (Vec3d{-3, 2, -1}));
    EXPECT_EQ(document.bounds_max, (Vec3d{1, 9, 7}));
}

struct DocumentCase {
    const char* name;
    CloudDocumentParts parts;
    std::string error;
};

std::vector<DocumentCase> document_cases() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<DocumentCase> cases;
    cases.push_back({"empty", parts_with({}), "a cloud document must contain at least one position"});
    auto wrong_intensity = parts_with({{0, 0, 0}, {1, 1, 1}});
    wrong_intensity.intensities = {1.0f};
    cases.push_back({"intensity_count", wrong_intensity, "intensity count must match position count"});
    // One intensity and three colours for two positions: both counts are wrong, and the intensity
    // message has to win.
    auto both_wrong = wrong_intensity;
    both_wrong.colours = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    cases.push_back({"intensity_before_colour", both_wrong, "intensity count must match position count"});
    auto wrong_colour = parts_with({{0, 0, 0}});
    wrong_colour.colours = {{0, 0, 0}, {1, 1, 1}};
    cases.push_back({"colour_count", wrong_colour, "colour count must match position count"});
    auto nan_position = parts_with({{0, std::nan(""), 0}});
    nan_position.intensities = {nan};
    cases.push_back(
        {"positions_before_intensities", nan_position, "positions must contain only finite coordinates"});
    auto inf_intensity = parts_with({{0, 0, 0}});
    inf_intensity.intensities = {std::numeric_limits<float>::infinity()};
    cases.push_back({"infinite_intensity", inf_intensity, "intensities must contain only finite values"});
    // The first two values lie just outside 0 and 1, so a tolerance in the range check would show
    // up here.
    for (float channel : {1.0000001f, -0.0000001f, nan}) {
        auto bad_colour = parts_with({{0, 0, 0}});
        bad_colour.colours = {{0.5f, channel, 0.5f}};
        cases.push_back(
            {"bad_colour_channel", bad_colour, "colours must be finite values in the range [0, 1]"});
    }
    auto edges = parts_with({{0, 0, 0}, {1, 1, 1}});
    edges.colours = {{0, 0, 0}, {1, 1, 1}};
    edges.classes = {1, 2, 3};  // class lists are not checked
    cases.push_back({"colour_edges_and_odd_class_count", edges, ""});
    return cases;
}

TEST(CloudDocument, ChecksRunInOrderWithTheirMessages) {
    for (DocumentCase& c : document_cases()) {
        EXPECT_EQ(error_of(std::move(c.parts)), c.error) << c.name;
    }
}

TEST(CloudDocument, ErrorIsAnInvalidArgument) {
    // Callers that catch only the standard type still get the error.
    EXPECT_THROW(make_cloud_document(parts_with({})), std::invalid_argument);
}

}  // namespace
}  // namespace zavrin::desktop
