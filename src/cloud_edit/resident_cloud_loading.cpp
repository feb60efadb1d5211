#include "cloud_edit/resident_cloud_loading.hpp"

#include "platform/parallel_work.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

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

// A file that can be read from any of its points on (split) is read in up to this many ranges
// side by side, each of at least min_range_points: one thread decoding 30 M points of a PLY took
// four times as long as reading its bytes.
constexpr std::size_t max_read_ranges = 8;
constexpr std::uint64_t min_range_points = 1'000'000;

template <typename T>
bool place(const std::vector<T>& from, std::uint64_t at, std::vector<T>& to) {
    if (to.empty()) return from.empty();
    if (from.size() > to.size() - at) return false;
    std::copy(from.begin(), from.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

// Places one read chunk at `at`; false where it does not fit the columns as sized (more points
// than declared, a missing attribute, a position or intensity the packed forms cannot hold).
bool place_chunk(const PointChunk& chunk, std::uint64_t at, std::uint64_t end, CloudDocumentParts& parts) {
    const std::uint64_t n = chunk.positions.size();
    if (n > end - at) return false;
    const bool attributes_fit =
        (parts.intensities.empty() ? chunk.intensities.empty() : chunk.intensities.size() == n) &&
        (parts.colours.empty() || chunk.colours.size() == n) &&
        (parts.classes.empty() || chunk.classes.size() == n) &&
        (parts.returns.empty() || chunk.returns.size() == n);
    if (!attributes_fit) return false;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!parts.positions.set(at + i, chunk.positions[i])) return false;
    }
    for (std::uint64_t i = 0; i < chunk.intensities.size(); ++i) {
        if (!parts.intensities.set(at + i, chunk.intensities[i])) return false;
    }
    return place(chunk.colours, at, parts.colours) && place(chunk.classes, at, parts.classes) &&
           place(chunk.returns, at, parts.returns);
}

// The ranges of a split source read side by side into columns sized for the whole. Nothing when
// the source does not split, or anything went otherwise than planned: the caller then reads the
// source front to back, which widens a column where needed and words every failure.
std::optional<CloudLoadResult> read_side_by_side(PointStreamSource& source) {
    const std::uint64_t count = source.point_count();
    const std::size_t wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>({platform::parallel_width(), max_read_ranges, count / min_range_points}));
    if (wanted < 2) return std::nullopt;
    const std::vector<std::unique_ptr<PointStreamSource>> ranges = source.split(wanted);
    if (ranges.empty()) return std::nullopt;
    std::vector<std::uint64_t> firsts{0};
    for (const auto& range : ranges) firsts.push_back(firsts.back() + range->point_count());
    if (firsts.back() != count) return std::nullopt;
    CloudDocumentParts parts =
        sized_document_parts(source, PositionColumn::packed_for(source.coordinate_grid()), count);
    std::atomic<bool> unplanned{false};
    std::atomic<std::uint64_t> digest{0};
    platform::parallel_each(ranges.size(), [&](std::size_t k) {
        PointChunk chunk;
        std::uint64_t at = firsts[k];
        while (!unplanned.load()) {
            if (!ranges[k]->read_chunk(chunk, load_chunk_points)) break;
            if (chunk.positions.empty()) {
                if (at == firsts[k + 1]) return;
                break;
            }
            digest += chunk.record_digest;
            if (!place_chunk(chunk, at, firsts[k + 1], parts)) break;
            at += chunk.positions.size();
        }
        unplanned = true;
    });
    if (unplanned.load()) return std::nullopt;
    parts.record_digest = digest.load();
    CloudLoadResult result;
    result.document = make_cloud_document(std::move(parts));
    result.ok = true;
    result.ranges_read_side_by_side = ranges.size();
    return result;
}

CloudLoadResult read_whole_cloud(PointStreamSource& source) {
    if (std::optional<CloudLoadResult> read = read_side_by_side(source)) return std::move(*read);
    CloudDocumentParts parts;
    parts.path = source.path();
    parts.format_name = source.format_name();
    parts.crs_wkt = source.crs_wkt();
    parts.header_fingerprint = source.header_fingerprint();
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
        parts.record_digest += chunk.record_digest;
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
