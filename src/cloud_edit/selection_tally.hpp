#pragma once

#include "cloud_edit/cloud_edit_ops.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace zavrin::desktop {

struct ResidentSummary {
    std::uint64_t kept_points = 0;
    std::uint64_t selected_points = 0;
    std::array<std::uint64_t, 256> class_counts{};
    std::array<std::uint64_t, 256> selected_class_counts{};
    std::vector<Vec3d> samples;  // relative to the render origin
    Vec3d selection_sum{};
    Vec3d selection_min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                        std::numeric_limits<double>::max()};
    Vec3d selection_max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                        -std::numeric_limits<double>::max()};
};

// One pass over the edited cloud: kept and selected counts, classes and a fixed-seed sample.
class CloudTally {
public:
    CloudTally(std::span<const CloudEdit> edits, const CloudSelection* selection, const Vec3d& render_origin,
               std::uint64_t sample_limit);
    // Over the points of one document, added in its order: a known selection that answers for
    // the last edit is used (see EditEvaluator), and the points selected are marked in `record`
    // when given, which then knows this selection over these edits.
    CloudTally(std::span<const CloudEdit> edits, const CloudSelection* selection, const Vec3d& render_origin,
               std::uint64_t sample_limit, const KnownSelection* known, KnownSelection* record);

    // `first_index`: the document place of positions[0], for the known and recorded selections.
    void add(std::span<const Vec3d> positions, std::span<const std::uint8_t> classes,
             std::uint64_t first_index = 0);
    ResidentSummary take() { return std::move(summary_); }
    const ResidentSummary& summary() const { return summary_; }

private:
    EditEvaluator evaluate_;
    std::optional<SelectionTest> selection_test_;  // none without a selection with content
    KnownSelection* record_ = nullptr;
    Vec3d origin_;
    std::uint64_t limit_;
    std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
    ResidentSummary summary_;
};

// The counts of the cloud through `edits` from what a tally counted with the selection `known`,
// without a pass over the points: for the list it was counted through (an undo back to it), and
// for that list and an edit made of the selection (see KnownSelection::answers_for). None for
// any other list and for an edit whose outcome the counts do not tell.
std::optional<ResidentSummary> known_summary(const KnownSelection& known, std::span<const CloudEdit> edits,
                                             std::uint64_t document_points);

}  // namespace zavrin::desktop
