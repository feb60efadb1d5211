#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zavrin::platform {

// What the file system records of one file: which file it is, its size, when its bytes were last
// written and when the file last changed at all. The change time moves with every write,
// truncation or restored modification time and cannot be set back, so a file whose stamp is the
// same at two moments was neither written to nor replaced in between.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file path names (links followed); empty when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace zavrin::platform
