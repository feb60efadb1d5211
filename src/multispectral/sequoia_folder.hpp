#pragma once

// A folder of Sequoia stills: every band file read, grouped into captures by capture identity.
// The scan keeps each band's metadata only; pixels are loaded per capture where they are used,
// so a folder of thousands of stills costs kilobytes per band, not megabytes.

#include "multispectral/sequoia_band.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::camera {

struct SequoiaCapture {
    std::string capture_id;
    std::vector<SequoiaBand> bands;  // in the sorted order of their file paths

    // The first band whose name equals `name` exactly (case-sensitive), or null.
    const SequoiaBand* find_band(std::string_view name) const;
};

struct SequoiaFolderScan {
    std::vector<SequoiaCapture> captures;  // ordered by capture_id, byte-wise
    std::vector<std::string> problems;     // "<file name>: <reason>", in path order
};

// Reads the folder's .tif/.tiff files (any letter case), not its subfolders. A folder that
// cannot be opened gives an empty scan. A file-system error while listing throws
// std::filesystem::filesystem_error.
SequoiaFolderScan scan_sequoia_folder(const std::filesystem::path& folder);

// The capture with every band's pixels loaded. A band whose pixels cannot be read is dropped and
// "<band name>: <reason>" is appended to `problems`.
SequoiaCapture load_capture_pixels(const SequoiaCapture& capture, std::vector<std::string>& problems);

}  // namespace zavrin::camera
