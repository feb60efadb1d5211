/*
 * Creates and opens project folders, each described by a project.json, and keeps the list of
 * recent ones. Opening goes through read_project_file, which recognises the file, checks its
 * version and backs up an older one; open_project then rewrites it in the current format. Writing
 * goes through project_file_text and an atomic file write. Failures come back as sentences for the
 * operator, not as exceptions.
 */
#include "stores/project_store.hpp"

#include "platform/atomic_file.hpp"
#include "services/session_file_services.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <system_error>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A missing member and one of another type both give empty text, so a number under "name" does not
// make the project unreadable.
std::string member_text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

std::string not_readable(const fs::path& file) {
    return file.string() + " is not a readable Obrelle Capture project file.";
}

bool read_whole_file(const fs::path& file, std::string& bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// When "format" is present it alone decides. A file without it passes on any one of the older
// members, so {"name": "A"} is accepted, while {"format": "x", "name": "A"} is not. Discarded JSON
// fails the object test.
bool is_readable_project(const json& root) {
    if (!root.is_object()) return false;
    const auto format = root.find("format");
    if (format != root.end()) return format->is_string() && format->get<std::string>() == "zavrin-project";
    return root.contains("name") || root.contains("created_utc") || root.contains("crs");
}

// The "version" member; nothing when it is present but not a whole number of at least 0.
std::optional<std::int64_t> project_version(const json& root) {
    const auto found = root.find("version");
    if (found == root.end()) return 0;
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // The cap keeps huge values positive: 18446744073709551615 cast directly would become -1
        // and look older than every format.
        return value > 1'000'000'000 ? std::int64_t{1'000'000'000} : static_cast<std::int64_t>(value);
    }
    // Reached by numbers not stored as unsigned and by other types, so -3, 1.0 and "1" all end as
    // nothing.
    if (found->is_number_integer() && found->get<std::int64_t>() >= 0) return found->get<std::int64_t>();
    return std::nullopt;
}

// Tells open_project what to write: without `exists` a new project file is due, and with
// `migrated` the file on disk is still in the older format.
struct ProjectFileContents {
    bool exists = false;
    std::string name;
    std::string created_utc;
    std::string crs;
    bool migrated = false;
};

// Reads, and if need be migrates, the project file. Fills `error` on refusal.
std::optional<ProjectFileContents> read_project_file(const fs::path& folder, std::string& error) {
    ProjectFileContents contents;
    const fs::path file = folder / "project.json";
    std::error_code status_error;
    // A missing file is not a refusal: the contents come back blank with `exists` false, and
    // open_project makes the folder a project.
    if (!fs::exists(file, status_error) || status_error) return contents;
    contents.exists = true;
    std::string bytes;
    if (!read_whole_file(file, bytes)) {
        error = not_readable(file);
        return std::nullopt;
    }
    json root = json::parse(bytes, nullptr, false, false);
    // The version is read only from a recognised file, so foreign JSON and a bad version share one
    // refusal.
    const auto version = is_readable_project(root) ? project_version(root) : std::nullopt;
    if (!version) {
        error = not_readable(file);
        return std::nullopt;
    }
    if (*version > kProjectFormatVersion) {
        error = "This project was saved by a newer Obrelle Capture (format version " +
                std::to_string(*version) + ", this app supports up to " +
                std::to_string(kProjectFormatVersion) + "). Update the app to open it.";
        return std::nullopt;
    }
    if (*version < kProjectFormatVersion) {
        // The backup has to succeed before anything is rewritten. It is named after the old
        // version, so version 0 goes to project.json.v0.bak, and a repeated migration from that
        // version overwrites it.
        const fs::path backup = folder / ("project.json.v" + std::to_string(*version) + ".bak");
        std::error_code copy_error;
        fs::copy_file(file, backup, fs::copy_options::overwrite_existing, copy_error);
        if (copy_error) {
            error = "Could not back up " + file.string() + " before migrating it: " + copy_error.message();
            return std::nullopt;
        }
        // 0 -> 1: the format and version members; missing texts become empty.
        contents.migrated = true;
    }
    contents.name = member_text(root, "name");
    contents.created_utc = member_text(root, "created_utc");
    contents.crs = member_text(root, "crs");
    return contents;
}

bool same_folder(const fs::path& a, const fs::path& b) {
    // Equal paths match without touching the disk, since fs::equivalent reports an error for
    // folders that do not exist. It is needed for different spellings of one folder, such as a
    // path through a symbolic link.
    if (a == b) return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

}  // namespace

