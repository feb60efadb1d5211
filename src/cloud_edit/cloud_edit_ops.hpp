#pragma once

// The non-destructive edit model: an ordered list of edits evaluated per point wherever points
// are read (display, tallies, tools, export).

#include "cloud_edit/cloud_selection.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zavrin::desktop {

enum class CloudEditKind : std::uint8_t { Delete = 0, KeepOnly = 1, ClassifyAs = 2, ClassifyByMap = 3 };

struct VoxelClassMap {
    double voxel_size = 0.05;
    std::unordered_map<VoxelKey, std::uint8_t, VoxelKeyHash> classes;

    std::optional<std::uint8_t> class_at(const Vec3d& point) const;
};

struct CloudEdit {
    CloudEditKind kind = CloudEditKind::Delete;
    CloudSelection selection;
    std::uint8_t classification = 0;
    std::shared_ptr<const VoxelClassMap> class_map;
    std::string label;
};

// Same kind, selection, class code, the same map object (or none) and label.
bool same_edit(const CloudEdit& a, const CloudEdit& b);
bool same_edit_list(std::span<const CloudEdit> a, std::span<const CloudEdit> b);

struct EditOutcome {
    bool keep = true;
    std::optional<std::uint8_t> classification;
};

struct FilteredPoints {
    std::vector<Vec3d> positions;
    std::vector<float> intensities;
    std::vector<Vec3f> colours;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint8_t> returns;

    void clear();
};

EditOutcome evaluate_edits(std::span<const CloudEdit> edits, const Vec3d& point);

// One bit per point, 64 to a word: which points of a document or a block are meant.
using PointBits = std::vector<std::uint64_t>;
inline std::size_t point_bit_words(std::uint64_t points) {
    return static_cast<std::size_t>((points + 63) / 64);
}
inline bool point_bit(const PointBits& bits, std::uint64_t i) {
    return (bits[i >> 6] >> (i & 63)) & 1;
}
inline void set_point_bit(PointBits& bits, std::uint64_t i) {
    bits[i >> 6] |= std::uint64_t{1} << (i & 63);
}
inline void clear_point_bit(PointBits& bits, std::uint64_t i) {
    bits[i >> 6] &= ~(std::uint64_t{1} << (i & 63));
}

// Which points of one document a selection holds, among those an edit list keeps, by the points'
// places in the document: counted once with the selection, it answers for an edit made of that
// selection on top of that list, in place of testing every point of a large cloud again.
struct KnownSelection {
    std::vector<CloudEdit> before;  // the edit list the points were counted through
    CloudSelection selection;
    std::uint64_t point_count = 0;  // the document's
    PointBits words;                // bit i: document point i is selected
    // What the tally counted with it: the points the list keeps and those of them selected,
    // with their classes.
    std::uint64_t kept_points = 0, selected_points = 0;
    std::array<std::uint64_t, 256> kept_classes{}, selected_classes{};

    explicit KnownSelection(std::uint64_t points = 0)
        : point_count(points), words(point_bit_words(points), 0) {}
    void mark(std::uint64_t index) { set_point_bit(words, index); }
    bool holds(std::uint64_t index) const { return point_bit(words, index); }
    // Whether it answers for the last edit of `edits` over a document of `points` points: the
    // edits before that one are `before`, and that one's selection is this selection.
    bool answers_for(std::span<const CloudEdit> edits, std::uint64_t points) const;
};

// The edits of a list made ready to test many points with evaluate_edits' result: each selection
// is made ready once (SelectionTest) instead of looked over for every point. Holds the span, not
// the edits.
class EditEvaluator {
public:
    explicit EditEvaluator(std::span<const CloudEdit> edits);
    // With a known selection that answers for the list's last edit (see KnownSelection), the
    // point's place in the document answers for that edit's selection.
    EditEvaluator(std::span<const CloudEdit> edits, const KnownSelection* known,
                  std::uint64_t document_points);
    EditOutcome operator()(const Vec3d& point) const;
    EditOutcome operator()(const Vec3d& point, std::uint64_t document_index) const;
    bool empty() const { return edits_.empty(); }

private:
    std::span<const CloudEdit> edits_;
    std::vector<SelectionTest> tests_;
    const KnownSelection* known_ = nullptr;  // answers for the last edit, when set
};

// Runs a batch through the edits; positions come out relative to origin.
void filter_points_through_edits(std::span<const CloudEdit> edits, std::span<const Vec3d> positions,
                                 std::span<const float> intensities, std::span<const Vec3f> colours,
                                 std::span<const std::uint8_t> classes, std::span<const std::uint8_t> returns,
                                 const Vec3d& origin, FilteredPoints& out);

bool edits_assign_classes(std::span<const CloudEdit> edits);
// False only when the edit leaves every point inside the box [low, high] as it was (kept or
// removed, class unchanged), whatever came before it in a list.
bool edit_may_change_box(const CloudEdit& edit, const Vec3d& low, const Vec3d& high);
std::string edit_label(const CloudEdit& edit);
const char* las_class_name(std::uint8_t code);

}  // namespace zavrin::desktop
