#pragma once

#include "domain/raw_packet.hpp"
#include "mcap/io.hpp"
#include "mcap/reader.hpp"
#include "recording/mcap_recording_sink.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>

namespace zavrin::recording::testing {

class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("zavrin-rec-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline domain::RawPacket packet(std::uint32_t i, std::size_t size = 100) {
    domain::RawPacket p;
    p.bytes.resize(size);
    for (std::size_t k = 0; k < size; ++k) p.bytes[k] = std::uint8_t((k % 4 == 0) ? i * 31 + k : i);
    p.host_time_ns = 1'000'000'000ull + i * 1000ull;
    return p;
}

// Collects what a session file holds, through our own reader.
struct SessionContent {
    mcap::Header header;
    mcap::Summary summary;
    std::vector<std::string> topics;
    std::vector<mcap::Message> messages;  // data cleared
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<mcap::Metadata> metadata;
    std::vector<std::string> problems;
};

inline SessionContent read_session_file(const std::filesystem::path& path) {
    SessionContent c;
    mcap::Reader reader;
    const mcap::Status s = reader.open(path);
    if (!s.ok()) {
        c.problems.push_back(s.message);
        return c;
    }
    auto note = [&](const mcap::Status& p) { c.problems.push_back(p.message); };
    c.header = reader.header();
    reader.read_summary(note);
    c.summary = reader.summary();
    reader.read_messages(
        [&](const mcap::MessageView& v) {
            c.topics.push_back(v.channel.topic);
            c.payloads.emplace_back(v.message.data.begin(), v.message.data.end());
            mcap::Message m = v.message;
            m.data = {};
            c.messages.push_back(m);
        },
        note);
    reader.read_metadata([&](const mcap::Metadata& m) { c.metadata.push_back(m); }, note);
    return c;
}

// An output that takes `budget` bytes and then refuses every write, like a full or removed drive.
class FailingOutput : public mcap::Output {
public:
    explicit FailingOutput(std::size_t budget) : budget_(budget) {}
    mcap::Status write(const std::uint8_t*, std::size_t size) override {
        if (size > budget_) return mcap::Status::failure(mcap::StatusCode::WriteFailed, "Input/output error");
        budget_ -= size;
        return mcap::Status::success();
    }
    mcap::Status close() override { return mcap::Status::success(); }

private:
    std::size_t budget_;
};

// A disk that another program fills while a session is written to it. Until `full` is set every
// write reaches the file; from then on the free space reads 0 and the writes of the records named
// in `refused` are refused as a full disk refuses them, with nothing of them in the file, while
// the others still go in (a full disk takes a write that fits in what it already gave the file).
struct FillingDisk {
    bool full = false;
    std::set<mcap::Opcode> refused;
};

class FillingDiskOutput : public mcap::Output {
public:
    FillingDiskOutput(std::unique_ptr<mcap::Output> file, std::shared_ptr<FillingDisk> disk)
        : file_(std::move(file)), disk_(std::move(disk)) {}
    mcap::Status write(const std::uint8_t* data, std::size_t size) override {
        if (disk_->full && size > 0 && disk_->refused.count(mcap::Opcode(data[0])) != 0) {
            return mcap::Status::failure(mcap::StatusCode::WriteFailed, "No space left on device");
        }
        return file_->write(data, size);
    }
    mcap::Status close() override { return file_->close(); }

private:
    std::unique_ptr<mcap::Output> file_;
    std::shared_ptr<FillingDisk> disk_;
};

// A sink's hooks that put its session file on `disk`.
inline McapSinkHooks filling_disk_hooks(std::shared_ptr<FillingDisk> disk) {
    McapSinkHooks hooks;
    hooks.free_space = [disk](const std::filesystem::path&) {
        return std::optional<std::uint64_t>(disk->full ? 0 : 1ull << 40);
    };
    hooks.create_output = [disk](const std::filesystem::path& path,
                                 mcap::Status& status) -> std::unique_ptr<mcap::Output> {
        std::unique_ptr<mcap::Output> file =
            mcap::FileOutput::create(path, mcap::CreateMode::Exclusive, false, status);
        if (!file) return nullptr;
        return std::make_unique<FillingDiskOutput>(std::move(file), disk);
    };
    return hooks;
}

}  // namespace zavrin::recording::testing
