#pragma once

#include "cloud_edit/arriving_cloud.hpp"
#include "cloud_edit/cloud_document.hpp"
#include "pointfiles/point_stream.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zavrin::desktop {

struct CloudLoadResult {
    CloudDocument document;
    bool ok = false;
    std::string error;
    // How many ranges of a split source were read side by side into the document; 0 when it
    // was read front to back (a source that does not split, or a side-by-side read given up).
    std::size_t ranges_read_side_by_side = 0;
};

// The most bytes one resident point of this source can take (24 to 42). The open job's choice between a
// resident and a streamed cloud and the load itself both use this figure.
std::uint64_t resident_bytes_per_point(const PointStreamSource& source);

// Whether the declared cloud fits budget_bytes when held whole.
bool fits_resident_budget(const PointStreamSource& source, std::uint64_t budget_bytes);

// Reads an open source at its first point completely into a cloud document.
CloudLoadResult load_resident_cloud(PointStreamSource& source, std::uint64_t budget_bytes);

struct ArrivingLoadResult {
    std::shared_ptr<ArrivingCloud> cloud;  // read whole and checked when ok
    bool ok = false;
    std::string error;
};

// Reads a source that has blocks (point_blocks_of) whole under the same budget as
// load_resident_cloud, as an ArrivingCloud: the heads of its blocks, then first_pass_read with the
// cloud (on the reading thread, so that a scene can start showing it), then the rest. A set cancel flag
// stops the read with "Open cancelled".
ArrivingLoadResult load_arriving_cloud(
    PointStreamSource& source, std::uint64_t budget_bytes, const std::atomic<bool>* cancel,
    const std::function<void(const std::shared_ptr<const ArrivingCloud>&)>& first_pass_read);

}  // namespace zavrin::desktop
