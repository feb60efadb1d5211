#pragma once

// The byte layout a LAZ file declares, checked against its real size before LASzip reads it:
// LASzip follows the offsets a file declares without checking them, so a file cut short would
// make it read past the end of its buffers.

#include <cstdint>
#include <istream>
#include <string>

namespace zavrin::desktop {

// Why the header, records, chunk table or extended records that stream declares do not fit in
// file_size bytes, as an operator sentence; empty when they fit.
std::string laz_layout_problem(std::istream& stream, std::uint64_t file_size);

}  // namespace zavrin::desktop
