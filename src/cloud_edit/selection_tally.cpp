/*
 * Counts a cloud as it looks through its edit list: the points kept, their classes, and the
 * number, extent and a sample of those a selection holds. Points come in piece by piece and the
 * running summary is moved out at the end; on the way, the selected points can be marked in a
 * record. From the totals counted with such a selection, the counts after one more edit made of it
 * follow by subtraction and addition, without another pass over the points.
 */
#include "cloud_edit/selection_tally.hpp"

#include <algorithm>

namespace zavrin::desktop {

CloudTally::CloudTally(std::span<const CloudEdit> edits, const CloudSelection* selection,
                       const Vec3d& render_origin, std::uint64_t sample_limit)
    : CloudTally(edits, selection, render_origin, sample_limit, nullptr, nullptr) {}

// A selection without content leaves no test, and then nothing is recorded either, even when
// `record` is given.
CloudTally::CloudTally(std::span<const CloudEdit> edits, const CloudSelection* selection,
                       const Vec3d& render_origin, std::uint64_t sample_limit, const KnownSelection* known,
                       KnownSelection* record)
    : evaluate_(edits, known,
                record  ? record->point_count
                : known ? known->point_count
                        : 0),
      selection_test_(selection && selection->has_content()
                          ? std::optional<SelectionTest>(std::in_place, *selection)
                          : std::nullopt),
      record_(selection_test_ ? record : nullptr),
      origin_(render_origin),
      limit_(sample_limit) {
    if (record_ == nullptr) return;
    record_->before.assign(edits.begin(), edits.end());
    record_->selection = *selection;
}

void CloudTally::add(std::span<const Vec3d> positions, std::span<const std::uint8_t> classes,
                     std::uint64_t first_index) {
    const bool class_view = classes.size() == positions.size();
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const Vec3d& p = positions[i];
        const EditOutcome outcome = evaluate_(p, first_index + i);
        if (!outcome.keep) continue;
        ++summary_.kept_points;
        // An edit's class wins over the file's. Without one class per point the file's classes are
        // ignored and the point counts as class 0.
        const std::uint8_t code =
            outcome.classification ? *outcome.classification : (class_view ? classes[i] : 0);
        ++summary_.class_counts[code];
        if (!selection_test_ || !(*selection_test_)(p)) continue;
        if (record_ != nullptr) record_->mark(first_index + i);
        ++summary_.selected_class_counts[code];
        const std::uint64_t n = ++summary_.selected_points;
        for (std::size_t a = 0; a < 3; ++a) {
            summary_.selection_sum[a] += p[a];
            summary_.selection_min[a] = std::min(summary_.selection_min[a], p[a]);
            summary_.selection_max[a] = std::max(summary_.selection_max[a], p[a]);
        }
        const Vec3d relative{p[0] - origin_[0], p[1] - origin_[1], p[2] - origin_[2]};
        if (summary_.samples.size() < limit_) {
            summary_.samples.push_back(relative);
        } else {
            // Keeps the sample even once it is full: the n-th selected point draws a place j in
            // 0..n-1 and goes in only if j is below the limit. With a limit of 1000, point 2000
            // gets in about half the time. The shift drops the low bits, which repeat soonest in a
            // generator of this kind.
            state_ = state_ * 0x5851f42d4c957f2dULL + 0x14057b7ef767814fULL;
            const std::uint64_t j = (state_ >> 11) % n;
            if (j < limit_) summary_.samples[j] = relative;
        }
    }
}

std::optional<ResidentSummary> known_summary(const KnownSelection& known, std::span<const CloudEdit> edits,
                                             std::uint64_t document_points) {
    ResidentSummary after;
    if (document_points == known.point_count && same_edit_list(edits, known.before)) {
        after.kept_points = known.kept_points;
        after.class_counts = known.kept_classes;
        return after;
    }
    if (!known.answers_for(edits, document_points)) return std::nullopt;
    const CloudEdit& edit = edits.back();
    switch (edit.kind) {
    case CloudEditKind::Delete:
        after.kept_points = known.kept_points - known.selected_points;
        for (std::size_t c = 0; c < 256; ++c)
            after.class_counts[c] = known.kept_classes[c] - known.selected_classes[c];
        break;
    case CloudEditKind::KeepOnly:
        after.kept_points = known.selected_points;
        after.class_counts = known.selected_classes;
        break;
    case CloudEditKind::ClassifyAs:
        after.kept_points = known.kept_points;
        for (std::size_t c = 0; c < 256; ++c)
            after.class_counts[c] = known.kept_classes[c] - known.selected_classes[c];
        // Selected points already of the new class were taken off above, so they are not counted
        // twice: 50 kept points of class 2, of which 30 are among 100 selected, become 50 - 30 +
        // 100 = 120.
        after.class_counts[edit.classification] += known.selected_points;
        break;
    default:
        return std::nullopt;
    }
    return after;
}

}  // namespace zavrin::desktop
