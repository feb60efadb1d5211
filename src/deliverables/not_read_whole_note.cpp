/*
 * Writes or removes the small text note that tells that files were made from only part of a
 * session; one call covers both cases, so callers can make it on every run.
 */
#include "deliverables/not_read_whole_note.hpp"

#include "deliverables/session_deliverables.hpp"
#include "platform/staged_file.hpp"

#include <system_error>

namespace zavrin::desktop {

std::filesystem::path not_read_whole_note_of(const std::filesystem::path& file) {
    std::filesystem::path note = file;
    note += std::string(".") + kNotReadWholeNote;
    return note;
}

std::string made_from_part_text(const std::string& made, const std::string& not_read) {
    return made + " from the part of the session that could be read: " + not_read + ".";
}

void note_not_read_whole(const std::filesystem::path& note, const std::string& text) {
    if (text.empty()) {
        std::error_code ignored;
        // The error_code overload does not throw, and an absent note is no error.
        std::filesystem::remove(note, ignored);
        return;
    }
    const std::string line = text + "\n";
    platform::StagedFile file;
    if (file.open(note) && file.append(line.data(), line.size())) file.commit();
}

}  // namespace zavrin::desktop
