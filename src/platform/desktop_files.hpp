#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zavrin::platform {

// Where one entry went in the desktop's trash, so that it can be put back.
struct TrashedEntry {
    std::filesystem::path original;
    std::filesystem::path in_trash;   // the entry under the trash's "files" folder
    std::filesystem::path info_file;  // its ".trashinfo" record
};

struct TrashOutcome {
    std::optional<TrashedEntry> entry;  // set when the entry is in the trash
    std::string error;                  // the system's text when it is not
};

// Moves a file or folder to the desktop's trash in the freedesktop.org trash layout
// the desktop shares: the home trash ($XDG_DATA_HOME/Trash) when the entry is on the same file system,
// else the ".Trash-<uid>" folder at the top of the entry's own file system. The desktop's file
// manager and `gio trash` list and restore what lands there.
TrashOutcome move_to_trash(const std::filesystem::path& path);

// Puts a trashed entry back where it was and drops its record; refuses to replace anything that
// has taken the original's place since.
bool restore_from_trash(const TrashedEntry& entry, std::string& error);

// Opens the folder (or the folder holding the file) in the desktop's file manager with
// xdg-open, detached, without a shell. False when the program could not be started. Otherwise
// `answered`, when given, is called once xdg-open has ended, on a thread of its own, with whether
// it found a program that took the folder (it ends in failure when no file manager answers).
bool open_in_file_manager(const std::filesystem::path& path,
                          std::function<void(bool answered)> answered = {});

}  // namespace zavrin::platform
