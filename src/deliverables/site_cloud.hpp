#pragma once

// The project's site cloud: the georeferenced maps of every processed scan in the exports folder,
// best georeferenced first, stitched into "site-cloud.laz" beside them.

#include "stitching/scan_alignment.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct SiteCloudResult {
    bool ok = false;
    bool skipped = false;  // nothing to build; the message says why
    std::string message;   // the reason when skipped, else the stitch's error sentence
    std::filesystem::path output_path;
    std::uint64_t points_written = 0;
    std::vector<ScanAlignmentReport> scans;
    std::vector<std::string> excluded;  // one note per scan folder without a georeferenced map
    // The scan folders whose map was made from part of a session that could not be read whole;
    // a site cloud made with them says so beside itself.
    std::vector<std::string> made_in_part;
};

// "in part: site-02 was made from part of its session"; empty when no map was.
std::string site_cloud_in_part_text(const std::vector<std::string>& made_in_part);

// Blocking; runs on a worker thread. An older site cloud is replaced only by a complete new one.
SiteCloudResult build_site_cloud(const std::filesystem::path& project_folder,
                                 const StitchProgressCallback& progress);

}  // namespace zavrin::desktop
