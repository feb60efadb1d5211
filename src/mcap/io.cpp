#include "mcap/io.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace zavrin::mcap {

namespace {
std::string errno_text(int error) {
    return std::strerror(error);
}
}  // namespace

std::unique_ptr<FileInput> FileInput::open(const std::filesystem::path& path, Status& status) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        status = Status::failure(StatusCode::OpenFailed,
                                 "could not open " + path.string() + ": " + errno_text(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = errno;
        ::close(fd);
        status = Status::failure(StatusCode::OpenFailed,
                                 "could not open " + path.string() + ": " +
                                     (error != 0 ? errno_text(error) : "not a regular file"));
        return nullptr;
    }
    status = Status::success();
    return std::unique_ptr<FileInput>(new FileInput(fd, std::uint64_t(st.st_size)));
}

FileInput::~FileInput() {
    ::close(fd_);
}

bool FileInput::read(std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    if (offset > size_ || size > size_ - offset) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(fd_, out + done, size - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += std::size_t(n);
    }
    return true;
}

bool MemoryInput::read(std::uint64_t offset, std::size_t size, std::uint8_t* out) {
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
    return true;
}

namespace {
constexpr const char* kTornText = "the file ends in a part of a record that could not be taken back";
}  // namespace

std::unique_ptr<FileOutput> FileOutput::create(const std::filesystem::path& path, CreateMode mode, bool lock,
                                               Status& status) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
    flags |= mode == CreateMode::Exclusive ? O_EXCL : O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        const int error = errno;
        status = Status::failure(error == EEXIST ? StatusCode::FileExists : StatusCode::OpenFailed,
                                 errno_text(error));
        return nullptr;
    }
    if (lock && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        status = Status::failure(StatusCode::OpenFailed, "could not lock the file: " + errno_text(error));
        return nullptr;
    }
    status = Status::success();
    return std::unique_ptr<FileOutput>(new FileOutput(fd, path));
}

FileOutput::~FileOutput() {
    if (fd_ >= 0) ::close(fd_);
}

Status FileOutput::write(const std::uint8_t* data, std::size_t size) {
    if (fd_ < 0) return Status::failure(StatusCode::NotOpen, "the file is closed");
    if (torn_) return Status::failure(StatusCode::WriteFailed, kTornText);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : ENOSPC;
            // Take back the part that did reach the file, so the file ends on a whole record. A
            // file that cannot be taken back holds a torn record where the writer's offsets say
            // the next one starts: nothing written after it would be found, so nothing is.
            if (done > 0 && (::ftruncate(fd_, off_t(committed_)) != 0 ||
                             ::lseek(fd_, off_t(committed_), SEEK_SET) != off_t(committed_))) {
                torn_ = true;
            }
            return Status::failure(StatusCode::WriteFailed, errno_text(error));
        }
        done += std::size_t(n);
    }
    committed_ += size;
    write_behind();
    return Status::success();
}

// Advisory: a file system without it keeps its pages until the sync at close, which reports any
// failure of the write-out.
void FileOutput::write_behind() {
    constexpr auto window = static_cast<off64_t>(kWriteBehindWindowBytes);
    while (committed_ - sent_to_disk_ >= kWriteBehindWindowBytes) {
        const auto start = static_cast<off64_t>(sent_to_disk_);
        // The window before the one just started has had a window's worth of writing to reach
        // the disk; waiting for it here bounds what is left when the disk is slower than the file.
        if (start >= window) {
            ::sync_file_range(
                fd_, start - window, window,
                SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        }
        ::sync_file_range(fd_, start, window, SYNC_FILE_RANGE_WRITE);
        sent_to_disk_ += kWriteBehindWindowBytes;
    }
}

Status FileOutput::close() {
    if (fd_ < 0) return Status::success();
    Status status;
    if (::fdatasync(fd_) != 0 && errno != EINVAL) {
        status = Status::failure(StatusCode::WriteFailed, errno_text(errno));
    }
    if (::close(fd_) != 0 && status.ok())
        status = Status::failure(StatusCode::WriteFailed, errno_text(errno));
    fd_ = -1;
    return status;
}

Status MemoryOutput::write(const std::uint8_t* data, std::size_t size) {
    bytes_->insert(bytes_->end(), data, data + size);
    return Status::success();
}

}  // namespace zavrin::mcap