std::string folder_display_name(const fs::path& folder) {
    fs::path trimmed = folder;
    // A trailing separator leaves the file name empty, so /data/site/ is first cut to /data/site
    // and gives site. The root has no name and gives empty text.
    if (!trimmed.has_filename() && trimmed.has_parent_path() && trimmed != trimmed.root_path()) {
        trimmed = trimmed.parent_path();
    }
    return trimmed.filename().string();
}

std::string project_file_text(const Project& project) {
    json root = json::object();
    root["format"] = "zavrin-project";
    root["version"] = kProjectFormatVersion;
    root["name"] = project.name;
    root["created_utc"] = project.created_utc;
    root["crs"] = project.crs;
    // Invalid UTF-8 in a name is replaced by U+FFFD; by default dump would throw on it.
    return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

bool write_project_file(const Project& project, std::string& error) {
    const fs::path file = project.root / "project.json";
    std::error_code write_error;
    if (!platform::write_file_atomically(file, project_file_text(project), write_error)) {
        error = "Could not write " + file.string() + ".";
        return false;
    }
    return true;
}

bool create_project_folders(const fs::path& root, std::string& error) {
    std::error_code folder_error;
    // Folders that already exist are not an error, so open_project can call this each time to
    // restore a missing one. Missing parents, the root included, are created as well.
    fs::create_directories(root / "sessions", folder_error);
    if (!folder_error) fs::create_directories(root / "exports", folder_error);
    if (folder_error) {
        error = "Could not create the project folders in " + root.string() + ": " + folder_error.message();
        return false;
    }
    return true;
}

ProjectOpenResult create_project(const fs::path& parent, const std::string& name,
                                 const std::string& created_utc) {
    // Only the folder takes the sanitized name; the project file keeps the name as it was entered.
    const std::string folder_name = sanitize_scan_name(name);
    if (folder_name.empty()) {
        return {std::nullopt, "Enter a project name using letters, digits, spaces, '-' or '_'."};
    }
    const fs::path folder = parent / folder_name;
    std::error_code status_error;
    const auto status = fs::symlink_status(folder, status_error);
    if (!status_error && fs::exists(status)) {
        return {std::nullopt, "A folder named \"" + folder_name + "\" already exists in " + parent.string() +
                                  ". Open it instead, or choose another name."};
    }
    Project project{folder, name, created_utc, {}};
    std::string error;
    // The folders come first because the project file is written into the root they create.
    if (!create_project_folders(folder, error) || !write_project_file(project, error)) {
        return {std::nullopt, error};
    }
    return {std::move(project), {}};
}

ProjectOpenResult open_project(const fs::path& folder, const std::string& now_utc) {
    std::error_code status_error;
    if (!fs::is_directory(folder, status_error)) {
        return {std::nullopt, "The project folder " + folder.string() + " does not exist."};
    }
    std::string error;
    // Read before anything is created, so a refused folder gains no sessions or exports folders.
    const auto contents = read_project_file(folder, error);
    if (!contents) return {std::nullopt, error};
    Project project{folder, contents->name, contents->created_utc, contents->crs};
    // Runs before the name fallback below, so a migrated file with an empty name keeps it empty on
    // disk, and the folder's name is used in memory only. A project without a file is written
    // after the fallback and does store that name.
    if (contents->migrated && !write_project_file(project, error)) return {std::nullopt, error};
    if (project.name.empty()) project.name = folder_display_name(folder);
    if (!contents->exists) project.created_utc = now_utc;
    if (!create_project_folders(folder, error)) return {std::nullopt, error};
    if (!contents->exists && !write_project_file(project, error)) return {std::nullopt, error};
    return {std::move(project), {}};
}

std::vector<fs::path> merge_recent_projects(const std::vector<fs::path>& stored, const fs::path& current,
                                            std::size_t maximum) {
    // The current project leads the list without being checked, even when `maximum` is 0. With
    // current A, stored B, A, C, D and a maximum of 3, the result is A, B, C, provided B and C are
    // still folders.
    std::vector<fs::path> result{current};
    for (const auto& folder : stored) {
        if (result.size() >= maximum) break;
        bool duplicate = false;
        for (const auto& kept : result) duplicate = duplicate || same_folder(kept, folder);
        if (duplicate) continue;
        std::error_code error;
        // Folders that are gone are dropped without using up a place, so later entries move up.
        if (fs::is_directory(folder, error)) result.push_back(folder);
    }
    return result;
}

}  // namespace zavrin::desktop
