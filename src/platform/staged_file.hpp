#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace zavrin::platform {

// A deliverable under construction: the bytes go to a new temporary file beside the
// destination, and only a successful commit() moves it into place. A crash or a failed write
// therefore never leaves a half-written file under the destination's name, and a staged file
// that is dropped without commit removes its temporary file.
class StagedFile {
public:
    StagedFile() = default;
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    // Creates the temporary file exclusively in the destination's folder.
    bool open(const std::filesystem::path& destination);

    // Appends through a large buffer; false once any write failed.
    bool append(std::span<const std::uint8_t> bytes);
    bool append(const void* data, std::size_t size);
    // Overwrites bytes already written (after flushing the buffer).
    bool write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes);
    bool flush();
    // Starts writing what the file holds so far to the disk without waiting for it, so that
    // commit() finds less left to write; also counts bytes other handles wrote to the temporary
    // file. A hint only: the file stays as it is and a failure shows at commit().
    void start_writeback();

    // Syncs the temporary file to disk, closes it, renames it onto the destination (replacing an
    // older file) and syncs the folder.
    bool commit();
    // Closes and removes the temporary file; called by the destructor when not committed.
    void discard();

    // The temporary file, for writers that must open it by name themselves.
    const std::filesystem::path& temporary_path() const { return temporary_; }
    bool good() const { return good_; }

private:
    bool write_all(const std::uint8_t* data, std::size_t size);

    std::filesystem::path destination_;
    std::filesystem::path temporary_;
    std::vector<std::uint8_t> buffer_;
    int fd_ = -1;
    bool good_ = false;
};

}  // namespace zavrin::platform
