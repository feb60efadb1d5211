#pragma once

// Which folder a processed session's deliverables go to. Two sessions with one file name (the
// same name recorded on two days, copied in from two rigs) would otherwise share one folder, the
// second replacing the first's deliverables. So each folder remembers the session it was made
// from, and a session whose name is taken by another's deliverables gets a folder of its own.

#include <filesystem>
#include <string>

namespace zavrin::desktop {

// The side note in a deliverables folder naming the session it was made from, as
// "session=PATH": relative to the folder when the session lies in the same project (so the mark
// still holds after the project is moved), else absolute.
inline constexpr const char* kMadeFromSessionNote = "made-from-session.txt";

struct DeliverablesFolderClaim {
    std::filesystem::path folder;  // the deliverables folder, made and marked; empty on failure
    // Set when the session's own name was taken: says which folder was used and why.
    std::string note;
    // Set when no folder could be made: "could not create PATH".
    std::string error;
};

// Makes and marks the folder `session_path`'s deliverables go to in `exports_folder` (beside the
// session without one): the folder named after the session (see `deliverables_folder`) when it is
// new or already this session's, else the first of "NAME (2)", "NAME (3)", … that is. A folder
// without a mark is this session's when it is empty or the session is its project's own scan
// (written before folders were marked); any other is left as it is.
DeliverablesFolderClaim claim_deliverables_folder(const std::filesystem::path& exports_folder,
                                                  const std::filesystem::path& session_path);

// The session a deliverables folder was made from, resolved to an absolute path; empty without
// a readable mark.
std::filesystem::path deliverables_made_from(const std::filesystem::path& folder);

}  // namespace zavrin::desktop
