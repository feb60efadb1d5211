#include "deliverables/site_cloud.hpp"

#include "deliverables/session_deliverables.hpp"

#include <algorithm>
#include <system_error>

namespace zavrin::desktop {

namespace {

struct Candidate {
    std::filesystem::path map;
    bool approximate = false;
    double residual = -1.0;  // negative: unknown
};

// Aligned maps before approximate ones, then a known residual before an unknown one, then the
// smaller residual: a strict order, so the sort is well defined whatever mix the folder holds.
bool better_reference(const Candidate& a, const Candidate& b) {
    if (a.approximate != b.approximate) return !a.approximate;
    const bool a_known = a.residual >= 0.0;
    const bool b_known = b.residual >= 0.0;
    if (a_known != b_known) return a_known;
    return a_known && a.residual < b.residual;
}

}  // namespace

SiteCloudResult build_site_cloud(const std::filesystem::path& project_folder,
                                 const StitchProgressCallback& progress) {
    SiteCloudResult result;
    const std::filesystem::path exports = project_folder / "exports";
    std::error_code error;
    if (!std::filesystem::exists(exports, error) || error) {
        result.skipped = true;
        result.message = "no exports folder yet";
        return result;
    }
    std::vector<Candidate> candidates;
    for (std::filesystem::directory_iterator it(exports, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code status_error;
        if (!it->is_directory(status_error)) continue;
        const std::filesystem::path folder = it->path();
        Candidate candidate;
        if (std::filesystem::exists(folder / "map.laz", status_error)) {
            candidate.map = folder / "map.laz";
        } else if (std::filesystem::exists(folder / "map-approximate.laz", status_error)) {
            candidate.map = folder / "map-approximate.laz";
            candidate.approximate = true;
        } else {
            result.excluded.push_back(folder.filename().string() +
                                      ": no georeferenced deliverable (map.laz or map-approximate.laz) yet");
            continue;
        }
        candidate.residual = read_georeference_rms(folder / "georeference.txt");
        candidates.push_back(std::move(candidate));
    }
    if (candidates.size() < 2) {
        result.skipped = true;
        result.message = "fewer than 2 georeferenced scans in this project";
        return result;
    }
    std::stable_sort(candidates.begin(), candidates.end(), better_reference);
    std::vector<std::filesystem::path> paths;
    for (const Candidate& c : candidates) paths.push_back(c.map);
    StitchResult stitched = stitch_scans(paths, true, exports / "site-cloud.laz", progress);
    result.ok = stitched.ok;
    result.message = std::move(stitched.error);
    result.output_path = std::move(stitched.output_path);
    result.points_written = stitched.points_written;
    result.scans = std::move(stitched.scans);
    return result;
}

}  // namespace zavrin::desktop
