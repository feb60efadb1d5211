/*
 * Turns a stdio stream's writes into disk writes on a second thread. The stream's callback fills
 * one buffer; when that is full, the caller waits for the other to be written, swaps the two and
 * wakes the thread. The mutex guards the flags and the in-flight size, while pending_ decides who
 * may touch the in-flight buffer. A failed write is remembered and reported by later hand-overs
 * and by finish.
 */
#include "viewer_cache/lod_page_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zavrin::desktop {

std::unique_ptr<LodPageFile> LodPageFile::create(const std::filesystem::path& path,
                                                 std::size_t buffer_bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    std::unique_ptr<LodPageFile> file;
    try {
        // At least 4096 bytes for each half. If a buffer or the thread cannot be made, no object
        // owns the descriptor yet, so the catch closes it.
        file.reset(new LodPageFile(fd, std::max<std::size_t>(buffer_bytes, 8192)));
    } catch (...) {
        ::close(fd);
        throw;
    }
    const cookie_io_functions_t functions{nullptr, &LodPageFile::write_from_stream, nullptr,
                                          &LodPageFile::close_stream};
    file->stream_ = ::fopencookie(file.get(), "w", functions);
    if (!file->stream_) return nullptr;
    // The stream hands every write straight to write_from_stream, which gathers them itself: a
    // buffer of the stream's own would copy every page once more.
    if (std::setvbuf(file->stream_, nullptr, _IONBF, 0) != 0) return nullptr;
    return file;
}

LodPageFile::LodPageFile(int fd, std::size_t buffer_bytes)
    : fd_(fd), gathering_(buffer_bytes / 2), in_flight_(buffer_bytes - buffer_bytes / 2) {
    thread_ = std::thread([this] { run(); });
}

LodPageFile::~LodPageFile() {
    // This runs close_stream, which needs the writing thread still alive, so stopping comes after
    // it.
    if (stream_) std::fclose(stream_);  // its last buffer goes to the writing thread first
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
}

bool LodPageFile::finish() {
    // Each call stands left of its &&, so an earlier failure skips no later step. To be called
    // once, as it ends without a stream.
    bool ok = std::fflush(stream_) == 0;
    ok = hand_over() && ok;
    ok = wait_written() && ok;
    ok = std::fclose(stream_) == 0 && ok;
    stream_ = nullptr;
    ok = ::fdatasync(fd_) == 0 && ok;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    return ok;
}

ssize_t LodPageFile::write_from_stream(void* cookie, const char* data, std::size_t size) {
    auto& file = *static_cast<LodPageFile*>(cookie);
    const std::size_t total = size;
    // With 4096 bytes of room and 4000 gathered, a write of 200 copies 96, hands over, then copies
    // 104. A buffer filled exactly waits for the next write or a flush by finish or close.
    while (size != 0) {
        if (file.gathered_ == file.gathering_.size() && !file.hand_over()) {
            errno = EIO;
            return -1;
        }
        const std::size_t part = std::min(size, file.gathering_.size() - file.gathered_);
        std::memcpy(file.gathering_.data() + file.gathered_, data, part);
        file.gathered_ += part;
        data += part;
        size -= part;
    }
    return static_cast<ssize_t>(total);
}

int LodPageFile::close_stream(void* cookie) {
    auto& file = *static_cast<LodPageFile*>(cookie);
    const bool handed = file.hand_over();
    return file.wait_written() && handed ? 0 : -1;
}

bool LodPageFile::hand_over() {
    if (gathered_ == 0) return !failed_now();
    // Once the buffer in flight has reached the disk, the writing thread is done with it until
    // the next hand-over: the two buffers change places.
    if (!wait_written()) return false;
    // Needs no lock: with pending_ false the thread leaves in_flight_ alone. Only the vectors'
    // storage is exchanged, no bytes are copied.
    gathering_.swap(in_flight_);
    {
        std::lock_guard lock(mutex_);
        in_flight_size_ = gathered_;
        pending_ = true;
    }
    gathered_ = 0;
    changed_.notify_all();
    return true;
}

bool LodPageFile::failed_now() {
    std::lock_guard lock(mutex_);
    return failed_;
}

bool LodPageFile::wait_written() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !pending_; });
    return !failed_;
}

void LodPageFile::run() {
    for (;;) {
        std::size_t size = 0;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return pending_ || stopping_; });
            // Pending work is tested before stopping_, so a buffer already handed over is still
            // written.
            if (!pending_) return;
            size = in_flight_size_;
        }
        bool ok = true;
        for (std::size_t done = 0; ok && done < size;) {
            // Written without the lock, so the caller can go on gathering. A short write continues
            // from done.
            const ssize_t n = ::write(fd_, in_flight_.data() + done, size - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                ok = false;
            }
        }
        {
            std::lock_guard lock(mutex_);
            // Once set, it stays set, and hand_over passes on no more buffers.
            failed_ = failed_ || !ok;
            pending_ = false;
        }
        changed_.notify_all();
    }
}

}  // namespace zavrin::desktop
