#pragma once

// A disk that takes nothing until the test lets it go, as a slow card or a busy computer holds up
// the recorder's writer: the recorder a capture makes, with its session file behind it.

#include "capture/capture_sources.hpp"
#include "mcap/io.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

namespace zavrin::capture::testing {

class HeldDisk {
public:
    // Called by the writer for every write: waits until the disk is let go.
    void wait_until_let_go() {
        std::unique_lock lock(mutex_);
        held_ = !let_go_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return let_go_; });
        held_ = false;
    }
    // The writer waits inside a write.
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    bool writer_held_within(std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return held_; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        let_go_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool let_go_ = false;
};

// Lets the disk go as it leaves scope, so that a test whose check fails while the disk is held
// does not leave the recorder's close waiting for it: made after what writes through the disk,
// it goes first.
class LetGoAtExit {
public:
    explicit LetGoAtExit(std::shared_ptr<HeldDisk> disk) : disk_(std::move(disk)) {}
    ~LetGoAtExit() { disk_->let_go(); }
    LetGoAtExit(const LetGoAtExit&) = delete;
    LetGoAtExit& operator=(const LetGoAtExit&) = delete;

private:
    std::shared_ptr<HeldDisk> disk_;
};

class HeldOutput final : public mcap::Output {
public:
    HeldOutput(std::unique_ptr<mcap::Output> file, std::shared_ptr<HeldDisk> disk)
        : file_(std::move(file)), disk_(std::move(disk)) {}
    mcap::Status write(const std::uint8_t* data, std::size_t size) override {
        disk_->wait_until_let_go();
        return file_->write(data, size);
    }
    mcap::Status close() override { return file_->close(); }

private:
    std::unique_ptr<mcap::Output> file_;
    std::shared_ptr<HeldDisk> disk_;
};

// The program's recorders' hooks, with every session file written through `disk`.
inline recording::McapSinkHooks held_disk_hooks(std::shared_ptr<HeldDisk> disk) {
    recording::McapSinkHooks hooks;
    hooks.create_output = [disk](const std::filesystem::path& file_path,
                                 mcap::Status& status) -> std::unique_ptr<mcap::Output> {
        auto file = mcap::FileOutput::create(file_path, mcap::CreateMode::Exclusive, true, status);
        if (!file) return nullptr;
        return std::make_unique<HeldOutput>(std::move(file), disk);
    };
    return hooks;
}

// The program's recorder for `path`, writing through `disk`.
inline std::unique_ptr<recording::RecordingSink> recorder_on_held_disk(const std::filesystem::path& path,
                                                                       std::shared_ptr<HeldDisk> disk) {
    StandardSourceFactory factory({}, held_disk_hooks(std::move(disk)));
    return factory.make_recorder(path);
}

}  // namespace zavrin::capture::testing
