#pragma once

// The antenna occupation frozen with a session: "<session file>.gnss.txt" beside it.

#include "gnss/gnss_settings.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::gnss {

struct GnssOccupation {
    double antenna_height_m = 0.0;
    std::string antenna_type;
};

// Writes through a temporary file in the same folder and renames it into place; true only
// when every write, the close and the rename succeeded.
bool write_gnss_occupation(const std::filesystem::path& path, const GnssSettings& settings);

// Present only when the file opened and held at least one well-formed height line. Lines may
// end with LF or CR LF.
std::optional<GnssOccupation> read_gnss_occupation(const std::filesystem::path& path);

}  // namespace zavrin::gnss
