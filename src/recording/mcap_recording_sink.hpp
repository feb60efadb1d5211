#pragma once

#include "mcap/io.hpp"
#include "recording/free_space.hpp"
#include "recording/recording_sink.hpp"

#include <functional>
#include <memory>

namespace zavrin::recording {

inline constexpr std::uint64_t kDefaultFreeSpaceReserve = 8ull * 1024 * 1024;

// Seams for tests: how free space is measured and how the file is created.
struct McapSinkHooks {
    FreeSpaceFunction free_space;  // default: free_space_at
    std::function<std::unique_ptr<mcap::Output>(const std::filesystem::path&, mcap::Status&)> create_output;
};

// Writes one session file. Opens it lazily at the first write, creating it exclusively (a
// taken name gets the next free capture time, or a "-N" suffix), holds an advisory lock on it
// while open, and stops with an operator text when a write fails or would eat into the
// free-space reserve. Not thread-safe: one thread at a time.
class McapRecordingSink : public RecordingSink {
public:
    explicit McapRecordingSink(std::filesystem::path path,
                               std::uint64_t reserve_bytes = kDefaultFreeSpaceReserve,
                               McapSinkHooks hooks = {});
    ~McapRecordingSink() override;

    bool ok() const override;
    bool write_packet(const domain::RawPacket& packet) override;
    bool write_camera_frame(const camera::CameraFrame& frame) override;
    bool write_metadata(const std::string& name, const MetadataEntries& entries) override;
    bool close() override;
    CloseOutcome close_with_records(const ClosingRecords& records) override;
    std::uint64_t dropped() const override;
    std::uint64_t accepted_packets_lost() const override;
    bool out_of_space() const override;
    std::string error_text() const override;
    std::filesystem::path file_path() const override;

private:
    struct State;
    bool ensure_open();
    bool ensure_camera_channels();
    bool room_for(std::uint64_t payload_bytes, std::uint64_t log_time_ns);
    void write_failed(const std::string& detail, bool out_of_room = false);
    CloseOutcome finish_file(const ClosingRecords* records);
    std::unique_ptr<State> state_;
};

}  // namespace zavrin::recording
