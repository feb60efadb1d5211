/*
 * Loads a cache's index into a CloudLodTree and decodes the points of single nodes from the pages
 * file on request. open_lod_cache reads the index whole and hands it to parse_lod_index with the
 * source's present size and time; the parser reads the header, then the node records, then checks
 * the links across the whole table. Only after the other cache files are checked too is the tree
 * marked open and moved to the caller. read_node needs that mark, and trusts the offsets, counts
 * and geometry settled during parsing. Failures come back as false with a sentence in error.
 */
#include "viewer_cache/lod_cache_reader.hpp"

#include "platform/numeric_conversion.hpp"
#include "viewer_cache/lod_cache_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>

namespace zavrin::desktop {

// The members hold their default values before the body runs, so the assignment finds an ordinary
// closed tree to overwrite.
CloudLodTree::CloudLodTree(CloudLodTree&& other) noexcept {
    *this = std::move(other);
}

// Every member is listed by hand: a field added to the struct but not here would silently keep the
// target's old value after a move. The source ends closed with empty tables, so its read_node
// fails and its node_bytes gives 0.
CloudLodTree& CloudLodTree::operator=(CloudLodTree&& other) noexcept {
    // Without this check a self-move would clear its own tables at the end.
    if (this == &other) return *this;
    is_open = other.is_open;
    pages_path = std::move(other.pages_path);
    nodes = std::move(other.nodes);
    node_pages = std::move(other.node_pages);
    source_points = other.source_points;
    stored_points = other.stored_points;
    dropped_points = other.dropped_points;
    node_count = other.node_count;
    max_depth = other.max_depth;
    finest_spacing = other.finest_spacing;
    finest_precision = other.finest_precision;
    root_precision = other.root_precision;
    bounds = other.bounds;
    intensity_min = other.intensity_min;
    intensity_max = other.intensity_max;
    has_intensity = other.has_intensity;
    has_rgb = other.has_rgb;
    has_classification = other.has_classification;
    has_returns = other.has_returns;
    format_text = std::move(other.format_text);
    source_record_digest = other.source_record_digest;
    source_header_fingerprint = other.source_header_fingerprint;
    other.is_open = false;
    other.nodes.clear();
    other.node_pages.clear();
    return *this;
}

namespace {

constexpr const char* truncated = "viewer cache index is truncated";
// Sentences for damage that the header and table checks alone would let through.
constexpr const char* damaged_prefix = "cannot open viewer cache: ";

// Returns false in every case, so a caller can set the message and leave in one statement.
bool fail(std::string& error, std::string text) {
    error = std::move(text);
    return false;
}

bool all_finite(const Vec3d& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// The header values that follow the format text, kept apart from the tree until every check has
// passed. The flags stand for intensity, colour, classification and returns, in that order.
struct IndexHeader {
    std::uint8_t flags[4]{};
    Vec3d bounds_min{}, bounds_max{}, root_origin{};
    double root_edge = 0, intensity_min = 0, intensity_max = 0;
    std::uint64_t source_points = 0, stored_points = 0, dropped_points = 0;
    std::uint32_t node_count = 0, max_depth = 0;
    double finest_spacing = 0, finest_precision = 0, root_precision = 0;
};

bool read_vec(LodBytesReader& in, Vec3d& v) {
    return in.get(v[0]) && in.get(v[1]) && in.get(v[2]);
}

// The order of the gets is the file layout, and the first one that fails ends the chain. A text
// length larger than the bytes left is refused before anything is allocated for it.
bool read_header(LodBytesReader& in, IndexHeader& h, std::string& format_text) {
    std::uint32_t length = 0;
    if (!in.get(length) || !in.get_text(format_text, length)) return false;
    for (auto& flag : h.flags) {
        if (!in.get(flag)) return false;
    }
    return read_vec(in, h.bounds_min) && read_vec(in, h.bounds_max) && read_vec(in, h.root_origin) &&
           in.get(h.root_edge) && in.get(h.intensity_min) && in.get(h.intensity_max) &&
           in.get(h.source_points) && in.get(h.stored_points) && in.get(h.dropped_points) &&
           in.get(h.node_count) && in.get(h.max_depth) && in.get(h.finest_spacing) &&
           in.get(h.finest_precision) && in.get(h.root_precision);
}

// Header values the rest of the program computes with: finite geometry, a sane depth.
const char* header_damage(const IndexHeader& h) {
    if (!all_finite(h.bounds_min) || !all_finite(h.bounds_max) || !all_finite(h.root_origin) ||
        !std::isfinite(h.root_edge) || !std::isfinite(h.intensity_min) || !std::isfinite(h.intensity_max)) {
        return "index holds a non-finite number";
    }
    if (h.max_depth > lod_max_depth_limit) return "index depth is out of range";
    // Subtracting after the first comparison avoids adding two counts that could wrap around. With
    // 100 source and 90 stored points, 10 dropped points pass and 11 fail.
    if (h.stored_points > h.source_points || h.dropped_points > h.source_points - h.stored_points) {
        return "index point counts disagree";
    }
    return nullptr;
}

// Checks that need the whole table: every child is deeper by one, lies in its parent's octant,
// comes later in the table and has one parent, so the links form a tree that any walk finishes.
const char* table_damage(const CloudLodTree& tree, std::uint64_t stored_points) {
    // Runs after all node records are read, because a child comes later in the table than its
    // parent and could not be looked up sooner.
    std::uint64_t total = 0;
    std::vector<bool> has_parent(tree.nodes.size(), false);
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        const LodNode& node = tree.nodes[i];
        total += node.point_count;
        for (int octant = 0; octant < 8; ++octant) {
            const std::int32_t c = node.children[static_cast<std::size_t>(octant)];
            // A negative link means no child in this octant. Other links were already held below
            // the node count by read_node_record, so they can index both tables here.
            if (c < 0) continue;
            if (static_cast<std::size_t>(c) <= i) return "index child link points backwards";
            if (has_parent[static_cast<std::size_t>(c)]) return "index node has two parents";
            has_parent[static_cast<std::size_t>(c)] = true;
            const LodNode& child = tree.nodes[static_cast<std::size_t>(c)];
            // Bit 0 of the octant selects the upper half in x, bit 1 in y and bit 2 in z. For a
            // node at cell (1, 2, 0), octant 5 must lead to cell (3, 4, 1) one level deeper.
            if (child.depth != node.depth + 1 || child.cell_x != 2 * node.cell_x + (octant & 1) ||
                child.cell_y != 2 * node.cell_y + ((octant >> 1) & 1) ||
                child.cell_z != 2 * node.cell_z + ((octant >> 2) & 1)) {
                return "index child link does not match the octree";
            }
        }
    }
    if (!tree.nodes.empty() && tree.nodes[0].depth != 0) return "index root is not at depth 0";
    if (total != stored_points) return "index node counts disagree with its header";
    return nullptr;
}

// Reads one node with its page table, checks it against the header, and derives the geometry that
// the file does not store. The fixed part is 56 bytes: five values, eight child links and the page
// count, four bytes each.
bool read_node_record(LodBytesReader& in, const IndexHeader& h, LodNode& node, std::vector<LodPage>& pages,
                      std::string& error) {
    std::uint32_t page_count = 0;
    std::uint32_t children[8];
    if (!in.get(node.depth) || !in.get(node.cell_x) || !in.get(node.cell_y) || !in.get(node.cell_z) ||
        !in.get(node.point_count)) {
        return fail(error, truncated);
    }
    for (auto& child : children) {
        if (!in.get(child)) return fail(error, truncated);
    }
    if (!in.get(page_count)) return fail(error, truncated);
    // A page entry takes 12 bytes, an 8-byte offset and a 4-byte count, so a damaged count fails
    // here instead of reserving a huge table.
    if (page_count > in.remaining() / 12) return fail(error, truncated);
    pages.reserve(page_count);
    std::uint32_t sum = 0;
    for (std::uint32_t p = 0; p < page_count; ++p) {
        LodPage page;
        if (!in.get(page.offset) || !in.get(page.point_count)) return fail(error, truncated);
        // A page must be addressable: its end fits a signed 64-bit file offset.
        if (page.offset >
            static_cast<std::uint64_t>(INT64_MAX) - std::uint64_t{page.point_count} * lod_record_bytes) {
            return fail(error, std::string(damaged_prefix) + "index page offset is out of range");
        }
        sum += page.point_count;
        pages.push_back(page);
    }
    if (sum != node.point_count) return fail(error, "viewer cache index disagrees with its own page table");
    // The depth has to be checked before the shifts below use it.
    if (node.depth > lod_max_depth_limit || node.point_count > lod_node_point_limit) {
        return fail(error, std::string(damaged_prefix) + "index node is out of range");
    }
    // A level has 2^depth cells along each axis: at depth 3 the valid cells are 0 to 7.
    const std::int64_t cells = std::int64_t{1} << node.depth;
    if (node.cell_x < 0 || node.cell_y < 0 || node.cell_z < 0 || node.cell_x >= cells ||
        node.cell_y >= cells || node.cell_z >= cells) {
        return fail(error, std::string(damaged_prefix) + "index node cell is out of range");
    }
    // With a root edge of 1024, a node at depth 3 has an edge of 128, and cell_x 5 puts its origin
    // 640 from the root's in x.
    node.edge = h.root_edge / static_cast<double>(std::uint64_t{1} << node.depth);
    node.origin = {h.root_origin[0] + node.cell_x * node.edge, h.root_origin[1] + node.cell_y * node.edge,
                   h.root_origin[2] + node.cell_z * node.edge};
    for (int c = 0; c < 8; ++c) {
        if (children[c] != lod_no_child && children[c] >= h.node_count) {
            return fail(error, "viewer cache index has an out-of-range child");
        }
        // The no-child marker 0xFFFFFFFF becomes -1 in this cast, which is what the walks over
        // children test for.
        node.children[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(children[c]);
    }
    return true;
}

}  // namespace

// Resets the tree first and fills the summary fields last, so after a failure it may hold part of
// the tables and must not be used. Even on success is_open and pages_path stay unset:
// open_lod_cache sets them.
bool parse_lod_index(const std::uint8_t* data, std::size_t size, std::uint64_t source_size,
                     std::int64_t source_mtime, CloudLodTree& tree, std::string& error) {
    tree = CloudLodTree{};
    // Twelve bytes cover the magic and the version, which is why the result of reading the version
    // below needs no check.
    if (size < 12 || std::memcmp(data, lod_magic, 8) != 0) {
        return fail(error, "viewer cache was written by a different version");
    }
    LodBytesReader in(data, size);
    in.seek(8);
    std::uint32_t version = 0;
    in.get(version);
    if (version != lod_version) return fail(error, "viewer cache was written by a different version");
    std::uint64_t recorded_size = 0;
    std::int64_t recorded_mtime = 0;
    if (!in.get(recorded_size) || !in.get(recorded_mtime)) return fail(error, truncated);
    // Any difference counts, an older time as much as a newer one.
    if (recorded_size != source_size || recorded_mtime != source_mtime) {
        return fail(error, "the source file changed since its viewer cache was built");
    }
    IndexHeader h;
    std::string format_text;
    if (!read_header(in, h, format_text)) return fail(error, truncated);
    // Written as a negated comparison so that a NaN edge is refused as well; an infinite one is
    // left to header_damage.
    if (h.node_count == 0 || !(h.root_edge > 0.0))
        return fail(error, "viewer cache index describes no nodes");
    if (const char* damage = header_damage(h)) return fail(error, std::string(damaged_prefix) + damage);
    // Every node record takes at least 56 bytes: a count beyond that is damage, not a reason to
    // reserve a huge table.
    if (h.node_count > in.remaining() / 56) return fail(error, truncated);
    tree.nodes.reserve(h.node_count);
    tree.node_pages.reserve(h.node_count);
    for (std::uint32_t i = 0; i < h.node_count; ++i) {
        LodNode node;
        std::vector<LodPage> pages;
        if (!read_node_record(in, h, node, pages, error)) return false;
        // Both tables grow together and in file order: node i owns page list i, and child links
        // are positions in this order.
        tree.nodes.push_back(node);
        tree.node_pages.push_back(std::move(pages));
    }
    // The records must use up the index exactly; leftover bytes mean that its counts and its
    // contents disagree.
    if (in.remaining() != 0) return fail(error, "viewer cache index has trailing data");
    if (const char* damage = table_damage(tree, h.stored_points)) {
        return fail(error, std::string(damaged_prefix) + damage);
    }
    tree.bounds.min = h.bounds_min;
    tree.bounds.max = h.bounds_max;
    tree.source_points = h.source_points;
    tree.stored_points = h.stored_points;
    tree.dropped_points = h.dropped_points;
    tree.node_count = h.node_count;
    tree.max_depth = h.max_depth;
    tree.finest_spacing = h.finest_spacing;
    tree.finest_precision = h.finest_precision;
    tree.root_precision = h.root_precision;
    tree.intensity_min = h.intensity_min;
    tree.intensity_max = h.intensity_max;
    tree.has_intensity = h.flags[0] != 0;
    tree.has_rgb = h.flags[1] != 0;
    tree.has_classification = h.flags[2] != 0;
    tree.has_returns = h.flags[3] != 0;
    tree.format_text = std::move(format_text);
    return true;
}

// Works on a local tree and moves it out at the end, so a failed call leaves the caller with a
// closed, empty tree, even if it passed in an open one.
bool open_lod_cache(const std::filesystem::path& cache_dir, const std::filesystem::path& source_path,
                    CloudLodTree& tree, std::string& error) {
    try {
        tree = CloudLodTree{};
        // Opening at the end makes tellg return the file size. A failed tellg gives -1, which the
        // size check below catches along with an empty file.
        std::ifstream file(cache_dir / lod_index_name, std::ios::binary | std::ios::ate);
        if (!file.is_open()) return fail(error, "no viewer cache for this file");
        const std::streamoff size = file.tellg();
        if (size <= 0) return fail(error, "viewer cache index is empty");
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
        file.seekg(0);
        if (!file.read(reinterpret_cast<char*>(bytes.data()), size))
            return fail(error, "cannot read viewer cache index");
        CloudLodTree parsed;
        if (!parse_lod_index(bytes.data(), bytes.size(), source_file_size(source_path),
                             source_file_mtime(source_path), parsed, error)) {
            return false;
        }
        const std::filesystem::path pages = cache_dir / lod_pages_name;
        if (!std::filesystem::exists(pages)) return fail(error, "viewer cache pages are missing");
        // A cache built before its source's records and header were digested is built again.
        std::ifstream records(cache_dir / lod_source_records_name, std::ios::binary);
        std::uint64_t words[2] = {};
        // The file must hold exactly two 8-byte words: a shorter one fails the read, and a longer
        // one leaves a byte for peek to find.
        if (!records.read(reinterpret_cast<char*>(words), sizeof words) || records.peek() != EOF)
            return fail(error, "viewer cache was written by a different version");
        parsed.source_record_digest = words[0];
        parsed.source_header_fingerprint = words[1];
        parsed.pages_path = pages;
        parsed.is_open = true;
        tree = std::move(parsed);
        return true;
    } catch (const std::exception& e) {
        tree.is_open = false;
        return fail(error, std::string(damaged_prefix) + e.what());
    } catch (...) {
        tree.is_open = false;
        return fail(error, std::string(damaged_prefix) + "unknown error");
    }
}

bool mark_lod_cache_outdated(const std::filesystem::path& cache_dir) {
    // Without its index the folder holds no cache, however its pages read: the pages of a view
    // still open stay where they are until the next build replaces them.
    std::error_code error;
    // An index that is already gone is not an error for remove, so marking the same folder twice
    // succeeds both times.
    std::filesystem::remove(cache_dir / lod_index_name, error);
    return !error;
}

// A flat 42 bytes per point, whichever channels the cache has: a node at the limit of 32768 points
// counts as 1376256 bytes. Widening before the multiplication keeps the product in 64 bits.
std::uint64_t CloudLodTree::node_bytes(std::uint32_t index) const {
    if (index >= nodes.size()) return 0;
    return std::uint64_t{nodes[index].point_count} * 42;
}

namespace {

// Owns one file descriptor and closes it when it goes out of scope. Copying is disabled because
// two owners would close the same descriptor twice. Check ok() before reading.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool ok() const { return fd_ >= 0; }
    // Succeeds only when all the bytes arrive. pread may deliver fewer than asked: if 65536 of
    // 114688 bytes come, the loop asks for the other 49152 at the advanced offset. It takes its
    // own offset, so no file position is shared between calls.
    bool read_at(std::uint64_t offset, std::uint8_t* out, std::size_t size) const {
        while (size > 0) {
            const ssize_t got = ::pread(fd_, out, size, static_cast<off_t>(offset));
            // An interrupted call is repeated; any other error, or the end of the file before size
            // bytes are read, fails.
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            out += got;
            size -= static_cast<std::size_t>(got);
            offset += static_cast<std::uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace

// The chunk is emptied first, and a node without points succeeds without opening the pages file.
bool CloudLodTree::read_node(std::uint32_t index, PointChunk& chunk, std::string& error) const {
    chunk.clear();
    if (!is_open || index >= nodes.size()) return fail(error, "viewer cache node is out of range");
    const LodNode& node = nodes[index];
    if (node.point_count == 0) return true;
    ReadOnlyFile file(pages_path);
    if (!file.ok()) return fail(error, "cannot read viewer cache pages");
    std::vector<std::uint8_t> bytes;
    try {
        // Only the channels the cache has are filled. Each of those gets one entry per point in
        // the same order, so entry i of every filled channel belongs to position i.
        chunk.positions.reserve(node.point_count);
        if (has_intensity) chunk.intensities.reserve(node.point_count);
        if (has_rgb) chunk.colours.reserve(node.point_count);
        if (has_classification) chunk.classes.reserve(node.point_count);
        if (has_returns) chunk.returns.reserve(node.point_count);
        bytes.resize(std::size_t{lod_page_point_limit} * lod_record_bytes);
    } catch (const std::bad_alloc&) {
        chunk.clear();
        return fail(error, "viewer cache node allocation failed");
    }
    // Reverses quantize_u16: 0 lands on the node's origin and 65535 on its far side. With an edge
    // of 131.07 the step is 0.002, so a stored 1000 lies 2 units from the origin.
    const double step = node.edge / 65535.0;
    const double intensity_range = intensity_max - intensity_min;
    for (const LodPage& page : node_pages[index]) {
        const std::size_t size = std::size_t{page.point_count} * lod_record_bytes;
        if (bytes.size() < size) bytes.resize(size);
        if (!file.read_at(page.offset, bytes.data(), size)) {
            // Points of earlier pages are dropped too, so a caller never gets part of a node.
            chunk.clear();
            return fail(error, "viewer cache pages are truncated");
        }
        for (std::uint32_t i = 0; i < page.point_count; ++i) {
            const LodPointRecord r = decode_lod_record(bytes.data() + std::size_t{i} * lod_record_bytes);
            chunk.positions.push_back(
                {node.origin[0] + r.x * step, node.origin[1] + r.y * step, node.origin[2] + r.z * step});
            if (has_intensity) {
                // With a range of 100 to 1100, a stored 13107 is a fifth of the scale and gives
                // 300. When least and most are equal, every point gets that one value.
                chunk.intensities.push_back(
                    platform::narrow_to_float(r.intensity / 65535.0 * intensity_range + intensity_min));
            }
            if (has_rgb) chunk.colours.push_back({r.red / 255.0f, r.green / 255.0f, r.blue / 255.0f});
            if (has_classification) chunk.classes.push_back(r.classification);
            if (has_returns) chunk.returns.push_back(r.return_byte);
        }
    }
    return true;
}

}  // namespace zavrin::desktop
