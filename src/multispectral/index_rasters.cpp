/*
 * Turns multispectral captures into single-channel float TIFFs of (NIR - other) / (NIR + other).
 * The bands come from separate lenses, so both are first resampled onto the Green band's pixel
 * grid and then combined pixel by pixel, with NaN where there is no value. Images are written to a
 * staged file and committed once complete. A raster that fails is added to the problem list and
 * the loop moves on.
 */
#include "multispectral/index_rasters.hpp"

#include "multispectral/sequoia_projection.hpp"
#include "platform/staged_file.hpp"

#include <tiffio.h>

#include <cmath>
#include <limits>

namespace zavrin::camera {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct IndexKind {
    const char* name;
    const char* second_band;
};
constexpr IndexKind kIndices[] = {{"NDVI", "Red"}, {"NDRE", "Red edge"}};

// Drops the last part of the name: a_0007_GRE.TIF gives a_0007. A name without an underscore keeps
// its whole stem.
std::string raster_prefix(const std::filesystem::path& green_path) {
    const std::string stem = green_path.stem().string();
    const auto underscore = stem.rfind('_');
    return underscore == std::string::npos ? stem : stem.substr(0, underscore);
}

}  // namespace

// Works backwards, from each reference pixel to the place in the source that looks the same way,
// so the result has the reference's size and no gaps between samples. Only a rotation links the
// two lenses, so no depth is needed.
std::optional<std::vector<float>> resample_band(const SequoiaBand& source, const SequoiaBand& reference) {
    if (!source.lens.valid() || !reference.lens.valid() || source.capture_id != reference.capture_id) {
        return std::nullopt;
    }
    const Eigen::Matrix3d rotation = source.rig_rotation();
    const std::vector<float> plane = band_radiance_plane(source);
    const auto width = static_cast<std::int32_t>(reference.width);
    const auto height = static_cast<std::int32_t>(reference.height);
    // Pixels skipped below, because one of the lenses has no answer for them, keep this NaN.
    std::vector<float> out(std::size_t(width) * height, kNaN);
    for (std::int32_t row = 0; row < height; ++row) {
        for (std::int32_t column = 0; column < width; ++column) {
            const auto ray = reference.lens.unproject({column + 0.5, row + 0.5});
            if (!ray) continue;
            const auto pixel = source.lens.project(rotation * *ray);
            if (!pixel) continue;
            out[std::size_t(column) + std::size_t(row) * width] =
                sample_bilinear(plane, source.width, source.height, pixel->x(), pixel->y());
        }
    }
    return out;
}

std::optional<IndexRaster> normalized_difference(const SequoiaBand& a, const SequoiaBand& b,
                                                 const SequoiaBand& reference) {
    const auto first = resample_band(a, reference);
    const auto second = resample_band(b, reference);
    if (!first || !second) return std::nullopt;
    IndexRaster raster;
    raster.width = static_cast<std::int32_t>(reference.width);
    raster.height = static_cast<std::int32_t>(reference.height);
    raster.values.assign(first->size(), kNaN);
    double ka = 1.0;
    double kb = 1.0;
    // Both bands are scaled or neither, since scaling one alone would skew the ratio. With
    // irradiances 1.2 and 0.8, values of 0.6 and 0.2 become 0.5 and 0.25, and the index is 0.33
    // instead of 0.5.
    if (a.irradiance && b.irradiance && *a.irradiance > 0.0 && *b.irradiance > 0.0) {
        ka = 1.0 / *a.irradiance;
        kb = 1.0 / *b.irradiance;
        raster.irradiance_normalised = true;
    }
    for (std::size_t i = 0; i < raster.values.size(); ++i) {
        const double x = double((*first)[i]) * ka;
        const double y = double((*second)[i]) * kb;
        // NaN fails these comparisons, so missing pixels stay NaN, as do zero and negative ones.
        // With both values positive the sum cannot be 0 and the result lies within -1 to 1.
        if (x > 0.0 && y > 0.0) raster.values[i] = static_cast<float>((x - y) / (x + y));
    }
    return raster;
}

