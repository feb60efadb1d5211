#pragma once

// Byte sources and sinks behind the reader and the writer: files (positioned reads, direct
// writes) and memory (tests, fuzzing).

#include "mcap/records.hpp"
#include "mcap/status.hpp"

#include <filesystem>
#include <memory>

namespace zavrin::mcap {

class Input {
public:
    virtual ~Input() = default;
    virtual std::uint64_t size() const = 0;
    // Reads exactly `size` bytes at `offset` into `out`; false when they are not all there.
    virtual bool read(std::uint64_t offset, std::size_t size, std::uint8_t* out) = 0;
};

class FileInput : public Input {
public:
    static std::unique_ptr<FileInput> open(const std::filesystem::path& path, Status& status);
    ~FileInput() override;
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, std::size_t size, std::uint8_t* out) override;

private:
    FileInput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    int fd_;
    std::uint64_t size_;
};

class MemoryInput : public Input {
public:
    explicit MemoryInput(ByteVector bytes) : bytes_(std::move(bytes)) {}
    std::uint64_t size() const override { return bytes_.size(); }
    bool read(std::uint64_t offset, std::size_t size, std::uint8_t* out) override;

private:
    ByteVector bytes_;
};

// Where the writer's bytes go. Every record (or whole chunk with its indexes) arrives in one
// `write` call; a failed call leaves the output as it was before it, so the writer's offsets
// stay true and a later write may succeed.
class Output {
public:
    virtual ~Output() = default;
    virtual Status write(const std::uint8_t* data, std::size_t size) = 0;
    // Makes the bytes durable and releases the output.
    virtual Status close() = 0;
};

enum class CreateMode {
    Exclusive,  // fail with FileExists when the path exists
    Truncate,
};

class FileOutput : public Output {
public:
    // `lock` takes an advisory exclusive lock (flock) on the file for as long as it is open,
    // so other tools can tell that a recorder is still writing it.
    static std::unique_ptr<FileOutput> create(const std::filesystem::path& path, CreateMode mode, bool lock,
                                              Status& status);
    ~FileOutput() override;
    Status write(const std::uint8_t* data, std::size_t size) override;
    Status close() override;

    // Written bytes are sent to the disk in windows of this size while the file grows, and at
    // most two windows are left in the page cache: the sync at close, which waits for all that
    // was never written out, then takes a fraction of a second however long the file grew.
    static constexpr std::uint64_t kWriteBehindWindowBytes = 8ULL << 20;

private:
    FileOutput(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    void write_behind();
    int fd_;
    std::filesystem::path path_;
    std::uint64_t committed_ = 0;
    std::uint64_t sent_to_disk_ = 0;  // the end of the last window whose write-out was started
    bool torn_ = false;               // a refused write's part could not be taken back
};

// Collects the bytes in a buffer that outlives the output (the writer drops its output when it
// closes).
class MemoryOutput : public Output {
public:
    MemoryOutput() : bytes_(std::make_shared<ByteVector>()) {}
    Status write(const std::uint8_t* data, std::size_t size) override;
    Status close() override { return Status::success(); }
    std::shared_ptr<ByteVector> bytes() const { return bytes_; }

private:
    std::shared_ptr<ByteVector> bytes_;
};

}  // namespace zavrin::mcap
