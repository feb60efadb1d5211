/*
 * Moves entries into a trash folder and back by renaming within one file system, and starts the
 * desktop's opener for a folder. move_to_trash compares device numbers to pick the trash folder
 * and hands over to move_into, which reserves a name by writing the record first and only then
 * renames the entry. The TrashedEntry it returns holds what restore_from_trash needs to reverse
 * the rename. Failures come back as text or false, with a record made for a failed move unlinked
 * again.
 */
#include "platform/desktop_files.hpp"

#include "platform/environment.hpp"

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zavrin::platform {
namespace {

namespace fs = std::filesystem;

std::string system_text(int code) {
    return std::error_code(code, std::generic_category()).message();
}

// Percent-encodes a path for the record's "Path=" line (RFC 2396 escaping of the bytes that a
// URI path may not hold as they are).
std::string escaped_path(const std::string& path) {
    // The slash is kept, so the separators survive: "/a b" becomes "/a%20b".
    static constexpr std::string_view kKept = "-_.!~*'()/";
    std::string out;
    // Unsigned, because isalnum is undefined for negative values and "%02X" would print a
    // sign-extended byte with too many digits.
    for (const unsigned char c : path) {
        if (std::isalnum(c) != 0 || kKept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            std::array<char, 4> hex{};
            std::snprintf(hex.data(), hex.size(), "%%%02X", c);
            out += hex.data();
        }
    }
    return out;
}

std::string local_time_text() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &local);
    return text.data();
}

// A relative XDG_DATA_HOME is ignored. front() needs no length check, since environment_text gives
// no value for an empty variable.
fs::path home_trash() {
    if (const auto data_home = environment_text("XDG_DATA_HOME"); data_home && data_home->front() == '/') {
        return fs::path(*data_home) / "Trash";
    }
    const auto home = environment_text("HOME");
    return fs::path(home ? *home : std::string("/")) / ".local/share/Trash";
}

// lstat looks at a symbolic link itself, so a link to another disk counts as being where the link
// is. errno is left set for the caller on failure.
std::optional<dev_t> device_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return info.st_dev;
}

// The highest folder above `path` that is still on its file system.
fs::path top_of_file_system(const fs::path& path, dev_t device) {
    fs::path top = path.parent_path();
    // The root has no relative part, which ends the climb at "/".
    while (top.has_relative_path()) {
        const auto parent_device = device_of(top.parent_path());
        if (!parent_device || *parent_device != device) break;
        top = top.parent_path();
    }
    return top;
}

bool make_private_folder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return false;
    ::chmod(folder.c_str(), 0700);
    return true;
}

// Reserves a name in the trash by creating its record exclusively; the record names the
// original. Empty when no name could be reserved.
std::optional<std::string> reserve_name(const fs::path& trash, const fs::path& original, std::string& error) {
    const std::string base = original.filename().string();
    const std::string record = "[Trash Info]\nPath=" + escaped_path(original.string()) +
                               "\nDeletionDate=" + local_time_text() + "\n";
    // The names tried for "a.txt" are "a.txt", "a.txt.1" and so on up to "a.txt.999".
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = attempt == 0 ? base : base + "." + std::to_string(attempt);
        const fs::path info = trash / "info" / (name + ".trashinfo");
        // O_EXCL makes the creation itself the test for a free name, so two processes trashing the
        // same name cannot both get it.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            error = system_text(errno);
            return std::nullopt;
        }
        const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
        // Saved now because close may overwrite errno.
        const int write_errno = errno;
        if (::close(fd) != 0 || !written) {
            error = system_text(written ? errno : write_errno);
            ::unlink(info.c_str());
            return std::nullopt;
        }
        // An entry may lie in "files" without a record. symlink_status does not follow links, so a
        // dangling link also counts as taken; the fresh record is dropped and the next name tried.
        if (std::error_code exists; fs::exists(fs::symlink_status(trash / "files" / name, exists))) {
            ::unlink(info.c_str());
            continue;
        }
        return name;
    }
    error = "no free name in the trash";
    return std::nullopt;
}

TrashOutcome move_into(const fs::path& trash, const fs::path& original) {
    TrashOutcome outcome;
    if (!make_private_folder(trash / "files") || !make_private_folder(trash / "info")) {
        outcome.error = "the trash folder " + trash.string() + " cannot be made";
        return outcome;
    }
    const auto name = reserve_name(trash, original, outcome.error);
    if (!name) return outcome;
    TrashedEntry entry{original, trash / "files" / *name, trash / "info" / (*name + ".trashinfo")};
    // RENAME_NOREPLACE makes the rename fail if something took the name after the check in
    // reserve_name. The record is then removed, so none is left without its entry.
    if (::renameat2(AT_FDCWD, original.c_str(), AT_FDCWD, entry.in_trash.c_str(), RENAME_NOREPLACE) != 0) {
        outcome.error = system_text(errno);
        ::unlink(entry.info_file.c_str());
        return outcome;
    }
    outcome.entry = std::move(entry);
    return outcome;
}

}  // namespace

TrashOutcome move_to_trash(const fs::path& path) {
    TrashOutcome outcome;
    // The record needs an absolute path. Normalising works on the text alone, so a symbolic link
    // is trashed itself and not its target.
    const fs::path original = fs::absolute(path).lexically_normal();
    const auto device = device_of(original);
    if (!device) {
        outcome.error = system_text(errno);
        return outcome;
    }
    const fs::path home = home_trash();
    // Made before the comparison because device_of needs an existing folder. If that fails, the
    // home device is empty, never equals the entry's, and the other trash folder is used.
    make_private_folder(home);
    if (device_of(home) == device) return move_into(home, original);
    // Another file system: its own per-user trash folder at its top.
    const fs::path top = top_of_file_system(original, *device);
    return move_into(top / (".Trash-" + std::to_string(::getuid())), original);
}

bool restore_from_trash(const TrashedEntry& entry, std::string& error) {
    // The record is unlinked only after the rename succeeds, so a refused restore leaves the
    // trashed entry complete.
    if (::renameat2(AT_FDCWD, entry.in_trash.c_str(), AT_FDCWD, entry.original.c_str(), RENAME_NOREPLACE) !=
        0) {
        error = system_text(errno);
        return false;
    }
    ::unlink(entry.info_file.c_str());
    return true;
}

bool open_in_file_manager(const fs::path& path, std::function<void(bool answered)> answered) {
    std::error_code error;
    const fs::path folder = fs::is_directory(path, error) ? path : path.parent_path();
    // Both strings are local and mutable because argv takes char* into their buffers.
    std::string program = "xdg-open";
    std::string target = folder.string();
    std::array<char*, 3> argv{program.data(), target.data(), nullptr};
    pid_t opener = 0;
    if (::posix_spawnp(&opener, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The opener outlives no one's interest: a waiting thread reaps it so it leaves no zombie.
    std::thread([opener, answered = std::move(answered)] {
        int status = 0;
        pid_t waited = 0;
        // A signal can interrupt the wait; only EINTR is retried.
        while ((waited = ::waitpid(opener, &status, 0)) < 0 && errno == EINTR) {
        }
        // An opener killed by a signal, or a failed wait, reports false.
        if (answered) answered(waited == opener && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }).detach();
    return true;
}

}  // namespace zavrin::platform
