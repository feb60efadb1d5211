/*
 * Puts the stills found beside a session onto its map and packs the outcome as named point layers
 * with a one-line summary. project_sequoia_stills goes through a chain of checks, and one that
 * fails ends the run: folder, captures, mount, scan clock, clock offsets. Rasters are written as
 * soon as there are captures, since that call takes neither mount nor clock. After the checks the
 * camera clock and mount are assembled, run_sequoia_jobs is called, and add_layers turns its band
 * values into band and index layers.
 */
#include "multispectral/sequoia_stills.hpp"

#include "multispectral/index_rasters.hpp"
#include "platform/text_numbers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

namespace zavrin::desktop {
namespace {

constexpr char kNoStills[] = "The Sequoia folder holds no readable stills.";
constexpr char kNoMount[] =
    "Sequoia stills were recorded, but the camera's mount is not described (Calibration, Sequoia mount): the "
    "bands "
    "were not projected.";
constexpr char kNoScanClock[] =
    "Sequoia stills were recorded, but the scan has no sensor clock to place them on.";
constexpr char kNoJson[] = "Sequoia stills were recorded, but sequoia.json is missing or unreadable.";
constexpr char kNeverMeasured[] =
    "Sequoia stills were recorded, but the camera's clock was never measured against the host.";

// Sets each layer's values from this object's own layer_values at the same index. layers stays
// empty when no capture was used, hence both bounds.
void point_layers_at_arrays(SequoiaStillsResult& result) {
    for (std::size_t i = 0; i < result.layers.size() && i < result.layer_values.size(); ++i) {
        result.layers[i].values = result.layer_values[i];
    }
}

// readable tells a missing or broken file from one that merely holds no offsets;
// project_sequoia_stills reports the two differently.
struct CameraOffsets {
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    bool readable = false;
};

// The offsets of "sequoia.json"; unreadable also when its top level is not an object.
CameraOffsets read_camera_offsets(const std::filesystem::path& file) {
    CameraOffsets offsets;
    std::ifstream stream(file);
    if (!stream) return offsets;
    // With exceptions switched off, malformed text gives a discarded value instead of a throw.
    const nlohmann::json root = nlohmann::json::parse(stream, nullptr, false, false);
    if (root.is_discarded() || !root.is_object()) return offsets;
    offsets.readable = true;
    // On a const object, operator[] with an absent key is undefined, so contains is asked first;
    // null then reads as no offset.
    offsets.start =
        read_sequoia_clock_offset(root.contains("clock_offset_start") ? root["clock_offset_start"] : nullptr);
    offsets.end =
        read_sequoia_clock_offset(root.contains("clock_offset_end") ? root["clock_offset_end"] : nullptr);
    return offsets;
}

// The sentence when no capture was used and the stills lie more than a minute outside the
// trajectory; empty otherwise.
std::string wall_clock_refusal(std::span<const camera::SequoiaCapture> captures,
                               std::span<const camera::TrajectorySample> trajectory,
                               const camera::SequoiaClock& clock) {
    std::optional<double> earliest;
    std::optional<double> latest;
    for (const auto& capture : captures) {
        for (const auto& band : capture.bands) {
            if (!band.capture_time_us) continue;
            const double t = clock.scan_seconds(*band.capture_time_us);
            earliest = std::min(earliest.value_or(t), t);
            latest = std::max(latest.value_or(t), t);
        }
    }
    // front and back need a non-empty trajectory, which the caller checks.
    const double first = trajectory.front().time_s;
    const double last = trajectory.back().time_s;
    // Only stills that lie wholly outside are refused. For a scan of 0 to 300 s, stills from 400
    // to 500 s are, as 400 > 360, while 350 to 500 s give an empty string, as do stills without
    // any capture time.
    if (!earliest || (*earliest <= last + 60.0 && *latest >= first - 60.0)) return {};
    using platform::format_fixed;
    return "Sequoia stills were taken " + format_fixed(*earliest, 0) + "-" + format_fixed(*latest, 0) +
           " s into the scan's clock, but the scan covers " + format_fixed(first, 0) + "-" +
           format_fixed(last, 0) +
           " s: this recording's host clock is not wall time (a synthetic fixture recording?), so the stills "
           "cannot "
           "be placed on it.";
}

// Appends to three parallel vectors, so index i means the same layer in each. Without NIR there
// are no index layers; a missing second band drops just its own index.
void add_layers(const camera::SequoiaProjection& projection, SequoiaStillsResult& result) {
    const std::string band_description =
        projection.irradiance_normalised ? "irradiance-normalised radiance" : "sensor radiance";
    for (std::size_t i = 0; i < projection.band_names.size(); ++i) {
        result.layer_names.push_back(band_layer_name(projection.band_names[i]));
        result.layer_descriptions.push_back(band_description);
        result.layer_values.push_back(projection.band_values[i]);
    }
    const std::string index_description =
        projection.irradiance_normalised ? "irradiance-normalised index" : "relative index, no irradiance";
    const auto nir = find_band_index(projection, "NIR");
    if (!nir) return;
    for (const auto& [index, second_band] : {std::pair{"NDVI", "Red"}, std::pair{"NDRE", "Red edge"}}) {
        if (const auto second = find_band_index(projection, second_band)) {
            result.layer_names.push_back(index);
            result.layer_descriptions.push_back(index_description);
            result.layer_values.push_back(camera::normalised_difference_per_point(
                projection.band_values[*nir], projection.band_values[*second]));
        }
    }
}

}  // namespace

// The layers copied from other carry what was set from its arrays, so they are set again from the
// copies made here. layer_values must be in place before that.
SequoiaStillsResult::SequoiaStillsResult(const SequoiaStillsResult& other)
    : layer_values(other.layer_values),
      layer_names(other.layer_names),
      layer_descriptions(other.layer_descriptions),
      layers(other.layers),
      summary(other.summary),
      stills_not_used(other.stills_not_used) {
    point_layers_at_arrays(*this);
}

SequoiaStillsResult& SequoiaStillsResult::operator=(const SequoiaStillsResult& other) {
    if (this != &other) {
        // The copy constructor sets the layers and the move takes the result over, so a copy that
        // throws leaves this object unchanged. The last step needs a move assignment; without one
        // it would call this operator again without end.
        SequoiaStillsResult copy(other);
        *this = std::move(copy);
    }
    return *this;
}

std::optional<std::int64_t> read_sequoia_clock_offset(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto member = value.find("camera_minus_host_us");
    if (member == value.end()) return std::nullopt;
    // The parser stores non-negative integers as unsigned, so both forms are handled.
    if (member->is_number_integer())
        return member->is_number_unsigned() ? static_cast<std::int64_t>(member->get<std::uint64_t>())
                                            : member->get<std::int64_t>();
    if (member->is_number_float()) {
        const double number = member->get<double>();
        // A float outside the 64-bit range, or NaN, has no integer value to truncate to.
        if (!(number > -9.2e18 && number < 9.2e18)) return std::nullopt;
        // Truncates toward zero: 1500.9 becomes 1500 and -1500.9 becomes -1500.
        return static_cast<std::int64_t>(number);
    }
    return std::nullopt;
}

std::string band_layer_name(const std::string& band_name) {
    return band_name == "Red edge" ? "RedEdge" : band_name;
}

std::optional<std::size_t> find_band_index(const camera::SequoiaProjection& projection,
                                           const std::string& band_name) {
    const auto it = std::find(projection.band_names.begin(), projection.band_names.end(), band_name);
    if (it == projection.band_names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - projection.band_names.begin());
}

// Returns nothing and leaves message alone when there is no stills folder; in the other refusals
// message holds the reason. rasters_written can be above 0 although nothing is returned, as the
// rasters come before the mount and clock checks.
std::optional<SequoiaStillsResult> project_sequoia_stills(
    const std::filesystem::path& session_path, const std::filesystem::path& index_folder,
    std::uint64_t& rasters_written, std::span<const Eigen::Vector3d> map_points,
    std::span<const camera::TrajectorySample> trajectory, const std::optional<ScanClock>& scan_clock,
    const RigCalibration& rig, std::string& message) {
    rasters_written = 0;
    std::filesystem::path folder = session_path;
    // Appending with += extends the last name instead of adding a level: /data/run1 becomes
    // /data/run1.sequoia.
    folder += ".sequoia";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) return std::nullopt;

