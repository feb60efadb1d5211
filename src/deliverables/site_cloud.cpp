/*
 * Builds the site cloud from whatever the exports folder holds. Each subfolder becomes either a
 * candidate map or a line in the excluded list, the candidates are sorted, and their paths go to
 * the stitcher in that order. The in-part flag travels with a candidate through the sort, so the
 * names that are reported and noted come out in stitching order. With fewer than two candidates
 * the build is skipped with a message.
 */
#include "deliverables/site_cloud.hpp"

#include "deliverables/not_read_whole_note.hpp"
#include "deliverables/session_deliverables.hpp"

#include <algorithm>
#include <system_error>

namespace zavrin::desktop {

namespace {

struct Candidate {
    std::filesystem::path map;
    bool approximate = false;
    bool made_in_part = false;  // its folder notes that its session was not read whole
    double residual = -1.0;     // negative: unknown
};

// Aligned maps before approximate ones, then a known residual before an unknown one, then the
// smaller residual: a strict order, so the sort is well defined whatever mix the folder holds.
bool better_reference(const Candidate& a, const Candidate& b) {
    if (a.approximate != b.approximate) return !a.approximate;
    const bool a_known = a.residual >= 0.0;
    const bool b_known = b.residual >= 0.0;
    if (a_known != b_known) return a_known;
    // Two unknown residuals compare false both ways and so count as equal. Aligned maps with 0.05,
    // unknown and 0.02 sort as 0.02, 0.05, unknown; an approximate map with 0.01 still comes after
    // all three.
    return a_known && a.residual < b.residual;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

void note_site_cloud_made_in_part(const std::filesystem::path& site_cloud,
                                  const std::vector<std::string>& scans) {
    // An empty list still reaches the note call, as empty text, so a site cloud made from whole
    // sessions goes through it too.
    const std::string text =
        scans.empty() ? std::string()
                      : site_cloud.filename().string() +
                            " was made with maps that came from part of their session: " + joined(scans) +
                            " (their folders say what could not be read).";
    note_not_read_whole(not_read_whole_note_of(site_cloud), text);
}

}  // namespace

std::string site_cloud_in_part_text(const std::vector<std::string>& made_in_part) {
    if (made_in_part.empty()) return {};
    // Two names give "in part: site-01, site-02 were made from part of their sessions".
    return "in part: " + joined(made_in_part) + (made_in_part.size() == 1 ? " was" : " were") +
           " made from part of " + (made_in_part.size() == 1 ? "its session" : "their sessions");
}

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
        // The entry checks have their own error code: the loop stops as soon as `error` is set,
        // and a failed check on one entry must not end the listing.
        std::error_code status_error;
        // Plain files are passed over, so a site-cloud.laz from an earlier run never becomes an
        // input.
        if (!it->is_directory(status_error)) continue;
        const std::filesystem::path folder = it->path();
        Candidate candidate;
        // When a folder holds both maps, map.laz wins and the approximate one is not looked at.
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
        candidate.made_in_part = std::filesystem::exists(folder / kNotReadWholeNote, status_error);
        candidates.push_back(std::move(candidate));
    }
    // The excluded list is already filled here, so a skipped result still names the folders that
    // lacked a map.
    if (candidates.size() < 2) {
        result.skipped = true;
        result.message = "fewer than 2 georeferenced scans in this project";
        return result;
    }
    // Stable, so equal candidates keep the order in which the folder listing gave them.
    std::stable_sort(candidates.begin(), candidates.end(), better_reference);
    std::vector<std::filesystem::path> paths;
    for (const Candidate& c : candidates) {
        paths.push_back(c.map);
        // The scan's name is the map's parent folder: exports/site-02/map.laz gives "site-02".
        if (c.made_in_part) result.made_in_part.push_back(c.map.parent_path().filename().string());
    }
    const std::filesystem::path output = exports / "site-cloud.laz";
    StitchResult stitched = stitch_scans(paths, true, output, progress);
    // Only a new site cloud replaces the note of the old one.
    if (stitched.ok) note_site_cloud_made_in_part(output, result.made_in_part);
    // The result is filled in the same way after a failed stitch: the message then holds the
    // stitcher's error, and made_in_part keeps its names.
    result.ok = stitched.ok;
    result.message = std::move(stitched.error);
    result.output_path = std::move(stitched.output_path);
    result.points_written = stitched.points_written;
    result.scans = std::move(stitched.scans);
    return result;
}

}  // namespace zavrin::desktop
