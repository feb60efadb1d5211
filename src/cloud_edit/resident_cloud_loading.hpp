#pragma once

#include "cloud_edit/cloud_document.hpp"
#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <string>

namespace zavrin::desktop {

struct CloudLoadResult {
    CloudDocument document;
    bool ok = false;
    std::string error;
};

// Bytes one resident point of this source takes (24 to 42). The open job's choice between a
// resident and a streamed cloud and the load itself both use this figure.
std::uint64_t resident_bytes_per_point(const PointStreamSource& source);

// Whether the declared cloud fits budget_bytes when held whole.
bool fits_resident_budget(const PointStreamSource& source, std::uint64_t budget_bytes);

// Reads an open source at its first point completely into a cloud document.
CloudLoadResult load_resident_cloud(PointStreamSource& source, std::uint64_t budget_bytes);

}  // namespace zavrin::desktop
