#pragma once

// One band image of the Sequoia multispectral camera: a single-channel 16-bit TIFF whose XMP
// packet carries the calibration under "Camera:" and whose EXIF directory carries exposure,
// ISO speed, f-number, focal-plane resolution and capture time. Pixel (i, j) is column i, row j
// and covers [i, i + 1) x [j, j + 1); camera rays have z along the optical axis.

#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct tiff;

namespace zavrin::camera {

// One term of V(x, y) = sum coefficient * (x / width)^x_power * (y / height)^y_power.
struct VignettingTerm {
    double x_power = 0.0;
    double y_power = 0.0;
    double coefficient = 0.0;
};

// The band's fisheye lens in pixels: the radius is a cubic of the angle from the axis
// normalised by pi/2, and the affine matrix [[C, D], [E, F]] maps the distorted plane to pixels.
struct SequoiaLens {
    std::array<double, 4> affine{0.0, 0.0, 0.0, 0.0};      // C, D, E, F
    std::array<double, 4> polynomial{0.0, 0.0, 0.0, 0.0};  // p0..p3
    double cx = 0.0;
    double cy = 0.0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    bool valid() const;
    // Nothing behind the camera (z <= 0) or outside [0, width) x [0, height).
    std::optional<Eigen::Vector2d> project(const Eigen::Vector3d& point) const;
    // The unit ray of a pixel; nothing when the lens is invalid or the angle leaves [0, pi/2).
    std::optional<Eigen::Vector3d> unproject(const Eigen::Vector2d& pixel) const;
};

struct SequoiaBand {
    std::filesystem::path path;
    std::string band_name;
    double central_wavelength = 0.0;
    double wavelength_fwhm = 0.0;
    std::string capture_id;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Row-major width x height raw values; empty after a metadata-only read until
    // load_band_pixels fills it.
    std::vector<std::uint16_t> pixels;
    std::optional<std::array<double, 3>> sensor_model;  // A, B (black level), C
    double exposure_s = 0.0;
    double iso_speed = 0.0;
    double f_number = 0.0;
    double black_current = 0.0;
    double band_gain = 1.0;
    std::vector<VignettingTerm> vignetting_terms;
    std::optional<double> irradiance;
    double sensor_temperature = 0.0;
    SequoiaLens lens;
    std::optional<std::int64_t> capture_time_us;  // camera clock, microseconds since 1970, as UTC
    std::array<double, 3> rig_relatives_deg{0.0, 0.0, 0.0};

    // The band camera's orientation in the rig: the rotation by -rig_relatives_deg (degrees) as
    // a rotation vector.
    Eigen::Matrix3d rig_rotation() const;
    // 1 without terms or without a positive image size.
    double vignetting(double x, double y) const;
    // (pixel - B) * f_number^2 / (A * exposure * iso + C) / V at integer pixel coordinates;
    // nothing without pixels, sensor model, exposure, ISO or f-number, or outside the image.
    // May be negative below the black level.
    std::optional<double> radiance(std::int32_t column, std::int32_t row) const;
    bool has_pixels() const { return !pixels.empty() && pixels.size() == std::size_t{width} * height; }
};

struct SequoiaBandResult {
    std::optional<SequoiaBand> band;
    std::string error;  // empty when band is present
};

enum class BandContent { metadata_and_pixels, metadata_only };

// Reads one band file. The image size and its strips are checked against the file before any
// pixel memory is taken; a metadata-only read still makes those checks, so a band that reads
// here loads its pixels later unless the file changes. Never throws for a bad file.
SequoiaBandResult read_sequoia_band(const std::filesystem::path& path,
                                    BandContent content = BandContent::metadata_and_pixels);

// Fills band.pixels from band.path; empty on success, else the reader's refusal text. A band
// that already holds its pixels is left alone.
std::string load_band_pixels(SequoiaBand& band);

// The largest band image accepted, in pixels: well above any band the camera makes, far below
// what a forged header could ask to be allocated.
inline constexpr std::uint64_t kMaxBandPixels = std::uint64_t{64} * 1024 * 1024;

// The value of one XMP key, attribute form (key="...") first, else element form, whose
// rdf:li items are joined with ",". The packet is searched as bytes, not parsed as XML.
std::optional<std::string> xmp_value(std::string_view packet, std::string_view key);
// The key's value when it is a list of exactly one number.
std::optional<double> xmp_number(std::string_view packet, std::string_view key);
// Comma-separated numbers; empty when any element is malformed. A trailing comma adds nothing.
std::vector<double> parse_number_list(std::string_view text);
// EXIF "YYYY:MM:DD hh:mm:ss" plus sub-seconds as microseconds since 1970, read as UTC.
std::optional<std::int64_t> parse_exif_time_us(std::string_view date_time, std::string_view sub_seconds);
// One real-valued tag of the handle's current directory, as float or double by its field size.
std::optional<double> read_tiff_real(::tiff* handle, std::uint32_t tag);
// The sensitivity in the handle's current (EXIF) directory, 0 when unknown. Cameras write it as
// ISOSpeedRatings (0x8827), as the standard's ISOSpeed (0x8833), or both; the ratings tag tops
// out at 65535, where the standard says the value lies in ISOSpeed.
double read_iso_speed(::tiff* handle);

}  // namespace zavrin::camera
