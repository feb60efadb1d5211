#pragma once

#include "pointfiles/intensity_column.hpp"
#include "pointfiles/point_stream.hpp"
#include "pointfiles/position_column.hpp"

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zavrin::desktop {

// The loaded columns of one cloud before they are checked.
struct CloudDocumentParts {
    std::filesystem::path path;
    std::string format_name;
    PositionColumn positions;
    IntensityColumn intensities;
    std::vector<Vec3f> colours;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint8_t> returns;
    std::string crs_wkt;
};

// A whole cloud held in memory; only make_cloud_document makes a valid one.
struct CloudDocument {
    std::filesystem::path path;
    std::string format_name;
    PositionColumn positions;
    IntensityColumn intensities;
    std::vector<Vec3f> colours;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint8_t> returns;
    std::string crs_wkt;
    Vec3d bounds_min{};
    Vec3d bounds_max{};
};

class CloudDocumentError : public std::invalid_argument {
public:
    explicit CloudDocumentError(const std::string& message) : std::invalid_argument(message) {}
};

// Takes the parts over, checks them and computes the bounds; throws CloudDocumentError.
CloudDocument make_cloud_document(CloudDocumentParts parts);

// The checks and bounds of make_cloud_document without taking the parts: a reader still looking
// at them elsewhere keeps its view until the document is assembled. Throws CloudDocumentError.
struct CloudDocumentBounds {
    Vec3d min{}, max{};
};
CloudDocumentBounds check_cloud_document_parts(const CloudDocumentParts& parts);
// Moves checked parts into a document with the bounds check_cloud_document_parts gave them.
CloudDocument assemble_cloud_document(CloudDocumentParts parts, const CloudDocumentBounds& bounds);

}  // namespace zavrin::desktop
