#pragma once

#include "recording/recording_sink.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace zavrin::recording {

struct MetadataRecord {
    std::string name;
    MetadataEntries entries;
};

// What one queued packet costs beyond its bytes: its record in the queue and the heap block that
// holds its bytes. Counting it keeps the bound true of memory also for the small IMU packets.
inline constexpr std::uint64_t kQueuedPacketOverheadBytes = 64;

// The memory a queued packet is counted at.
inline std::uint64_t queued_packet_size(const domain::RawPacket& packet) {
    return packet.bytes.size() + kQueuedPacketOverheadBytes;
}

// Puts a writer thread in front of another sink so that the producer never waits for the disk.
// Writes are copied into bounded queues (packets and camera frames by the memory they take;
// metadata records unbounded) and passed on by the writer thread: every metadata record first,
// then packets, camera frames only when no packet waits. Failures of the inner sink are
// mirrored after each packet, frame and the close.
//
// The packet bound is memory, not a count: what the queue must cover is a span of time in which
// the disk or the writer is held up, and the device's packets differ in size by thirty times.
class ThreadedRecordingSink : public RecordingSink {
public:
    // `max_packet_bytes` bounds the queued packets as `queued_packet_size` counts them.
    ThreadedRecordingSink(std::unique_ptr<RecordingSink> inner, std::uint64_t max_packet_bytes,
                          std::uint64_t max_frame_bytes);
    ~ThreadedRecordingSink() override;
    ThreadedRecordingSink(const ThreadedRecordingSink&) = delete;
    ThreadedRecordingSink& operator=(const ThreadedRecordingSink&) = delete;

    bool ok() const override;
    bool write_packet(const domain::RawPacket& packet) override;
    bool write_camera_frame(const camera::CameraFrame& frame) override;
    bool write_metadata(const std::string& name, const MetadataEntries& entries) override;
    bool close() override;
    // The records' entries are made on the writer thread, once every queued item is written.
    CloseOutcome close_with_records(const ClosingRecords& records) override;
    std::uint64_t dropped() const override;
    std::uint64_t accepted_packets_lost() const override;
    PendingPackets pending_packets() const override;
    double oldest_pending_seconds() const override;
    bool out_of_space() const override;
    std::string error_text() const override;
    std::filesystem::path file_path() const override;

    std::uint64_t refused_frames() const;
    // The memory the packets waiting for the writer are counted at now.
    std::uint64_t queued_packet_bytes() const;

private:
    struct QueuedPacket {
        domain::RawPacket packet;
        std::int64_t queued_ns = 0;  // steady clock
    };

    void writer_loop();
    void mirror_inner_locked();
    bool queues_empty_locked() const;
    void stop_and_join(std::optional<ClosingRecords> records = std::nullopt);

    std::unique_ptr<RecordingSink> inner_;
    const std::uint64_t max_packet_bytes_;
    const std::uint64_t max_frame_bytes_;
    const bool inner_ok_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QueuedPacket> packet_queue_;
    std::deque<camera::CameraFrame> frame_queue_;
    std::deque<MetadataRecord> metadata_queue_;
    std::uint64_t queued_packet_bytes_ = 0;
    std::uint64_t queued_frame_bytes_ = 0;
    std::uint64_t packets_refused_ = 0;
    std::uint64_t frames_refused_ = 0;
    std::uint64_t inner_dropped_ = 0;
    std::uint64_t accepted_packets_lost_ = 0;  // queued, then not written by the inner sink
    std::uint64_t inner_accepted_lost_ = 0;    // written, then given up by it (mirrored)
    // Accepted and not yet written or given up, the packet in the writer's hands among them;
    // when that one was queued.
    PendingPackets pending_;
    std::optional<std::int64_t> writing_queued_ns_;
    bool inner_out_of_space_ = false;
    std::string last_error_;
    std::filesystem::path inner_path_;
    bool writer_failed_ = false;  // an exception reached the writer thread
    bool closing_ = false;
    std::optional<ClosingRecords> closing_records_;  // given by the close that began closing
    bool close_ok_ = false;
    bool closing_records_written_ = false;
    std::thread writer_;
};

}  // namespace zavrin::recording
