/*
 * Turns a folder of TIFF stills into captures, the sets of bands that share a capture id, and
 * later fills in their pixels. scan_sequoia_folder reads metadata only and groups through an
 * ordered map, which is what sorts the captures. load_capture_pixels works on copies, so the
 * scanned capture stays as small as it was.
 */
#include "multispectral/sequoia_folder.hpp"

#include <algorithm>
#include <cctype>
#include <map>

namespace zavrin::camera {
namespace {

bool is_tiff_name(const std::filesystem::path& path) {
    std::string extension = path.extension().string();
    // toupper is undefined for a negative char, hence the cast to unsigned char first.
    for (char& c : extension) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return extension == ".TIF" || extension == ".TIFF";
}

std::vector<std::filesystem::path> regular_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) return paths;
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
        if (error) throw std::filesystem::filesystem_error("cannot list the stills folder", folder, error);
        std::error_code status_error;
        const bool regular = it->is_regular_file(status_error);
        // A file that vanished since it was listed, or a link to nothing, is skipped rather than
        // failing the whole scan.
        if (status_error && status_error != std::errc::no_such_file_or_directory) {
            throw std::filesystem::filesystem_error("cannot read a file's status", it->path(), status_error);
        }
        if (regular) paths.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it runs, so the error is tested again here.
    if (error) throw std::filesystem::filesystem_error("cannot list the stills folder", folder, error);
    // Directory order is unspecified; sorting fixes the order of bands and problems.
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace

const SequoiaBand* SequoiaCapture::find_band(std::string_view name) const {
    for (const auto& band : bands) {
        if (band.band_name == name) return &band;
    }
    return nullptr;
}

SequoiaFolderScan scan_sequoia_folder(const std::filesystem::path& folder) {
    SequoiaFolderScan scan;
    std::map<std::string, SequoiaCapture> by_id;  // std::string's ordering is the byte-wise one
    for (const auto& path : regular_files(folder)) {
        if (!is_tiff_name(path)) continue;
        auto read = read_sequoia_band(path, BandContent::metadata_only);
        if (!read.band) {
            scan.problems.push_back(path.filename().string() + ": " + read.error);
            continue;
        }
        auto& capture = by_id[read.band->capture_id];
        capture.capture_id = read.band->capture_id;
        // The move comes last because capture_id is still read from the band above.
        capture.bands.push_back(std::move(*read.band));
    }
    for (auto& [id, capture] : by_id) scan.captures.push_back(std::move(capture));
    return scan;
}

// A capture whose bands all fail still comes back, with its id and no bands.
SequoiaCapture load_capture_pixels(const SequoiaCapture& capture, std::vector<std::string>& problems) {
    SequoiaCapture loaded;
    loaded.capture_id = capture.capture_id;
    loaded.bands.reserve(capture.bands.size());
    for (const auto& band : capture.bands) {
        SequoiaBand copy = band;
        const std::string error = load_band_pixels(copy);
        if (error.empty()) {
            loaded.bands.push_back(std::move(copy));
        } else {
            problems.push_back(band.band_name + ": " + error);
        }
    }
    return loaded;
}

}  // namespace zavrin::camera
