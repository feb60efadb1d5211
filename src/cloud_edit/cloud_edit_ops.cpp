/*
 * Works out, point by point, what an ordered list of edits leaves of a cloud: whether a point
 * stays and which class it ends up with. evaluate_edits and EditEvaluator share the walk in
 * outcome_of and differ in what tells whether edit k's selection holds the point: the selection
 * itself, a prepared SelectionTest, or a stored bit for the last edit. filter_points_through_edits
 * puts a batch through the evaluator and writes the surviving columns side by side. The other
 * functions compare edits, tell beforehand what an edit or a list can affect, and name edits and
 * class codes.
 */
#include "cloud_edit/cloud_edit_ops.hpp"

namespace zavrin::desktop {

std::optional<std::uint8_t> VoxelClassMap::class_at(const Vec3d& point) const {
    const auto found = classes.find(voxel_key(voxel_size, point));
    // No entry is not the same as class 0: the caller then leaves the class set by earlier edits
    // alone.
    if (found == classes.end()) return std::nullopt;
    return found->second;
}

bool same_edit(const CloudEdit& a, const CloudEdit& b) {
    return a.kind == b.kind && a.selection == b.selection && a.classification == b.classification &&
           a.class_map == b.class_map && a.label == b.label;
}

bool same_edit_list(std::span<const CloudEdit> a, std::span<const CloudEdit> b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!same_edit(a[i], b[i])) return false;
    }
    return true;
}

void FilteredPoints::clear() {
    positions.clear();
    intensities.clear();
    colours.clear();
    classes.clear();
    returns.clear();
}

namespace {

// The list's outcome for a point, with `selects(k)` telling whether edit k's selection holds it.
template <class Selects>
EditOutcome outcome_of(std::span<const CloudEdit> edits, const Vec3d& point, const Selects& selects) {
    EditOutcome outcome;
    for (std::size_t k = 0; k < edits.size(); ++k) {
        const CloudEdit& edit = edits[k];
        switch (edit.kind) {
        case CloudEditKind::ClassifyByMap:
            if (edit.class_map) {
                if (const auto code = edit.class_map->class_at(point)) outcome.classification = *code;
            }
            break;
        case CloudEditKind::Delete:
            // Returning here makes a removal final: no later edit brings the point back, and a
            // class assigned so far is dropped.
            if (selects(k)) return {false, std::nullopt};
            break;
        case CloudEditKind::KeepOnly:
            if (!selects(k)) return {false, std::nullopt};
            break;
        case CloudEditKind::ClassifyAs:
            // The last assignment wins: a point held by "classify as 2" and then by "classify as
            // 6" comes out as 6.
            if (selects(k)) outcome.classification = edit.classification;
            break;
        default:
            break;
        }
    }
    return outcome;
}

}  // namespace

EditOutcome evaluate_edits(std::span<const CloudEdit> edits, const Vec3d& point) {
    return outcome_of(edits, point, [&](std::size_t k) { return edits[k].selection.selects(point); });
}

EditEvaluator::EditEvaluator(std::span<const CloudEdit> edits) : edits_(edits) {
    tests_.reserve(edits.size());
    // tests_[k] must stay in step with edits[k]. Each test keeps the address of its edit's
    // selection, so the edits must outlive the evaluator and stay where they are.
    for (const CloudEdit& edit : edits) tests_.emplace_back(edit.selection);
}

EditEvaluator::EditEvaluator(std::span<const CloudEdit> edits, const KnownSelection* known,
                             std::uint64_t document_points)
    : EditEvaluator(edits) {
    // A known selection that does not fit the list is passed over, and the last edit is tested by
    // position like the others. Only the pointer is kept, so the object must outlive the
    // evaluator.
    if (known != nullptr && known->answers_for(edits, document_points)) known_ = known;
}

EditOutcome EditEvaluator::operator()(const Vec3d& point) const {
    return outcome_of(edits_, point, [&](std::size_t k) { return tests_[k](point); });
}

EditOutcome EditEvaluator::operator()(const Vec3d& point, std::uint64_t document_index) const {
    if (known_ == nullptr) return (*this)(point);
    // Cannot wrap below zero: known_ is set only after answers_for found at least one edit.
    const std::size_t last = edits_.size() - 1;
    return outcome_of(edits_, point, [&](std::size_t k) {
        // Earlier edits are still tested by position, and they run first. If one of them removes
        // the point, its bit is never looked up.
        return k == last ? known_->holds(document_index) : tests_[k](point);
    });
}

