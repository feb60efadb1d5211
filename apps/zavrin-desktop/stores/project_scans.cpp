/*
 * Finds a project's recorded scans in its sessions folder, renames one scan with its side files,
 * and repairs an interrupted session file. The label and start time come from the file name alone,
 * so listing, sorting and renaming all rest on parse_scan_entry. Renaming and repairing first
 * refuse a scan that is still being recorded, then move files through rename_no_replace and move
 * them back if a later step fails. No state is kept between calls; each one reads the disk afresh.
 */
#include "stores/project_scans.hpp"

#include "services/session_file_services.hpp"
#include "stores/project_store.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <system_error>

#include <fcntl.h>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSessionPrefix = "zavrin-session-";
constexpr std::array<unsigned char, 8> kMcapMagic{0x89, 'M', 'C', 'A', 'P', '0', '\r', '\n'};

// Gives nothing for empty text or at the first non-digit, and 0, the value for no start time, as
// soon as the number no longer fits. The limit is tested before multiplying because signed
// overflow is undefined: after 922337203685477580 a digit 7 gives exactly the maximum, while 8
// lowers the limit to 922337203685477579 and returns 0.
std::optional<std::int64_t> parse_digits(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return std::int64_t{0};
        value = value * 10 + digit;
    }
    return value;
}

// Renames within one folder without ever replacing an existing entry.
bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& error) {
    // The kernel tests the target and renames in one step, so an entry that appears after a
    // path_exists check makes this fail instead of being overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        error = {errno, std::generic_category()};
        return false;
    }
    return true;
}

// Looks at the entry itself without following links, so a dangling symbolic link also counts as a
// taken name.
bool path_exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error)) && !error;
}

}  // namespace

// Splits at the last dash, so a label may hold dashes:
// zavrin-session-site-a-1700000000000000000.mcap gives the name site-a and the start
// 1700000000000000000. Digits alone after the prefix are a start without a label; if the last part
// is not a number, the whole rest is the label and the start stays 0.
ScanEntry parse_scan_entry(const fs::path& file) {
    ScanEntry entry;
    entry.path = file;
    std::string rest = file.stem().string();
    if (std::string_view(rest).starts_with(kSessionPrefix)) rest.erase(0, kSessionPrefix.size());
    if (const auto all_digits = parse_digits(rest)) {
        entry.started_ns = *all_digits;
        return entry;
    }
    const auto dash = rest.rfind('-');
    if (dash != std::string::npos) {
        if (const auto start = parse_digits(std::string_view(rest).substr(dash + 1))) {
            entry.started_ns = *start;
            entry.name = rest.substr(0, dash);
            return entry;
        }
    }
    entry.name = rest;
    return entry;
}

bool session_file_complete(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::int64_t>(in.tellg());
    // The magic stands at both ends of a finished file, 8 bytes each, so anything shorter cannot
    // be one. A failed tellg gives -1 and stops here too, before the seek to size - 8.
    if (size < 16) return false;
    in.seekg(size - 8);
    std::array<char, 8> tail{};
    if (!in.read(tail.data(), tail.size())) return false;
    // Where char is signed, the byte 0x89 reads as -119 and would not equal 137 without the cast.
    return std::equal(tail.begin(), tail.end(), kMcapMagic.begin(),
                      [](char a, unsigned char b) { return static_cast<unsigned char>(a) == b; });
}

std::vector<ScanEntry> list_project_sessions(const fs::path& root) {
    std::vector<ScanEntry> entries;
    std::error_code error;
    fs::directory_iterator it(root / "sessions", error);
    if (error) return entries;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        std::error_code type_error;
        // Side files such as a.mcap.interrupted drop out here, because only their last extension
        // is compared.
        if (!it->is_regular_file(type_error) || it->path().extension() != ".mcap") continue;
        ScanEntry entry = parse_scan_entry(it->path());
        std::error_code size_error;
        const auto size = it->file_size(size_error);
        entry.size_bytes = size_error ? -1 : static_cast<std::int64_t>(size);
        // An empty file is not reported as interrupted, but one whose size could not be read (-1)
        // still goes through the check.
        entry.interrupted = entry.size_bytes != 0 && !session_file_complete(entry.path);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const ScanEntry& a, const ScanEntry& b) {
        if (a.started_ns != b.started_ns) return a.started_ns > b.started_ns;
        // Directory order is unspecified, so equal start times, such as the 0 of files without
        // one, need the path to give a stable order.
        return b.path < a.path;
    });
    return entries;
}

std::vector<fs::path> scan_files(const fs::path& session_file) {
    std::vector<fs::path> files{session_file};
    // The dot keeps a.mcap from claiming a.mcap2 while a.mcap.txt still matches.
    const std::string prefix = session_file.filename().string() + ".";
    std::error_code error;
    fs::directory_iterator it(session_file.parent_path().empty() ? fs::path(".") : session_file.parent_path(),
                              error);
    if (error) return files;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) break;
        if (it->path().filename().string().starts_with(prefix)) {
            files.push_back(session_file.parent_path() / it->path().filename());
        }
    }
    return files;
}

