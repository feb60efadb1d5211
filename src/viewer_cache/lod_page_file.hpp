#pragma once

// The pages file of a cache build, written through a stream whose full buffers go to the disk on
// a thread of their own. Copying the pages into the page cache took a seventh of the thread that
// places every point, the one part of the build that is not shared out; now that thread only
// gathers them into the buffer the writing thread takes next.

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace zavrin::desktop {

class LodPageFile {
public:
    // Creates or truncates `path`. `buffer_bytes` is all the memory the two buffers take: half
    // gathers the stream's writes, half is on its way to the disk. Null when the file cannot be
    // opened.
    static std::unique_ptr<LodPageFile> create(const std::filesystem::path& path, std::size_t buffer_bytes);
    ~LodPageFile();  // closes without syncing when finish() was not called
    LodPageFile(const LodPageFile&) = delete;
    LodPageFile& operator=(const LodPageFile&) = delete;

    // Buffered like any stream; a write fails once an earlier one reached the disk short.
    std::FILE* stream() const { return stream_; }
    int descriptor() const { return fd_; }
    // Writes what is buffered, waits for it, syncs the data and closes: false when any write,
    // the sync or the close failed.
    bool finish();

private:
    LodPageFile(int fd, std::size_t buffer_bytes);
    static ssize_t write_from_stream(void* cookie, const char* data, std::size_t size);
    static int close_stream(void* cookie);
    // Sends the gathered bytes to the writing thread; false when an earlier write failed.
    bool hand_over();
    bool failed_now();
    // Waits until the buffer in flight has reached the disk; false when a write failed.
    bool wait_written();
    void run();

    int fd_ = -1;
    std::FILE* stream_ = nullptr;
    std::vector<char> gathering_;  // only the stream's caller touches it
    std::size_t gathered_ = 0;
    std::vector<char> in_flight_;
    std::size_t in_flight_size_ = 0;
    bool pending_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::thread thread_;
};

}  // namespace zavrin::desktop