    camera::SequoiaFolderScan scan;
    try {
        scan = camera::scan_sequoia_folder(folder);
    } catch (const std::filesystem::filesystem_error& failure) {
        message = std::string("The Sequoia folder could not be read: ") + failure.what();
        return std::nullopt;
    }
    if (scan.captures.empty()) {
        message = kNoStills;
        return std::nullopt;
    }
    std::vector<std::string> raster_problems;
    rasters_written = camera::write_index_rasters(scan.captures, index_folder, raster_problems);

    if (!rig.sequoia.lidar_from_camera) {
        message = kNoMount;
        return std::nullopt;
    }
    if (!scan_clock) {
        message = kNoScanClock;
        return std::nullopt;
    }
    const CameraOffsets offsets = read_camera_offsets(folder / "sequoia.json");
    if (!offsets.readable) {
        message = kNoJson;
        return std::nullopt;
    }
    if (!offsets.start) {
        message = kNeverMeasured;
        return std::nullopt;
    }
    camera::SequoiaClock clock;
    // With a steady drift the midpoint halves the largest error: 2000 us and 5000 us give 3500 us,
    // at most 1500 us off at either end.
    clock.camera_minus_host_us = offsets.end ? (*offsets.start + *offsets.end) / 2 : *offsets.start;
    clock.host_origin_ns = scan_clock->host_origin_ns;
    clock.first_scan_ns = scan_clock->first_scan_ns;

