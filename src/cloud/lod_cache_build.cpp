/*
 * Builds a viewer cache on disk from a point source in two passes. The first pass finds the bounds
 * and the intensity range; these fix the root cube and the scaling that the second pass needs to
 * put each point into the tree, which writes full pages as it goes. The index is written last,
 * once the pages file is closed, because it lists where each node's pages lie. Failures travel
 * back as a result with a message, and BuildCleanup removes what was written unless the build
 * reached its end.
 */
#include "cloud/lod_cache_build.hpp"

#include "cloud/lod_cache_files.hpp"
#include "cloud/lod_tree_builder.hpp"
#include "platform/disk_space.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t batch_points = 65'536;
constexpr double huge = std::numeric_limits<double>::max();

struct FileCloser {
    void operator()(std::FILE* file) const
    {
        if (file) std::fclose(file);
    }
};

bool finite_position(const Vec3d& p)
{
    return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
}

// The files and folders this build made, removed again when it fails.
class BuildCleanup {
public:
    explicit BuildCleanup(std::filesystem::path dir) : dir_(std::move(dir)) {}
    ~BuildCleanup()
    {
        // A build that fails before arm is called, on bad options or an empty source, leaves an
        // older cache in place.
        if (!armed_) return;
        std::error_code ignored;
        std::filesystem::remove(dir_ / lod_pages_name, ignored);
        std::filesystem::remove(dir_ / lod_index_name, ignored);
        std::filesystem::remove(dir_ / (std::string(lod_index_name) + ".writing"), ignored);
        // Folders made by this build go only when nothing else (an annotation) lives there.
        for (const auto& folder : created_) std::filesystem::remove(folder, ignored);
    }
    bool create_folders()
    {
        std::vector<std::filesystem::path> missing;
        std::error_code error;
        // Collects the folders that do not exist yet, from the target upwards: for /a/b/c with
        // only /a present, that is /a/b/c and then /a/b. The walk ends at the first folder that
        // exists, at the empty parent of a relative path, or at the root, which is its own parent.
        for (std::filesystem::path p = dir_; !p.empty(); p = p.parent_path()) {
            if (std::filesystem::exists(p, error)) break;
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        std::filesystem::create_directories(dir_, error);
        // The return value of create_directories is no help here, as it is false also for a folder
        // that was there already; the error code and a look at the path decide.
        if (error || !std::filesystem::is_directory(dir_, error)) return false;
        created_ = std::move(missing);  // deepest first, so removal goes bottom up
        return true;
    }
    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }

private:
    std::filesystem::path dir_;
    std::vector<std::filesystem::path> created_;
    bool armed_ = false;
};

// The bounds start inside out, so a minimum still above its maximum after the scan means that no
// finite value was seen.
struct ScanSummary {
    std::uint64_t points = 0;
    Vec3d min{huge, huge, huge};
    Vec3d max{-huge, -huge, -huge};
    double intensity_min = huge;
    double intensity_max = -huge;
};

LodBuildResult failure(std::string error, bool cancelled = false)
{
    LodBuildResult result;
    result.error = std::move(error);
    result.cancelled = cancelled;
    return result;
}

// Prefers the source's own message and uses the fallback when it gave none, so a failure is told
// with some text.
std::string source_error(const PointStreamSource& source, const char* fallback)
{
    return source.error().empty() ? std::string(fallback) : source.error();
}

// First pass: bounds and intensity range over the finite points; every point is counted.
bool scan_bounds(PointStreamSource& source, const LodBuildCallback& progress, ScanSummary& summary,
                 LodBuildResult& failed)
{
    PointChunk chunk;
    for (;;) {
        if (!source.read_chunk(chunk, batch_points)) {
            failed = failure(source_error(source, "point source could not be read"));
            return false;
        }
        // A successful read with no points is the end of the source; a failed read was handled
        // above.
        if (chunk.positions.empty()) return true;
        // Intensities count only when there is one for each point, otherwise the index could not
        // pair them with positions.
        const bool intensities = chunk.intensities.size() == chunk.positions.size();
        for (std::size_t i = 0; i < chunk.positions.size(); ++i) {
            const Vec3d& p = chunk.positions[i];
            if (!finite_position(p)) continue;
            for (std::size_t axis = 0; axis < 3; ++axis) {
                summary.min[axis] = std::min(summary.min[axis], p[axis]);
                summary.max[axis] = std::max(summary.max[axis], p[axis]);
            }
            if (intensities && std::isfinite(chunk.intensities[i])) {
                summary.intensity_min = std::min<double>(summary.intensity_min, chunk.intensities[i]);
                summary.intensity_max = std::max<double>(summary.intensity_max, chunk.intensities[i]);
            }
        }
        // Adds the whole chunk, the points skipped for a bad position too, so that progress here
        // and the total of the second pass count the same points.
        summary.points += chunk.positions.size();
        if (progress && !progress({summary.points, source.point_count()})) {
            failed = failure("cancelled", true);
            return false;
        }
    }
}

