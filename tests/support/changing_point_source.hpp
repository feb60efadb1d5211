#pragma once

// A point reader that stands between a reader and the two-pass exports (tests and fuzz targets):
// it lets something happen to the file between the passes, when the export rewinds it, or makes
// the first pass see one point a grid step from where the file stores it, as a reader would have
// seen a file changed and changed back while it read it. Everything else is the reader's own, its
// ranges for reading side by side included.

#include "pointfiles/point_stream.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::test_support {

class ChangingPointSource : public desktop::PointStreamSource {
public:
    ChangingPointSource(std::unique_ptr<desktop::PointStreamSource> inner,
                        std::function<void()> between_passes, bool first_pass_sees_a_point_moved = false)
        : inner_(std::move(inner)),
          between_passes_(std::move(between_passes)),
          moved_(first_pass_sees_a_point_moved) {}

    std::uint64_t point_count() const override { return inner_->point_count(); }
    bool has_intensity() const override { return inner_->has_intensity(); }
    bool has_rgb() const override { return inner_->has_rgb(); }
    bool has_classification() const override { return inner_->has_classification(); }
    bool has_returns() const override { return inner_->has_returns(); }
    bool has_gps_time() const override { return inner_->has_gps_time(); }
    bool gps_time_is_adjusted() const override { return inner_->gps_time_is_adjusted(); }
    const std::string& format_name() const override { return inner_->format_name(); }
    const std::filesystem::path& path() const override { return inner_->path(); }
    const std::string& crs_wkt() const override { return inner_->crs_wkt(); }
    const std::string& geotiff_keys() const override { return inner_->geotiff_keys(); }
    const std::string& crs_problem() const override { return inner_->crs_problem(); }
    std::optional<desktop::Vec3d> coordinate_offset() const override { return inner_->coordinate_offset(); }
    std::uint64_t header_fingerprint() const override { return inner_->header_fingerprint(); }
    bool digests_records_by_chunks() const override { return inner_->digests_records_by_chunks(); }
    std::optional<desktop::DeclaredBounds> declared_bounds() const override {
        return inner_->declared_bounds();
    }
    std::optional<desktop::CoordinateGrid> coordinate_grid() const override {
        return inner_->coordinate_grid();
    }
    std::optional<std::uint16_t> colour_full_scale() const override { return inner_->colour_full_scale(); }
    const std::string& error() const override { return inner_->error(); }

    bool read_chunk(desktop::PointChunk& chunk, std::uint64_t max_points) override {
        if (!inner_->read_chunk(chunk, max_points)) return false;
        if (moved_ && first_pass_ && chunk.positions.size() > 10) {
            const auto grid = inner_->coordinate_grid();
            chunk.positions[10][2] += grid ? grid->scale[2] : 0.001;
        }
        return true;
    }
    bool rewind() override {
        first_pass_ = false;
        if (between_passes_) between_passes_();
        return inner_->rewind();
    }
    // Whether the export came to its second pass.
    bool rewound() const { return !first_pass_; }
    // The reader's own ranges; in the first pass, the first of them sees the moved point.
    std::vector<std::unique_ptr<desktop::PointStreamSource>> split(std::size_t parts) const override {
        std::vector<std::unique_ptr<desktop::PointStreamSource>> ranges = inner_->split(parts);
        if (moved_ && first_pass_ && !ranges.empty())
            ranges[0] = std::make_unique<ChangingPointSource>(std::move(ranges[0]), nullptr, true);
        return ranges;
    }

private:
    std::unique_ptr<desktop::PointStreamSource> inner_;
    std::function<void()> between_passes_;
    bool moved_ = false;
    bool first_pass_ = true;
};

// Writes bytes over the file in place, then sets its modification time back to what it was: only
// its size or its change time can tell. False when the file cannot be read or written.
inline bool rewrite_keeping_modification_time(const std::filesystem::path& path, const std::string& bytes) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) return false;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

}  // namespace zavrin::test_support
