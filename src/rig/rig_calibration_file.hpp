#pragma once

// rig-calibration.txt: the commented key=value text form of RigCalibration. A file that is
// present but faulty is refused as a whole with the first fault found; nothing of it is applied.

#include "rig/rig_calibration.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zavrin::desktop {

struct LoadedRigCalibration {
    RigCalibration rig;       // the default record whenever `error` is not empty
    bool file_found = false;  // the file existed, whether or not it could be read
    std::string error;        // empty when the file was absent or was applied
};

// Reads the file at the path. A missing file gives the defaults with file_found false.
LoadedRigCalibration load_rig_calibration(const std::filesystem::path& path);

// Reads the text of a rig calibration file (file_found is set).
LoadedRigCalibration parse_rig_calibration(std::string_view text);

// The complete file content: the comment header, then one key=value line per key.
std::string format_rig_calibration(const RigCalibration& rig);

// Writes the file through a temporary file in the same folder and a rename, creating missing
// folders first, so a failed or interrupted write leaves the previous file in place. False when
// anything failed, and also for a record that would not read back (a non-finite number, a
// transform that fails its checks, a text holding a line break): writing it would leave a file
// that the next start refuses.
bool save_rig_calibration(const std::filesystem::path& path, const RigCalibration& rig);

}  // namespace zavrin::desktop