bool KnownSelection::answers_for(std::span<const CloudEdit> edits, std::uint64_t points) const {
    // The word count is checked so that holds() stays in range: 130 points need (130 + 63) / 64 =
    // 3 words. The size test must come before back() and first(), which need a non-empty, long
    // enough list. The last edit's kind and class are not compared, so one count serves deleting
    // as well as classifying the same selection.
    return points == point_count && words.size() == point_bit_words(points) &&
           edits.size() == before.size() + 1 && edits.back().selection == selection &&
           same_edit_list(edits.first(before.size()), before);
}

void filter_points_through_edits(std::span<const CloudEdit> edits, std::span<const Vec3d> positions,
                                 std::span<const float> intensities, std::span<const Vec3f> colours,
                                 std::span<const std::uint8_t> classes, std::span<const std::uint8_t> returns,
                                 const Vec3d& origin, FilteredPoints& out) {
    out.clear();
    const std::size_t n = positions.size();
    // A column whose length differs from the positions counts as absent, which keeps the indexing
    // by i below in range.
    const bool has_intensity = intensities.size() == n;
    const bool has_colour = colours.size() == n;
    const bool has_class = classes.size() == n;
    const bool has_return = returns.size() == n;
    // A cloud without classes gets a class column as soon as an edit may assign one.
    const bool write_classes = has_class || edits_assign_classes(edits);
    out.positions.reserve(n);
    if (has_intensity) out.intensities.reserve(n);
    if (has_colour) out.colours.reserve(n);
    if (has_return) out.returns.reserve(n);
    if (write_classes) out.classes.reserve(n);
    const EditEvaluator evaluate(edits);
    for (std::size_t i = 0; i < n; ++i) {
        // Without edits every point stays as it is; a whole cloud goes through here on opening.
        const EditOutcome outcome = evaluate.empty() ? EditOutcome{} : evaluate(positions[i]);
        // Skipping before the first push_back keeps the output columns aligned with one another.
        if (!outcome.keep) continue;
        // The edits were given the unshifted position, as selections are tested in source
        // coordinates; only the output is moved to the origin.
        out.positions.push_back(
            {positions[i][0] - origin[0], positions[i][1] - origin[1], positions[i][2] - origin[2]});
        if (has_intensity) out.intensities.push_back(intensities[i]);
        if (has_colour) out.colours.push_back(colours[i]);
        if (has_return) out.returns.push_back(returns[i]);
        if (write_classes) {
            // An edit's class goes before the point's own, and 0 fills in where there is neither.
            out.classes.push_back(outcome.classification ? *outcome.classification
                                                         : (has_class ? classes[i] : 0));
        }
    }
}

bool edit_may_change_box(const CloudEdit& edit, const Vec3d& low, const Vec3d& high) {
    switch (edit.kind) {
    case CloudEditKind::Delete:
    case CloudEditKind::ClassifyAs:
        // These two kinds touch only points they select, so a box out of the selection's reach
        // stays as it was.
        return edit.selection.may_select_within(low, high);
    default:
        // Keep only removes what it does not select; the class map reaches every point.
        return true;
    }
}

bool edits_assign_classes(std::span<const CloudEdit> edits) {
    for (const CloudEdit& edit : edits) {
        // Goes by the kind alone: an edit whose map is missing or covers no point counts too, so
        // true means that classes may be assigned.
        if (edit.kind == CloudEditKind::ClassifyAs || edit.kind == CloudEditKind::ClassifyByMap) return true;
    }
    return false;
}

std::string edit_label(const CloudEdit& edit) {
    const std::string region = edit.selection.inverted ? "outside selection" : "selection";
    switch (edit.kind) {
    case CloudEditKind::Delete:
        return "Delete " + region;
    case CloudEditKind::KeepOnly:
        return "Keep only " + region;
    case CloudEditKind::ClassifyAs:
        return "Classify " + region + " as " + std::to_string(unsigned{edit.classification});
    case CloudEditKind::ClassifyByMap:
        return edit.label.empty() ? std::string("Classify by map") : edit.label;
    default:
        return "Edit";
    }
}

const char* las_class_name(std::uint8_t code) {
    static constexpr const char* names[] = {"Created, never classified",
                                            "Unclassified",
                                            "Ground",
                                            "Low vegetation",
                                            "Medium vegetation",
                                            "High vegetation",
                                            "Building",
                                            "Low point (noise)",
                                            "Reserved",
                                            "Water",
                                            "Rail",
                                            "Road surface",
                                            "Reserved",
                                            "Wire - guard (shield)",
                                            "Wire - conductor (phase)",
                                            "Transmission tower",
                                            "Wire-structure connector",
                                            "Bridge deck",
                                            "High noise"};
    // The table is indexed by the code itself, so its 19 entries must match this bound: 18 gives
    // the last name, 19 to 63 are reserved and 64 to 255 are left to the user.
    if (code <= 18) return names[code];
    if (code <= 63) return "Reserved";
    return "User definable";
}

}  // namespace zavrin::desktop
