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
    // The digest of the file's records as they were read (pointfiles/record_digest.hpp).
    std::uint64_t record_digest = 0;
    // What the file's header said places and means its records (PointStreamSource::header_fingerprint).
    std::uint64_t header_fingerprint = 0;
};

// What the pass that checks a cloud's columns finds on the way, so that no later pass over the
// whole cloud is needed for it.
struct CloudColumnFacts {
    float largest_intensity = 0.0f;  // 0 when none is larger, or without intensities
    bool intensities_vary = false;   // not every intensity is the first
    bool colours_vary = false;       // not every colour is the first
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
    // The digest of the file's records as the document was read from them: what an export of
    // the document checks its source against.
    std::uint64_t record_digest = 0;
    // What the file's header said places and means those records, when the document was read.
    std::uint64_t header_fingerprint = 0;
    Vec3d bounds_min{};
    Vec3d bounds_max{};
    CloudColumnFacts facts;
};

class CloudDocumentError : public std::invalid_argument {
public:
    explicit CloudDocumentError(const std::string& message) : std::invalid_argument(message) {}
};

// Parts for the `count` points of `source`: its path, format and coordinate system, `positions`
// and every column the source has, each sized for `count` values that set gives one by one.
CloudDocumentParts sized_document_parts(const PointStreamSource& source, PositionColumn positions,
                                        std::uint64_t count);

// Takes the parts over, checks them and computes the bounds; throws CloudDocumentError.
CloudDocument make_cloud_document(CloudDocumentParts parts);

// The checks and bounds of make_cloud_document without taking the parts: a reader still looking
// at them elsewhere keeps its view until the document is assembled. Throws CloudDocumentError.
struct CloudDocumentBounds {
    Vec3d min{}, max{};
    CloudColumnFacts facts;
};
CloudDocumentBounds check_cloud_document_parts(const CloudDocumentParts& parts);
// Moves checked parts into a document with the bounds check_cloud_document_parts gave them.
CloudDocument assemble_cloud_document(CloudDocumentParts parts, const CloudDocumentBounds& bounds);

}  // namespace zavrin::desktop
