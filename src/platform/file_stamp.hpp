#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace zavrin::platform {

// What the file system records of one file: which file it is, its size, when its bytes were last
// written and when the file last changed at all. The change time moves with every write and
// truncation but also with a change of mode, owner or times that leaves the bytes alone (backup
// and indexing tools set access times back), so it says the file was touched, not that its bytes
// changed.
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;

    // The same file with the same size, last written at the same time: what a write, a truncation
    // or a replacement under the name moves, and a change of mode, owner or access time does not.
    bool same_contents_as(const FileStamp& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified_ns == other.modified_ns;
    }
};

// The stamp of the file path names (links followed); empty when it cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace zavrin::platform
