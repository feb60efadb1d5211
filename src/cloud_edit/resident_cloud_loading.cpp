#include "cloud_edit/resident_cloud_loading.hpp"

#include <new>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t load_chunk_points = 65'536;

template <typename T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

template <typename Result = CloudLoadResult>
Result failed(std::string error) {
    Result result;
    result.error = std::move(error);
    return result;
}

// The budget rule, then the read; every failure of the read comes back as its sentence.
template <typename Result, typename Read>
Result guarded_load(const PointStreamSource& source, std::uint64_t budget_bytes, Read read) {
    try {
        if (!fits_resident_budget(source, budget_bytes))
            return failed<Result>("cloud exceeds the resident memory budget");
        return read();
    } catch (const std::bad_alloc&) {
        return failed<Result>("cloud allocation failed");
    } catch (const std::length_error&) {
        return failed<Result>("cloud allocation failed");
    } catch (const std::exception& e) {
        return failed<Result>(std::string("cloud could not be read: ") + e.what());
    } catch (...) {
        return failed<Result>("cloud could not be read");
    }
}

CloudLoadResult read_whole_cloud(PointStreamSource& source) {
    CloudDocumentParts parts;
    parts.path = source.path();
    parts.format_name = source.format_name();
    parts.crs_wkt = source.crs_wkt();
    const std::uint64_t count = source.point_count();
    parts.positions = PositionColumn::packed_for(source.coordinate_grid());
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
        parts.positions.append(chunk.positions);
        parts.intensities.append(chunk.intensities);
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
    // The budget counts every position as doubles and every intensity as a float, the most their
    // columns can come to; a cloud on a grid or with whole-number intensities holds less.
    return 24 + (source.has_intensity() ? 4 : 0) + (source.has_rgb() ? 12 : 0) +
           (source.has_classification() ? 1 : 0) + (source.has_returns() ? 1 : 0);
}

bool fits_resident_budget(const PointStreamSource& source, std::uint64_t budget_bytes) {
    const std::uint64_t count = source.point_count();
    return count == 0 || budget_bytes / count >= resident_bytes_per_point(source);
}

CloudLoadResult load_resident_cloud(PointStreamSource& source, std::uint64_t budget_bytes) {
    return guarded_load<CloudLoadResult>(source, budget_bytes, [&] { return read_whole_cloud(source); });
}

namespace {

ArrivingLoadResult read_arriving_cloud(
    PointStreamSource& source, const std::atomic<bool>* cancel,
    const std::function<void(const std::shared_ptr<const ArrivingCloud>&)>& first_pass_read) {
    if (source.point_count() == 0) return failed<ArrivingLoadResult>("cloud contains no points");
    auto cloud = std::make_shared<ArrivingCloud>(source);
    std::string error;
    if (!cloud->read_heads(source, cancel, error)) return failed<ArrivingLoadResult>(error);
    if (first_pass_read) first_pass_read(cloud);
    if (!cloud->read_rest(source, cancel, error)) return failed<ArrivingLoadResult>(error);
    cloud->check();
    ArrivingLoadResult result;
    result.cloud = std::move(cloud);
    result.ok = true;
    return result;
}

}  // namespace

ArrivingLoadResult load_arriving_cloud(
    PointStreamSource& source, std::uint64_t budget_bytes, const std::atomic<bool>* cancel,
    const std::function<void(const std::shared_ptr<const ArrivingCloud>&)>& first_pass_read) {
    return guarded_load<ArrivingLoadResult>(
        source, budget_bytes, [&] { return read_arriving_cloud(source, cancel, first_pass_read); });
}

}  // namespace zavrin::desktop
