#pragma once

// Fakes of a capture's source, driver view, recorder and surroundings, shared by the capture
// tests.

#include "capture/capture_session.hpp"
#include "capture/capture_sources.hpp"

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::capture::testing {

inline domain::RawPacket numbered_packet(std::uint64_t number, std::size_t size = 40) {
    return domain::RawPacket{std::vector<std::uint8_t>(size, static_cast<std::uint8_t>(number)),
                             1'000 + number};
}

// Everything the fakes did, in order, so tests can check what happened before what.
struct Journal {
    std::vector<std::string> lines;
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// A source (and LiDAR driver view) whose packets, connection and driver state the test sets.
class FakeSource final : public domain::Source, public LiveDriverView {
public:
    FakeSource(Journal* journal, std::string name, bool synthetic)
        : journal_(journal), name_(std::move(name)), synthetic_(synthetic) {
        if (journal_) journal_->add(name_ + " made");
    }
    ~FakeSource() override {
        if (journal_) journal_->add(name_ + " gone");
    }

    void start() override {
        running_ = true;
        ++starts;
    }
    void stop() override {
        running_ = false;
        if (journal_) journal_->add(name_ + " stopped");
    }
    bool running() const override { return running_; }
    bool connected() const override { return is_connected; }
    bool is_synthetic() const override { return synthetic_; }
    std::optional<domain::RawPacket> take_packet() override {
        if (synthetic_) return numbered_packet(next_++);
        if (waiting.empty()) return std::nullopt;
        auto packet = std::move(waiting.front());
        waiting.pop_front();
        return packet;
    }
    std::uint64_t dropped_packets() const override { return ring_drops; }
    std::uint64_t waiting_packets() const override { return tells_waiting ? waiting.size() : 0; }

    std::uint8_t phase() const override { return driver_phase; }
    std::uint32_t discovery_retries() const override { return retries; }
    livox_avia::DeviceEndpoint device_endpoint() const override { return endpoint; }
    std::string broadcast_code() const override { return code; }
    std::string scan_pattern_status() const override { return pattern_status; }
    bool scan_pattern_applied() const override { return pattern_applied; }
    std::string device_warnings() const override { return warnings; }
    livox_avia::StreamSilence stream_silence() const override { return silence; }
    std::uint64_t points_back_ns() const override { return back_ns; }
    std::uint64_t ring_dropped() const override { return ring_drops; }
    std::string last_error() const override { return failure; }
    livox_avia::DataReach data_reach() const override { return reach; }

    void add(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) waiting.push_back(numbered_packet(next_++));
    }

    std::deque<domain::RawPacket> waiting;
    // Whether the packets that wait count as held in a ring, as a driver's do.
    bool tells_waiting = false;
    bool is_connected = true;
    std::uint64_t ring_drops = 0;
    std::uint8_t driver_phase = 0;
    std::uint32_t retries = 0;
    livox_avia::DeviceEndpoint endpoint;
    std::string code;
    std::string pattern_status;
    bool pattern_applied = true;
    std::string warnings;
    livox_avia::StreamSilence silence;
    std::uint64_t back_ns = 0;  // when the point stream flowed again
    std::string failure;
    livox_avia::DataReach reach = livox_avia::DataReach::Arrived;
    int starts = 0;

private:
    Journal* journal_;
    std::string name_;
    bool synthetic_;
    bool running_ = false;
    std::uint64_t next_ = 0;
};

// A recorder that keeps what it accepts and reports what the test tells it.
class FakeRecorder final : public recording::RecordingSink {
public:
    explicit FakeRecorder(Journal* journal = nullptr, std::string name = "recorder")
        : journal_(journal), name_(std::move(name)) {}
    ~FakeRecorder() override {
        if (journal_) journal_->add(name_ + " gone");
    }
    bool ok() const override { return is_ok; }
    bool write_packet(const domain::RawPacket& packet) override {
        ++offered;
        if (!accepts) return false;
        packets.push_back(packet);
        return true;
    }
    bool write_camera_frame(const camera::CameraFrame& frame) override {
        if (!accepts) return false;
        camera_frames.push_back(frame.frame_sequence);
        return true;
    }
    bool write_metadata(const std::string& name, const recording::MetadataEntries& entries) override {
        metadata.emplace_back(name, entries);
        return accepts && metadata_fits;
    }
    bool close() override {
        ++closes;
        if (journal_) journal_->add(name_ + " closed");
        return close_ok;
    }
    std::uint64_t dropped() const override { return dropped_count; }
    bool out_of_space() const override { return full; }
    std::string error_text() const override { return error; }

    bool is_ok = true;
    bool accepts = true;
    bool close_ok = true;
    bool metadata_fits = true;  // false: the disk has no room for a record
    bool full = false;
    std::uint64_t dropped_count = 0;
    std::string error;
    std::uint64_t offered = 0;
    int closes = 0;
    std::vector<domain::RawPacket> packets;
    std::vector<std::uint64_t> camera_frames;  // their sequence numbers
    std::vector<std::pair<std::string, recording::MetadataEntries>> metadata;

private:
    Journal* journal_;
    std::string name_;
};

// Makes fake sources and recorders, numbering them, and keeps views of the newest.
class FakeFactory final : public CaptureSourceFactory {
public:
    BuiltSource make_source(SourceKind kind, const livox_avia::DeviceSettings&,
                            const livox_avia::DeviceEndpoint& last_device) override {
        const std::string name = "source" + std::to_string(++sources_made);
        auto source = std::make_unique<FakeSource>(&journal, name, kind == SourceKind::Synthetic);
        source->is_connected = kind == SourceKind::Synthetic || live_connected;
        if (kind == SourceKind::Live) source->driver_phase = new_live_phase;
        last_device_given = last_device;
        newest_source = source.get();
        BuiltSource built;
        if (kind == SourceKind::Live) built.live = source.get();
        built.source = std::move(source);
        return built;
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(const std::filesystem::path& path) override {
        auto recorder =
            std::make_unique<FakeRecorder>(&journal, "recorder" + std::to_string(++recorders_made));
        recorder->is_ok = recorders_ok;
        recorder_paths.push_back(path);
        newest_recorder = recorder.get();
        return recorder;
    }
    std::optional<std::uint64_t> free_space(const std::filesystem::path&) const override {
        return free_bytes;
    }

    Journal journal;
    bool live_connected = false;
    // The phase a new LiDAR driver starts in (a real one is already looking for its device).
    std::uint8_t new_live_phase = 0;
    bool recorders_ok = true;
    // The room on the capture folder's volume; empty: it cannot be read.
    std::optional<std::uint64_t> free_bytes = std::uint64_t{1} << 40;
    int sources_made = 0;
    int recorders_made = 0;
    FakeSource* newest_source = nullptr;
    FakeRecorder* newest_recorder = nullptr;
    livox_avia::DeviceEndpoint last_device_given;
    std::vector<std::filesystem::path> recorder_paths;
};

// Collects what a capture tells the operator.
class RecordedEvents final : public CaptureEvents {
public:
    void note_at(EventLevel level, const std::string& text, std::string_view topic) override {
        notes.push_back(text);
        told.push_back({level, std::string(topic), text});
    }
    void recording_started(const std::filesystem::path& path) override { started.push_back(path); }
    void recording_stopped(const std::filesystem::path& path, bool saved) override {
        stopped.emplace_back(path, saved);
    }
    bool noted(const std::string& text) const {
        for (const auto& n : notes)
            if (n == text) return true;
        return false;
    }

    // Each event with the level and the topic it was noted at; kept apart from `notes`, which
    // cases empty as they go.
    struct Told {
        EventLevel level;
        std::string topic;
        std::string text;
    };
    std::vector<std::string> notes;
    std::vector<Told> told;
    std::vector<std::filesystem::path> started;
    std::vector<std::pair<std::filesystem::path, bool>> stopped;
};

}  // namespace zavrin::capture::testing
