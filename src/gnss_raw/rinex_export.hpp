#pragma once

// Conversion of a recorded u-blox log (RXM-RAWX and RXM-SFRBX frames) into one RINEX 3.04
// observation file and one mixed navigation file. Blocks the calling thread until done.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zavrin::gnss {

struct RinexGeodeticPoint {
    double latitude_deg = 0.0;
    double longitude_deg = 0.0;
    double height_m = 0.0;
};

struct RinexHeaderInfo {
    std::string marker_name;
    std::string receiver_type;
    std::string antenna_type;
    double antenna_height_m = 0.0;
    std::optional<RinexGeodeticPoint> approx_position;
};

struct RinexExportResult {
    bool ok = false;
    std::string error;
    std::uint64_t epochs = 0;
};

RinexExportResult export_gnss_rinex(const std::filesystem::path& ubx_path,
                                    const std::filesystem::path& observation_path,
                                    const std::filesystem::path& navigation_path,
                                    const RinexHeaderInfo& header);

// Epoch records of a RINEX 3 observation file: non-empty lines that begin with '>'.
std::uint64_t count_rinex_epochs(const std::filesystem::path& observation_path);

}  // namespace zavrin::gnss
