/*
 * Declares the editor state that one undo step stores and the history that holds those states.
 * Each entry pairs a state with the label of the step that led to it, so undoing shows the current
 * entry's label and redoing the next one's. The history has no locking of its own.
 */
#pragma once

#include "cloud_edit/cloud_annotation.hpp"
#include "cloud_edit/cloud_edit_ops.hpp"

#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace zavrin::desktop {

struct EditSnapshot {
    bool crop_enabled = false;
    // Starts inverted, least corner at the largest double and greatest at the lowest, so it
    // contains no point until real corners are set.
    Vec3d crop_min{std::numeric_limits<double>::max(), std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::max()};
    Vec3d crop_max{-std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                   -std::numeric_limits<double>::max()};
    std::vector<CloudEdit> edits;
    CloudAnnotation annotation;

    bool operator==(const EditSnapshot& other) const;
};

struct HistoryEntry {
    std::string label;
    EditSnapshot snapshot;
};

// Bounded undo list of whole editor states with a cursor on the current one.
class EditHistory {
public:
    explicit EditHistory(std::size_t capacity);

    bool push(std::string label, EditSnapshot snapshot);
    bool undo();
    bool redo();
    // The reference may point into an entry, so copy it before a push or reset, which can destroy
    // that entry.
    const std::string& undo_label() const;
    const std::string& redo_label() const;
    std::vector<std::string> labels() const;
    void reset(EditSnapshot snapshot);
    const EditSnapshot& current() const { return entries_[cursor_].snapshot; }
    std::size_t cursor() const { return cursor_; }
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    std::deque<HistoryEntry> entries_;
    // Stays below entries_.size(), which is at least 1; current() indexes with it unchecked.
    std::size_t cursor_ = 0;
    std::size_t capacity_ = 1;
};

}  // namespace zavrin::desktop
