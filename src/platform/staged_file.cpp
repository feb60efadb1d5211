/*
 * Builds a file under a dotted temporary name and renames it onto the destination once its bytes
 * have reached the disk. Appended bytes collect in memory until flush() hands them to write_all();
 * write_at() flushes first and then patches by offset. The descriptor, the temporary path and the
 * good flag carry the state: open() sets them, commit() and discard() clear them. After a failed
 * write the flag stays false, so append(), flush() and commit() fail until the next open().
 */
#include "platform/staged_file.hpp"

#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace zavrin::platform {

namespace {

// 4 << 20 is 4,194,304 bytes, the most that append() lets collect before it writes.
constexpr std::size_t kBufferBytes = std::size_t{4} << 20;
constexpr int kNameAttempts = 16;

std::string random_suffix() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string text;
    for (int i = 0; i < 12; ++i) text.push_back(digits[source() & 0x0F]);
    return text;
}

}  // namespace

StagedFile::~StagedFile() {
    discard();
}

bool StagedFile::open(const std::filesystem::path& destination) {
    discard();
    destination_ = destination;
    // The temporary file shares the destination's folder because rename() cannot cross file
    // systems; a bare name such as "out.bin" uses ".".
    const std::filesystem::path folder =
        destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
    const std::string name = destination.filename().string();
    if (name.empty()) return false;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::filesystem::path candidate = folder / ("." + name + "." + random_suffix() + ".tmp");
        // Exclusive creation: an existing file of that name is never touched.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            temporary_ = std::move(candidate);
            buffer_.clear();
            buffer_.reserve(kBufferBytes);
            good_ = true;
            return true;
        }
        // Only a taken name is worth another suffix; a missing folder would fail the same way each
        // time.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool StagedFile::write_all(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd_, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool StagedFile::append(const void* data, std::size_t size) {
    if (!good_) return false;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // With 4,194,000 bytes held, 500 more would pass the limit, so the buffer is written first and
    // the 500 start a new one. A block of 4 MiB or more then bypasses the buffer, still in order.
    if (buffer_.size() + size > kBufferBytes) {
        if (!flush()) return false;
        if (size >= kBufferBytes) {
            good_ = write_all(bytes, size);
            return good_;
        }
    }
    buffer_.insert(buffer_.end(), bytes, bytes + size);
    return true;
}

bool StagedFile::append(std::span<const std::uint8_t> bytes) {
    return append(bytes.data(), bytes.size());
}

bool StagedFile::flush() {
    if (!good_) return false;
    if (!buffer_.empty()) {
        good_ = write_all(buffer_.data(), buffer_.size());
        buffer_.clear();
    }
    return good_;
}

void StagedFile::start_writeback() {
    if (fd_ < 0 || !flush()) return;
    ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool StagedFile::write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // Bytes left in the buffer would be written later, over a patch made in their range.
    if (!flush()) return false;
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_, data, size, static_cast<off_t>(offset));
        if (written < 0) {
            if (errno == EINTR) continue;
            good_ = false;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += static_cast<std::uint64_t>(written);
    }
    return true;
}

bool StagedFile::commit() {
    if (fd_ < 0) return false;
    // The data reaches the disk before the new name points at it, and the folder after, so a
    // crash leaves either the old file or the whole new one.
    bool ok = flush() && ::fsync(fd_) == 0;
    // close() can report a late write error, so its result counts too.
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    if (ok && std::rename(temporary_.c_str(), destination_.c_str()) == 0) {
        // With the path cleared, the destructor's discard() finds nothing to unlink.
        temporary_.clear();
        good_ = false;
        sync_parent_folder(destination_);
        return true;
    }
    discard();
    return false;
}

void StagedFile::discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
        temporary_.clear();
    }
    buffer_.clear();
    good_ = false;
}

}  // namespace zavrin::platform
