#include "cloud_edit/resident_cloud_loading.hpp"

#include <new>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t load_chunk_points = 65'536;

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

CloudLoadResult failed(std::string error) {
    CloudLoadResult result;
    result.error = std::move(error);
    return result;
}

CloudLoadResult read_whole_cloud(PointStreamSource& source) {
    CloudDocumentParts parts;
    parts.path = source.path();
    parts.format_name = source.format_name();
    parts.crs_wkt = source.crs_wkt();
    const std::uint64_t count = source.point_count();
    parts.positions.reserve(count);
    if (source.has_intensity()) parts.intensities.reserve(count);
    if (source.has_rgb()) parts.colours.reserve(count);
    if (source.has_classification()) parts.classes.reserve(count);
    if (source.has_returns()) parts.returns.reserve(count);
    PointChunk chunk;
    for (;;) {
        if (!source.read_chunk(chunk, load_chunk_points)) {
            return failed(source.error().empty() ? "cloud could not be read" : source.error());
        }
        if (chunk.positions.empty()) break;
        append(parts.positions, chunk.positions);
        append(parts.intensities, chunk.intensities);
        append(parts.colours, chunk.colours);
        append(parts.classes, chunk.classes);
        append(parts.returns, chunk.returns);
    }
    if (parts.positions.empty()) return failed("cloud contains no points");
    CloudLoadResult result;
    result.document = make_cloud_document(std::move(parts));
    result.ok = true;
    return result;
}

}  // namespace

std::uint64_t resident_bytes_per_point(const PointStreamSource& source) {
    return 24 + (source.has_intensity() ? 4 : 0) + (source.has_rgb() ? 12 : 0) +
           (source.has_classification() ? 1 : 0) + (source.has_returns() ? 1 : 0);
}

bool fits_resident_budget(const PointStreamSource& source, std::uint64_t budget_bytes) {
    const std::uint64_t count = source.point_count();
    return count == 0 || budget_bytes / count >= resident_bytes_per_point(source);
}

CloudLoadResult load_resident_cloud(PointStreamSource& source, std::uint64_t budget_bytes) {
    try {
        if (!fits_resident_budget(source, budget_bytes))
            return failed("cloud exceeds the resident memory budget");
        return read_whole_cloud(source);
    } catch (const std::bad_alloc&) {
        return failed("cloud allocation failed");
    } catch (const std::length_error&) {
        return failed("cloud allocation failed");
    } catch (const std::exception& e) {
        return failed(std::string("cloud could not be read: ") + e.what());
    } catch (...) {
        return failed("cloud could not be read");
    }
}

}  // namespace zavrin::desktop
