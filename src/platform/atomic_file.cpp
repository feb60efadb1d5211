/*
 * Puts finished files in place through a temporary neighbour, so the target name never shows
 * half-written contents. Both public writers go through write_temporary and differ in the last
 * step: one renames the temporary over the target, the other hard-links it and then drops the
 * temporary name. The parent folder is synced last, once the new name exists. Errors from clean-up
 * are kept apart, so the caller sees the failure that caused it.
 */
#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zavrin::platform {
namespace {

// Call this straight after the failing system call, since a later close or remove can overwrite
// errno.
std::error_code last_error() {
    return {errno, std::generic_category()};
}

// write may accept only part of the bytes, so the view shrinks until it is empty; empty input
// succeeds at once. A return of 0 counts as an I/O error, as retrying could loop forever.
bool write_all(int fd, std::string_view bytes, std::error_code& error) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            error = last_error();
            return false;
        }
        if (written == 0) {
            error = std::make_error_code(std::errc::io_error);
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Creates and fills a temporary file beside the target; returns its path, empty on failure.
std::filesystem::path write_temporary(const std::filesystem::path& target, std::string_view bytes,
                                      std::error_code& error) {
    // Sharing the target's folder matters because rename and link work only within one file
    // system. mkostemp replaces the six X in the buffer.
    const std::string name = (target.parent_path() / (target.filename().string() + ".tmp-XXXXXX")).string();
    std::vector<char> pattern(name.begin(), name.end());
    pattern.push_back('\0');
    // mkostemp opens with O_EXCL, so an existing file of the chosen name is never touched.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        error = last_error();
        return {};
    }
    std::filesystem::path temporary(pattern.data());
    bool ok = write_all(fd, bytes, error);
    // mkostemp creates the file private to its owner; the finished file is readable like any other.
    if (ok && ::fchmod(fd, 0644) != 0) {
        error = last_error();
        ok = false;
    }
    // The data must reach the disk before the caller renames or links, or a power loss could leave
    // the final name on incomplete contents.
    if (ok && ::fsync(fd) != 0) {
        error = last_error();
        ok = false;
    }
    if (::close(fd) != 0 && ok) {
        error = last_error();
        ok = false;
    }
    if (!ok) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return {};
    }
    return temporary;
}

}  // namespace

void sync_parent_folder(const std::filesystem::path& file) {
    // A bare name such as "scan.bin" has an empty parent path, which open would refuse.
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                           std::error_code& error) {
    error.clear();
    const auto temporary = write_temporary(target, bytes, error);
    if (temporary.empty()) return false;
    std::filesystem::rename(temporary, target, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return false;
    }
    sync_parent_folder(target);
    return true;
}

bool copy_file_atomically_no_replace(const std::filesystem::path& source, const std::filesystem::path& target,
                                     std::error_code& error) {
    error.clear();
    std::ifstream in(source, std::ios::binary);
    if (!in) {
        error = std::make_error_code(std::errc::no_such_file_or_directory);
        return false;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = std::make_error_code(std::errc::io_error);
        return false;
    }
    const auto temporary = write_temporary(target, bytes, error);
    if (temporary.empty()) return false;
    // link() refuses an existing target, so a file that appeared meanwhile is never replaced.
    if (::link(temporary.c_str(), target.c_str()) != 0) error = last_error();
    // After a successful link the target is a second name for the same data, so removing the
    // temporary name loses nothing.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (!error) sync_parent_folder(target);
    return !error;
}

}  // namespace zavrin::platform