struct IndexFacts {
    std::uint64_t source_size = 0;
    std::int64_t source_mtime = 0;
    std::string format_text;
    std::uint8_t flags[4]{};
    Vec3d bounds_min{}, bounds_max{}, root_origin{};
    double root_edge = 0, intensity_min = 0, intensity_max = 0;
    std::uint64_t source_points = 0;
};

// Fills the build's summary and the index bytes from the same numbers. It has to run after
// flush_all, since a node's last page is known only once its buffer was written.
std::vector<std::uint8_t> assemble_index(const IndexFacts& f, const LodTreeBuilder& builder, LodBuildResult& summary)
{
    std::uint32_t deepest = 0;
    for (const BuildNode& node : builder.nodes) deepest = std::max(deepest, node.depth);
    // Each level halves the edge. With a root edge of 80 and a deepest node at 3, the scale is 8
    // and the finest edge 10; its coordinates have 65,535 steps, so the finest precision, half a
    // step, is about 0.000076.
    const double scale = static_cast<double>(std::uint64_t{1} << deepest);
    summary.source_points = f.source_points;
    summary.stored_points = builder.stored;
    summary.dropped_points = builder.dropped;
    summary.node_count = static_cast<std::uint32_t>(builder.nodes.size());
    summary.max_depth = deepest;
    summary.finest_spacing = f.root_edge / scale / lod_grid_cells;
    summary.finest_precision = f.root_edge / scale / 65535.0 / 2.0;
    summary.root_precision = f.root_edge / 65535.0 / 2.0;

    // The fields carry no names or tags, so their order and width are the file format: moving one
    // or changing its type shifts all that follows. The format text has its length before it, and
    // so do each node's pages.
    LodBytesWriter out;
    out.put_bytes(lod_magic, 8);
    out.put(lod_version);
    out.put(f.source_size);
    out.put(f.source_mtime);
    out.put(static_cast<std::uint32_t>(f.format_text.size()));
    out.put_bytes(f.format_text.data(), f.format_text.size());
    out.put_bytes(f.flags, 4);
    for (const Vec3d* v : {&f.bounds_min, &f.bounds_max, &f.root_origin}) {
        for (double c : *v) out.put(c);
    }
    out.put(f.root_edge);
    out.put(f.intensity_min);
    out.put(f.intensity_max);
    out.put(summary.source_points);
    out.put(summary.stored_points);
    out.put(summary.dropped_points);
    out.put(summary.node_count);
    out.put(summary.max_depth);
    out.put(summary.finest_spacing);
    out.put(summary.finest_precision);
    out.put(summary.root_precision);
    for (const BuildNode& node : builder.nodes) {
        out.put(node.depth);
        out.put(node.cell_x);
        out.put(node.cell_y);
        out.put(node.cell_z);
        out.put(node.point_count);
        // A missing child is negative, which the cast turns into a value with the top bit set; a
        // real index stays as it is.
        for (std::int32_t child : node.children) out.put(static_cast<std::uint32_t>(child));
        out.put(static_cast<std::uint32_t>(node.pages.size()));
        for (const LodPage& page : node.pages) {
            out.put(page.offset);
            out.put(page.point_count);
        }
    }
    // The bytes are a member of a local object, which a plain return would copy, not move.
    return std::move(out.bytes);
}

// index.bin goes through a temporary name, so a crash never leaves a half-written index.
bool write_index(const std::filesystem::path& dir, const std::vector<std::uint8_t>& bytes)
{
    const std::filesystem::path target = dir / lod_index_name;
    const std::filesystem::path temporary = dir / (std::string(lod_index_name) + ".writing");
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    if (!file) return false;
    // An early return here leaves the temporary file behind; BuildCleanup removes it, as it knows
    // the name.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) return false;
    if (std::fflush(file.get()) != 0) return false;
    // Closing can be the first step to report a failed write, so its result is checked before the
    // rename. The release hands the file over, or the deleter would close it a second time.
    if (std::fclose(file.release()) != 0) return false;
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    return !error;
}