// The early returns skip commit(), which is reached only after the last row has been written.
bool write_float_tiff(const std::filesystem::path& path, const IndexRaster& raster) {
    if (raster.width <= 0 || raster.height <= 0 ||
        raster.values.size() != std::size_t(raster.width) * std::size_t(raster.height)) {
        return false;
    }
    platform::StagedFile staged;
    if (!staged.open(path)) return false;
    TIFF* handle = TIFFOpen(staged.temporary_path().c_str(), "w");
    if (handle == nullptr) return false;
    // TIFFSetField is variadic, so the casts matter: libtiff reads each value with the type its
    // tag calls for. The tags have to be set before the first row.
    TIFFSetField(handle, TIFFTAG_IMAGEWIDTH, std::uint32_t(raster.width));
    TIFFSetField(handle, TIFFTAG_IMAGELENGTH, std::uint32_t(raster.height));
    TIFFSetField(handle, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t{1});
    TIFFSetField(handle, TIFFTAG_BITSPERSAMPLE, std::uint16_t{32});
    TIFFSetField(handle, TIFFTAG_SAMPLEFORMAT, std::uint16_t{SAMPLEFORMAT_IEEEFP});
    TIFFSetField(handle, TIFFTAG_PHOTOMETRIC, std::uint16_t{PHOTOMETRIC_MINISBLACK});
    TIFFSetField(handle, TIFFTAG_PLANARCONFIG, std::uint16_t{PLANARCONFIG_CONTIG});
    TIFFSetField(handle, TIFFTAG_COMPRESSION, std::uint16_t{COMPRESSION_LZW});
    TIFFSetField(handle, TIFFTAG_ROWSPERSTRIP, std::uint32_t{16});
    std::vector<float> row(std::size_t(raster.width));
    for (std::int32_t r = 0; r < raster.height; ++r) {
        // libtiff may encode in place, so each row goes out from a copy.
        std::copy_n(raster.values.begin() + std::ptrdiff_t(r) * raster.width, raster.width, row.begin());
        if (TIFFWriteScanline(handle, row.data(), std::uint32_t(r), 0) < 0) {
            TIFFClose(handle);
            return false;
        }
    }
    // Closing writes out the last strip and the directory, so it has to come before commit().
    TIFFClose(handle);
    return staged.commit();
}

std::uint64_t write_index_rasters(std::span<const SequoiaCapture> captures,
                                  const std::filesystem::path& folder, std::vector<std::string>& problems) {
    std::error_code ignored;
    // An error here is not reported by itself; it shows up below when the rasters cannot be
    // written.
    std::filesystem::create_directories(folder, ignored);
    std::uint64_t written = 0;
    for (const auto& stored : captures) {
        // Checked on the stored capture, before the cost of loading its pixels.
        if (stored.find_band("Green") == nullptr || stored.find_band("NIR") == nullptr) {
            problems.push_back(stored.capture_id + ": no Green or NIR band, so no index");
            continue;
        }
        const std::string prefix = raster_prefix(stored.find_band("Green")->path);
        std::vector<std::string> unreadable;
        const SequoiaCapture capture = load_capture_pixels(stored, unreadable);
        const SequoiaBand* green = capture.find_band("Green");
        const SequoiaBand* nir = capture.find_band("NIR");
        for (const auto& index : kIndices) {
            // A second band the capture does not list is passed over without a message, while one
            // that is listed but absent from the loaded copy is reported below. With Green, NIR
            // and Red alone, NDVI is attempted and NDRE is not mentioned.
            if (stored.find_band(index.second_band) == nullptr) continue;
            const SequoiaBand* second = capture.find_band(index.second_band);
            std::optional<IndexRaster> raster;
            if (green != nullptr && nir != nullptr && second != nullptr) {
                raster = normalized_difference(*nir, *second, *green);
            }
            const std::filesystem::path target = folder / (prefix + "_" + index.name + ".tif");
            if (raster && write_float_tiff(target, *raster)) {
                ++written;
            } else {
                problems.push_back(prefix + ": " + index.name + " could not be computed or written");
            }
        }
    }
    return written;
}

}  // namespace zavrin::camera