std::string scan_in_use_refusal(const fs::path& session_file, const char* action) {
    if (!session_file_in_use(session_file)) return {};
    return std::string("This scan is still being recorded. Stop the recording before ") + action + ".";
}

std::optional<fs::path> rename_scan(const fs::path& session_file, const std::string& new_label,
                                    std::string& error,
                                    const DeliverablesWritingProbe& writing_deliverables) {
    const ScanEntry entry = parse_scan_entry(session_file);
    if (entry.started_ns == 0) {
        error = "Only recordings made by Obrelle Capture can be renamed here.";
        return std::nullopt;
    }
    const std::string new_name = session_file_name(static_cast<std::uint64_t>(entry.started_ns), new_label);
    const fs::path new_path = session_file.parent_path() / new_name;
    // Keeping the name counts as success, even during a recording, since nothing moves. Further
    // down, path_exists would find the scan itself and refuse.
    if (new_path == session_file) return new_path;
    if (auto refusal = scan_in_use_refusal(session_file, "renaming it"); !refusal.empty()) {
        error = refusal;
        return std::nullopt;
    }
    // Their folder is named after the scan, and the writer reads the scan's side files as it goes.
    if (writing_deliverables && writing_deliverables(session_file)) {
        error = "This scan's deliverables are being written. Wait until they are done before renaming it.";
        return std::nullopt;
    }
    if (path_exists(new_path)) {
        error = "A scan with that name and time already exists.";
        return std::nullopt;
    }
    const std::string old_name = session_file.filename().string();
    std::vector<std::pair<fs::path, fs::path>> moved;
    for (const auto& file : scan_files(session_file)) {
        // Each listed name begins with old_name, so the cut is in range: for a.mcap the session
        // file leaves an empty suffix and a.mcap.txt leaves .txt.
        const std::string suffix = file.filename().string().substr(old_name.size());
        const fs::path target = file.parent_path() / (new_name + suffix);
        std::error_code rename_error;
        if (!rename_no_replace(file, target, rename_error)) {
            error = "Could not rename " + file.filename().string() + ": " + rename_error.message();
            // Goes back in reverse order, so the session file, moved first, is restored last.
            // Failures here are ignored, and the caller gets the error of the rename that stopped
            // the move.
            for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo) {
                std::error_code ignored;
                rename_no_replace(undo->second, undo->first, ignored);
            }
            return std::nullopt;
        }
        moved.emplace_back(file, target);
    }
    return new_path;
}

bool repair_scan(const fs::path& session_file, std::string& error) {
    if (auto refusal = scan_in_use_refusal(session_file, "repairing it"); !refusal.empty()) {
        error = refusal;
        return false;
    }
    const fs::path working = session_file.string() + ".repairing";
    const fs::path kept = session_file.string() + ".interrupted";
    std::error_code ignored;
    fs::remove(working, ignored);
    // The kept file is the scan as it was before repair, so a second repair stops here rather than
    // replace it.
    if (path_exists(kept)) {
        error = "An earlier repair's original is still beside this scan.";
        return false;
    }
    const auto outcome = repair_session_file(session_file, working);
    if (!outcome.ok) {
        error = "Could not repair the scan: " + outcome.error + ".";
        return false;
    }
    std::error_code swap_error;
    // The original has to give up its name first, since rename_no_replace refuses an occupied one.
    // If the second rename then fails, the original is moved back so that the scan does not vanish
    // from the list.
    if (!rename_no_replace(session_file, kept, swap_error)) {
        fs::remove(working, ignored);
        error = "Could not replace the scan with its repaired copy: " + swap_error.message();
        return false;
    }
    if (!rename_no_replace(working, session_file, swap_error)) {
        rename_no_replace(kept, session_file, ignored);
        fs::remove(working, ignored);
        error = "Could not replace the scan with its repaired copy: " + swap_error.message();
        return false;
    }
    return true;
}

ProjectSummary read_project_summary(const fs::path& folder) {
    ProjectSummary summary;
    std::error_code error;
    summary.exists = fs::is_directory(folder, error);
    summary.name = folder_display_name(folder);
    if (!summary.exists) return summary;
    std::ifstream in(folder / "project.json", std::ios::binary);
    if (in) {
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Exceptions are turned off, so broken JSON yields a discarded value that is not an
        // object, and the folder's name stays in the summary.
        const auto root = nlohmann::json::parse(bytes, nullptr, false, false);
        if (root.is_object()) {
            if (const auto name = root.find("name"); name != root.end() && name->is_string()) {
                summary.name = name->get<std::string>();
            }
            if (const auto crs = root.find("crs"); crs != root.end() && crs->is_string()) {
                summary.crs = crs->get<std::string>();
            }
        }
    }
    for (const auto& entry : list_project_sessions(folder)) {
        ++summary.scan_count;
        // Leaves out the -1 of an unreadable size, which would lower the total; the scan is still
        // counted.
        if (entry.size_bytes > 0) summary.total_bytes += entry.size_bytes;
    }
    return summary;
}

}  // namespace zavrin::desktop
