/*
 * Keeps whole copies of the editor state in a deque and moves a cursor over them. A push cuts off
 * what lies after the cursor, appends, trims the front and puts the cursor on the new entry; undo
 * and redo only move the cursor. Entry 0 is the state nothing can be undone from, so its label is
 * not shown.
 */
#include "cloud_edit/edit_history.hpp"

namespace zavrin::desktop {

bool EditSnapshot::operator==(const EditSnapshot& other) const {
    if (crop_enabled != other.crop_enabled) return false;
    // Corners count only while the crop is on; with both crops off, differing corners still
    // compare equal and push adds no step.
    if (crop_enabled && (crop_min != other.crop_min || crop_max != other.crop_max)) return false;
    return same_edit_list(edits, other.edits) && annotation == other.annotation;
}

// Capacity counts undoable steps, so the deque holds up to one entry more, the baseline. Zero is
// raised to 1.
EditHistory::EditHistory(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {
    entries_.push_back(HistoryEntry{});
}

bool EditHistory::push(std::string label, EditSnapshot snapshot) {
    if (snapshot == entries_[cursor_].snapshot) return false;
    // Drops the redo branch: with the cursor at 1 of four entries, entries 2 and 3 go.
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(cursor_ + 1), entries_.end());
    entries_.push_back(HistoryEntry{std::move(label), std::move(snapshot)});
    while (entries_.size() > capacity_ + 1) entries_.pop_front();
    // Set after the trim, which shifts indices. With capacity 2, a fourth entry drops the oldest,
    // leaving three and the cursor at 2.
    cursor_ = entries_.size() - 1;
    return true;
}

bool EditHistory::undo() {
    if (cursor_ == 0) return false;
    --cursor_;
    return true;
}

bool EditHistory::redo() {
    if (cursor_ + 1 >= entries_.size()) return false;
    ++cursor_;
    return true;
}

const std::string& EditHistory::undo_label() const {
    static const std::string empty;
    return cursor_ > 0 ? entries_[cursor_].label : empty;
}

const std::string& EditHistory::redo_label() const {
    static const std::string empty;
    return cursor_ + 1 < entries_.size() ? entries_[cursor_ + 1].label : empty;
}

std::vector<std::string> EditHistory::labels() const {
    std::vector<std::string> out;
    for (std::size_t i = 1; i < entries_.size(); ++i) out.push_back(entries_[i].label);
    return out;
}

void EditHistory::reset(EditSnapshot snapshot) {
    entries_.clear();
    entries_.push_back(HistoryEntry{std::string(), std::move(snapshot)});
    cursor_ = 0;
}

}  // namespace zavrin::desktop
