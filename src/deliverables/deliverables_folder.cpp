#include "deliverables/deliverables_folder.hpp"

#include "deliverables/session_deliverables.hpp"
#include "platform/atomic_file.hpp"

#include <fstream>
#include <system_error>

namespace zavrin::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionKey = "session=";

// Far more sessions of one name than a project holds; past it something else is wrong.
constexpr int kLastNumber = 999;

// Absolute, without "." or "..", and without a trailing separator, so that folders compare by
// name.
fs::path absolute_normal(const fs::path& path) {
    std::error_code ignored;
    fs::path normal = fs::absolute(path, ignored).lexically_normal();
    if (!normal.has_filename() && normal.has_relative_path()) normal = normal.parent_path();
    return normal;
}

bool lies_under(const fs::path& path, const fs::path& folder) {
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// The folder two levels up: the project of an exports sub-folder, the folder holding the session
// of one beside it.
fs::path project_of(const fs::path& folder) {
    return folder.parent_path().parent_path();
}

std::string mark_text(const fs::path& folder, const fs::path& session) {
    const fs::path project = project_of(folder);
    const bool inside = project.has_relative_path() && lies_under(session, project);
    return kSessionKey + (inside ? session.lexically_relative(folder) : session).generic_string() + "\n";
}

bool is_empty_folder(const fs::path& folder) {
    std::error_code error;
    return fs::is_empty(folder, error) && !error;
}

// Deliverables written before folders were marked went, for a project's scans, to the folder of
// the scan's name; such a folder is taken as the scan's own.
bool is_projects_own_scan(const fs::path& exports_folder, const fs::path& session) {
    return !exports_folder.empty() &&
           session.parent_path() == absolute_normal(exports_folder).parent_path() / "sessions";
}

bool belongs_to(const fs::path& folder, const fs::path& session, const fs::path& exports_folder) {
    std::error_code error;
    if (fs::exists(folder / kMadeFromSessionNote, error)) {
        const fs::path made_from = deliverables_made_from(folder);
        return !made_from.empty() && same_file(made_from, session);
    }
    return is_empty_folder(folder) || is_projects_own_scan(exports_folder, session);
}

std::string taken_note(const fs::path& base, const fs::path& used) {
    const fs::path other = deliverables_made_from(base);
    const std::string holder =
        other.empty() ? "is taken by other files" : "holds the deliverables of " + other.string();
    return base.filename().string() + " " + holder + ", so these are in " + used.filename().string();
}

}  // namespace

fs::path deliverables_made_from(const fs::path& folder) {
    std::ifstream in(folder / kMadeFromSessionNote, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(kSessionKey, 0) != 0) continue;
        std::string value = line.substr(std::string(kSessionKey).size());
        if (!value.empty() && value.back() == '\r') value.pop_back();
        if (value.empty()) return {};
        const fs::path session(value);
        return session.is_absolute() ? session.lexically_normal() : absolute_normal(folder / session);
    }
    return {};
}

DeliverablesFolderClaim claim_deliverables_folder(const fs::path& exports_folder,
                                                  const fs::path& session_path) {
    const fs::path session = absolute_normal(session_path);
    const fs::path base = deliverables_folder(exports_folder, session);
    std::error_code error;
    fs::create_directories(base.parent_path(), error);
    if (error) return {{}, {}, "could not create " + base.string()};
    for (int number = 1; number <= kLastNumber; ++number) {
        const fs::path candidate =
            number == 1
                ? base
                : base.parent_path() / (base.filename().string() + " (" + std::to_string(number) + ")");
        // A file of that name, or another session's folder, is left as it is.
        if (fs::exists(candidate, error) && !fs::is_directory(candidate, error)) continue;
        const bool made = fs::create_directory(candidate, error);
        if (error) return {{}, {}, "could not create " + candidate.string()};
        if (!made && !belongs_to(candidate, session, exports_folder)) continue;
        // A folder taken as the session's own without a mark gets one now. Its failure is not
        // reported: the deliverables can still be written, only the next run cannot tell.
        std::error_code unreported;
        platform::write_file_atomically(candidate / kMadeFromSessionNote, mark_text(candidate, session),
                                        unreported);
        return {candidate, number == 1 ? std::string() : taken_note(base, candidate), {}};
    }
    return {
        {}, {}, "could not create " + base.string() + ": every folder of its name holds another session's"};
}

}  // namespace zavrin::desktop
