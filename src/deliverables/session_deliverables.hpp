#pragma once

// A processed session's deliverables folder: the map named after how well it is georeferenced,
// "georeference.txt", the trajectories, the quality report and the vegetation indices of the
// session's Sequoia stills, written from a snapshot of the mapping worker so that no worker lock
// is held while the files are written.

#include "deliverables/map_exports.hpp"
#include "multispectral/sequoia_stills.hpp"
#include "rig/rig_calibration.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct DeliverableJob {
    std::filesystem::path session_path;
    std::filesystem::path folder;
    std::string crs_definition;  // empty: the UTM zone of the alignment origin
    MapCopy map;
    // Where the Sequoia stills were taken from: the loop-corrected poses in time order, the map's
    // clock and the rig's camera mount.
    std::vector<TimedPose> corrected_trajectory;
    std::optional<ScanClock> scan_clock;
    RigCalibration rig;
    // The keyframe trajectory and the georeference in here are the ones the map and trajectory
    // files are written with as well. Its `not_read`, and point packets its `clock_modes` count
    // as undatable, make the outcome "Processed in part", written into the folder's notes and
    // the report; a session none of whose points could be mapped is "Processed with problems".
    SessionQaInputs qa;
    double startup_tilt_deg = 0.0;
    // Asked before each file; true ends the job with "Processing cancelled." (may be empty).
    std::function<bool()> stop_requested;
};

// The side note of a deliverables folder made from a session that could not be read whole.
inline constexpr const char* kNotReadWholeNote = "session-not-read-whole.txt";
// Its sibling for a session read whole whose points could not all be mapped.
inline constexpr const char* kNotMappedWholeNote = "session-not-mapped-whole.txt";

struct DeliverableWriteResult {
    std::string message;           // the operator sentence
    std::filesystem::path folder;  // empty when the folder could not be made
    bool complete = false;         // every deliverable was written
};

// The folder named after a session: the exports folder joined with the session file's name less
// its last extension. Without an exports folder it lies beside the session, never under the
// working folder. Whether the deliverables go there is `claim_deliverables_folder`'s choice.
std::filesystem::path deliverables_folder(const std::filesystem::path& exports_folder,
                                          const std::filesystem::path& session_path);

// The scan clock the Sequoia stills are placed on, from the mapping worker's clock mapping.
std::optional<ScanClock> sequoia_scan_clock(const std::optional<CameraClockInfo>& clock);

// Writes every deliverable; a file that cannot be written is named in the sentence and the
// others are still written. For a session not read whole the sentence begins "Processed in part
// -- " with what was not read, and the folder holds kNotReadWholeNote saying so. Never throws: an escaping
// failure becomes a "Processing failed" sentence.
DeliverableWriteResult write_deliverable_files(const DeliverableJob& job);

// The five "key=value" lines of "georeference.txt".
std::string georeference_file_text(const std::string& map_file, bool approximate,
                                   const gnss::Georeference& georeference);

// The last "rms_residual_m" value of a "georeference.txt" that parses; -1 when there is none.
double read_georeference_rms(const std::filesystem::path& path);

}  // namespace zavrin::desktop
