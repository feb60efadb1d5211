#pragma once

// The side note that goes with whatever was made from part of a session, because the session
// could not be read whole: a deliverables folder, an exported map or trajectory, a site cloud
// made from such maps. Whoever opens the files later learns it from the note.

#include <filesystem>
#include <string>

namespace zavrin::desktop {

// The note of one file: beside it, its whole name followed by ".session-not-read-whole.txt".
std::filesystem::path not_read_whole_note_of(const std::filesystem::path& file);

// "<made> from the part of the session that could be read: <not_read>.", `made` the subject and
// verb ("map.laz was made").
std::string made_from_part_text(const std::string& made, const std::string& not_read);

// Writes the note's text, a line. With an empty text the thing was made from whole sessions, and
// a note an earlier making left is removed. A note that cannot be written is not reported: the
// operator's sentence says it as well.
void note_not_read_whole(const std::filesystem::path& note, const std::string& text);

}  // namespace zavrin::desktop
