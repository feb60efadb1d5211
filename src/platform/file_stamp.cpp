/*
 * Reads a file's identity, size and times with a single stat call, so the fields of a stamp come
 * from one query.
 */
#include "platform/file_stamp.hpp"

#include <sys/stat.h>

namespace zavrin::platform {

namespace {

// Widened before multiplying: 1 s and 500,000,000 ns give 1,500,000,000.
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat status {};
    // stat follows symbolic links, so the stamp changes when a link is pointed at another file.
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(status.st_dev);
    stamp.inode = static_cast<std::uint64_t>(status.st_ino);
    stamp.size = static_cast<std::uint64_t>(status.st_size);
    stamp.modified_ns = nanoseconds(status.st_mtim);
    stamp.changed_ns = nanoseconds(status.st_ctim);
    return stamp;
}

}  // namespace zavrin::platform
