#pragma once

// NDVI (NIR, Red) and NDRE (NIR, Red edge) of every capture on its Green band's pixel grid,
// written as single-band 32-bit float TIFFs (LZW, NaN where the index has no value).

#include "multispectral/sequoia_folder.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zavrin::camera {

struct IndexRaster {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<float> values;  // row-major; NaN where the index has no value
    bool irradiance_normalised = false;
};

// Writes "<prefix>_NDVI.tif" and "<prefix>_NDRE.tif" for each capture into `folder` (created
// with its parents), the prefix being the Green band's file stem up to its last "_". Returns the
// number of rasters written; captures and indices that give none append a line to `problems`.
// Pixels are loaded one capture at a time.
std::uint64_t write_index_rasters(std::span<const SequoiaCapture> captures,
                                  const std::filesystem::path& folder, std::vector<std::string>& problems);

// (a - b) / (a + b) of the two bands' radiances (each divided by its irradiance when both
// readings are above 0) on the reference band's grid; NaN where either is not above 0.
// Nothing when a band cannot be resampled. The bands must hold their pixels.
std::optional<IndexRaster> normalized_difference(const SequoiaBand& a, const SequoiaBand& b,
                                                 const SequoiaBand& reference);

// The source band's positive radiance on the reference band's grid through both lenses and the
// source's rig rotation, sampled bilinearly; NaN where it has none. Nothing when a lens is
// invalid or the bands belong to different captures.
std::optional<std::vector<float>> resample_band(const SequoiaBand& source, const SequoiaBand& reference);

// Writes through a staged file beside `path` that replaces it only when complete, so the final
// name never holds a half-written raster. False, with nothing written, for an empty or
// inconsistent raster.
bool write_float_tiff(const std::filesystem::path& path, const IndexRaster& raster);

}  // namespace zavrin::camera
