#pragma once

// The mapping read-outs that the capture and replay bridges both show, computed from a bridge's
// copy of its mapping worker's status, so both screens say the same for the same status.

#include "mapping/mapping_status.hpp"

#include <string>

namespace zavrin::desktop {

// Loop closures and keyframes, the revisits seen while none is verified, or that none came yet.
std::string loop_status_text(const MappingStatus& status);
// Empty below 90 % of a non-zero budget; the sparse-export warning once points are dropped.
std::string accumulated_points_warning(const MappingStatus& status);
std::string degenerate_scans_text(const MappingStatus& status);
// Tracking, and a geometry observability strictly below 0.33 (NaN is not weak).
bool geometry_degenerate(const MappingStatus& status);
bool mapping_catching_up(const MappingStatus& status);
// The scan-quality level's name as the mapping worker names it, and whether it asks for action.
std::string scan_quality_name(const MappingStatus& status);
bool scan_quality_actionable(const MappingStatus& status);

}  // namespace zavrin::desktop