    camera::SequoiaProjectionOptions options;
    // Gives IMU from camera, so the trajectory poses have to be world from IMU.
    options.mount = rig.lidar.imu_from_lidar * *rig.sequoia.lidar_from_camera;
    camera::SequoiaProjection projection;
    camera::run_sequoia_jobs(projection, scan.captures, map_points, trajectory, clock, options);

    if (projection.captures_used == 0 && !trajectory.empty()) {
        if (std::string refusal = wall_clock_refusal(scan.captures, trajectory, clock); !refusal.empty()) {
            message = std::move(refusal);
            return std::nullopt;
        }
    }

    SequoiaStillsResult result;
    result.stills_not_used = std::move(projection.messages);
    result.stills_not_used.insert(result.stills_not_used.end(), scan.problems.begin(), scan.problems.end());
    result.stills_not_used.insert(result.stills_not_used.end(), raster_problems.begin(),
                                  raster_problems.end());
    add_layers(projection, result);
    // With no capture used the arrays hold only NaN, so no layer is offered, but the result with
    // its summary and problems is still returned.
    if (projection.captures_used > 0) {
        for (std::size_t i = 0; i < result.layer_values.size(); ++i) {
            result.layers.push_back(
                {result.layer_names[i], result.layer_descriptions[i], result.layer_values[i]});
        }
    }

    const std::size_t covered = static_cast<std::size_t>(std::count_if(
        projection.hit_counts.begin(), projection.hit_counts.end(), [](auto n) { return n > 0; }));
    // 250 of 1000 points with a hit make 25.0; an empty map gives 0 instead of a division by zero.
    const double percent = map_points.empty() ? 0.0 : double(covered) * 100.0 / double(map_points.size());
    const std::string irradiance =
        projection.irradiance_normalised ? "irradiance-normalised" : "relative, no irradiance sensor";
    // Offsets of 2000 us and 5000 us make a drift of 3.0 ms; without an end offset the summary
    // leaves it out.
    const std::string drift =
        offsets.end ? "; camera clock drift " +
                          platform::format_fixed(double(*offsets.end - *offsets.start) / 1000.0, 1) + " ms"
                    : "";
    result.summary = "Sequoia: " + std::to_string(projection.captures_used) + " of " +
                     std::to_string(scan.captures.size()) + " stills used, bands on " +
                     platform::format_fixed(percent, 1) + "% of points (" + irradiance + ")" + drift;
    return result;
}

}  // namespace zavrin::desktop
