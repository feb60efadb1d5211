#pragma once

#include "camera/camera_frame.hpp"
#include "domain/raw_packet.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::recording {

using MetadataEntries = std::vector<std::pair<std::string, std::string>>;

// Packets a sink has accepted that its file does not hold yet.
struct PendingPackets {
    std::uint64_t packets = 0;
    std::uint64_t bytes = 0;  // of the packets themselves
    std::uint64_t point_returns = 0;

    bool operator==(const PendingPackets&) const = default;
};

// A record a recording ends with, telling what the file lacks or where it holds nothing. Its
// entries are made at the close, once everything the sink accepted has been written or given up,
// from the count of what it dropped: made any earlier, they would miss what the disk refused last.
struct ClosingRecord {
    std::string name;
    std::function<MetadataEntries(std::uint64_t dropped)> entries;
};

// Written in their order, all from the room kept for the file's end.
using ClosingRecords = std::vector<ClosingRecord>;

struct CloseOutcome {
    bool closed = false;           // what `close` returns
    bool records_written = false;  // every closing record is in the file
};

// The recorder as the rest of the system sees it: accepts packets, camera frames and named
// metadata records, counts what it could not take, and is closed at the end.
class RecordingSink {
public:
    virtual ~RecordingSink() = default;
    virtual bool ok() const = 0;
    virtual bool write_packet(const domain::RawPacket& packet) = 0;
    virtual bool write_camera_frame(const camera::CameraFrame& frame);
    virtual bool write_metadata(const std::string& name, const MetadataEntries& entries);
    // True when the file is finished whole (or none was made, as for a recording without data):
    // what it holds reads back, and `dropped` counts what it lacks.
    virtual bool close() = 0;
    // The same, with `records` written last before the file is finished. A file the close leaves
    // behind does not hold those the disk had no room for.
    virtual CloseOutcome close_with_records(const ClosingRecords& records);
    virtual std::uint64_t dropped() const = 0;
    // Of those `dropped`, the packets that `write_packet` had accepted: a sink that writes on a
    // thread of its own learns only afterwards that the volume filled, so what it accepted is not
    // all the file holds.
    virtual std::uint64_t accepted_packets_lost() const;
    // What `write_packet` accepted that has not reached the file yet: a sink that writes on a
    // thread of its own holds it while the disk is slow. Nothing for a sink that writes as it
    // accepts.
    virtual PendingPackets pending_packets() const;
    // How long the oldest of those has waited for the disk, in seconds; 0 when nothing waits.
    virtual double oldest_pending_seconds() const;
    virtual bool out_of_space() const;
    virtual std::string error_text() const;
    // Where the session file is (or will be) written; empty for sinks without a file. It can
    // differ from the requested path when that name was already taken.
    virtual std::filesystem::path file_path() const;
};

}  // namespace zavrin::recording