// What the first pass found out about intensity, in the form the second pass needs to scale each
// value.
struct InsertSetup {
    double intensity_min = 0.0;
    double intensity_range = 0.0;
    bool store_intensity = false;
};

// Second pass: hands each finite point to the tree. Progress starts from 0 again, so the callback
// sees the count rise once per pass, and returning false from it cancels in either one.
bool insert_pass(PointStreamSource& source, LodTreeBuilder& builder, const InsertSetup& setup,
                 std::uint64_t total, const LodBuildCallback& progress, LodBuildResult& failed)
{
    PointChunk chunk;
    std::uint64_t done = 0;
    for (;;) {
        if (!source.read_chunk(chunk, batch_points)) {
            failed = failure(source_error(source, "point source could not be read"));
            return false;
        }
        const std::size_t n = chunk.positions.size();
        if (n == 0) return true;
        // When all intensities are equal the range is 0 and cannot scale anything; the records
        // then store 0, while the flag and the bounds in the index still tell the value.
        const bool intensities = setup.store_intensity && setup.intensity_range > 0.0 && chunk.intensities.size() == n;
        const bool colours = chunk.colours.size() == n;
        for (std::size_t i = 0; i < n; ++i) {
            // Counts bad points too; child_for reads this to decide when another search for memory
            // is worth its cost.
            ++builder.points_since_reclaim;
            const Vec3d& p = chunk.positions[i];
            if (!finite_position(p)) {
                builder.count_dropped();
                continue;
            }
            const std::uint16_t intensity =
                intensities ? quantize_u16(chunk.intensities[i], setup.intensity_min, setup.intensity_range) : 0;
            // Points without colours are stored white.
            std::uint8_t rgb[3] = {255, 255, 255};
            if (colours) {
                for (std::size_t c = 0; c < 3; ++c) rgb[c] = colour_byte(chunk.colours[i][c]);
            }
            // Classes and returns may be shorter than the positions; points beyond their end get
            // 0.
            const std::uint8_t cls = i < chunk.classes.size() ? chunk.classes[i] : 0;
            const std::uint8_t ret = i < chunk.returns.size() ? chunk.returns[i] : 0;
            if (!builder.insert_point(p, intensity, rgb[0], rgb[1], rgb[2], cls, ret)) {
                failed = failure("cannot write viewer cache pages");
                return false;
            }
        }
        done += n;
        if (progress && !progress({done, total})) {
            failed = failure("cancelled", true);
            return false;
        }
    }
}

