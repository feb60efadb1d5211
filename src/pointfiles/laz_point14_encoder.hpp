#pragma once

// Our own encoder of one chunk of a layered LAZ body of LAS 1.4 points (point formats 6 and 7,
// extra bytes included): the items POINT14, RGB14 and BYTE14 in their third version, the chunk
// byte for byte the one LASzip's writer makes of the same points. It codes straight from the
// export's columns, without a LASzip point record per point. Internal to the LAZ writer.

#include "pointfiles/las_export_plan.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zavrin::desktop {

// Points [first, first + count) of the input, count > 0, as one chunk: the first point raw, the
// number of points, each layer's byte count, then the layers. `out` is replaced.
void encode_laz_point14_chunk(const LasExportInput& input, const LasExportPlan& plan, std::size_t first,
                              std::size_t count, std::vector<std::uint8_t>& out);

}  // namespace zavrin::desktop