LodBuildResult build(PointStreamSource& source, const std::filesystem::path& dir, const LodBuildOptions& options,
                     const LodBuildCallback& progress, BuildCleanup& cleanup)
{
    if (options.max_depth == 0 || options.max_depth > lod_max_depth_limit) {
        return failure("LOD depth limit must be between 1 and 20");
    }
    if (options.memory_budget < 1'048'576) {
        return failure("LOD build memory budget is too small to build an index at all");
    }
    if (!source.rewind()) return failure(source_error(source, "cannot rewind point source"));
    ScanSummary scan;
    LodBuildResult failed;
    if (!scan_bounds(source, progress, scan, failed)) return failed;
    // The count includes points with bad positions, so the bounds are tested as well: a source of
    // 100 points that are all NaN has 100 points but its minimum is still above its maximum.
    if (scan.points == 0 || scan.min[0] > scan.max[0] || scan.min[1] > scan.max[1] || scan.min[2] > scan.max[2]) {
        return failure("point source contains no points");
    }
    IndexFacts facts;
    facts.source_points = scan.points;
    facts.bounds_min = scan.min;
    facts.bounds_max = scan.max;
    double edge = std::max({scan.max[0] - scan.min[0], scan.max[1] - scan.min[1], scan.max[2] - scan.min[2]});
    // The longest side serves all three axes, so nodes are cubes. The small widening puts the
    // largest coordinate just inside the far face: 10 becomes 10.00001. A single point has side 0
    // and gets 1.0, as the tree divides by the edge.
    edge = edge > 0.0 ? edge * 1.000001 : 1.0;
    // Two finite coordinates can lie so far apart that their difference overflows to infinity.
    if (!std::isfinite(edge)) return failure("point source coordinates span too far for a viewer cache");
    for (std::size_t axis = 0; axis < 3; ++axis) {
        facts.root_origin[axis] = (scan.min[axis] + scan.max[axis]) / 2 - edge / 2;
    }
    facts.root_edge = edge;
    InsertSetup setup;
    if (source.has_intensity() && scan.intensity_max >= scan.intensity_min) {
        setup.store_intensity = true;
        setup.intensity_min = scan.intensity_min;
        setup.intensity_range = scan.intensity_max - scan.intensity_min;
        facts.flags[0] = 1;
        facts.intensity_min = scan.intensity_min;
        facts.intensity_max = scan.intensity_min + setup.intensity_range;
    }
    facts.flags[1] = source.has_rgb() ? 1 : 0;
    facts.flags[2] = source.has_classification() ? 1 : 0;
    facts.flags[3] = source.has_returns() ? 1 : 0;

    if (!cleanup.create_folders()) return failure("cannot create viewer cache directory");
    // From here on a failure removes the pages, the index and any folders made above.
    cleanup.arm();
    // Reckons 15.4 bytes for each point, multiplied first so that the fraction is not lost:
    // 10,000,000 points need 154,000,000 bytes, told as 146 MiB. If the free space cannot be found
    // out, the build goes on without this check.
    const std::uint64_t needed = scan.points * 154 / 10;
    if (const auto available = platform::free_disk_bytes(dir); available && *available < needed) {
        return failure("viewer cache needs about " + std::to_string(needed / 1'048'576) + " MiB but only " +
                       std::to_string(*available / 1'048'576) +
                       " MiB is free where the cache lives; set ZAVRIN_VIEWER_CACHE_DIR to a drive with room");
    }
    std::error_code ignored;
    // The old index goes before the pages file is truncated. A build killed halfway then leaves no
    // index, rather than an old one whose offsets point into new pages.
    std::filesystem::remove(dir / lod_index_name, ignored);
    std::vector<char> stream_buffer(1 << 20);  // outlives the stream that uses it
    std::unique_ptr<std::FILE, FileCloser> pages(std::fopen((dir / lod_pages_name).c_str(), "wb"));
    if (!pages) return failure("cannot write viewer cache pages");
    std::setvbuf(pages.get(), stream_buffer.data(), _IOFBF, stream_buffer.size());
    PageWriter writer{pages.get(), 0};
    LodTreeBuilder builder(options.memory_budget, options.max_depth, options.max_nodes, facts.root_origin,
                           facts.root_edge, writer);
    if (!source.rewind()) return failure(source_error(source, "cannot rewind point source"));
    if (!insert_pass(source, builder, setup, scan.points, progress, failed)) return failed;
    // The order matters: the tree's buffers go to the stream, the stream to the system, and then
    // the file is closed. If an early step fails, the pointer still owns the file and closes it on
    // return.
    if (!builder.flush_all() || std::fflush(pages.get()) != 0 || std::fclose(pages.release()) != 0) {
        return failure("cannot write viewer cache pages");
    }
    facts.source_size = source_file_size(source.path());
    facts.source_mtime = source_file_mtime(source.path());
    facts.format_text = source.format_name();
    LodBuildResult result;
    const std::vector<std::uint8_t> index = assemble_index(facts, builder, result);
    if (!write_index(dir, index)) return failure("cannot write viewer cache index");
    result.ok = true;
    // Reached only with the index under its final name; a return before this line has the cleanup
    // delete the cache.
    cleanup.disarm();
    return result;
}

}  // namespace

LodBuildResult build_lod_cache(PointStreamSource& source, const std::filesystem::path& cache_dir,
                               const LodBuildOptions& options, const LodBuildCallback& progress)
{
    // Lives outside the try block and outside build, so it removes files only after build's own
    // handles have closed, also when an exception ends the build.
    BuildCleanup cleanup(cache_dir);
    try {
        return build(source, cache_dir, options, progress, cleanup);
    } catch (const std::exception& e) {
        return failure(std::string("viewer cache build failed: ") + e.what());
    } catch (...) {
        return failure("viewer cache build failed");
    }
}

}  // namespace zavrin::desktop
