#pragma once

// A session processed without holding it whole: its outline, read in one pass that keeps no
// packet, and its packets handed out in time order by a reader thread that stays a bounded
// distance ahead of the one taking them.

#include "domain/raw_packet.hpp"
#include "replay/session_contents.hpp"
#include "replay/session_reader.hpp"
#include "replay/timeline_markers.hpp"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::replay {

// What a run over the session needs to know of its packets before it takes the first.
struct SessionOutline {
    std::uint64_t packet_count = 0;
    std::uint64_t packet_bytes = 0;        // payload bytes of the packets
    std::uint64_t start_host_time_ns = 0;  // the earliest packet's host time; 0 without packets
    std::uint64_t end_host_time_ns = 0;    // the latest packet's host time; 0 without packets
    SensorTimeSpan sensor_span;            // as sensor_time_span gives it over the sorted packets
};

struct StreamedSession {
    SessionOutline outline;
    // Everything a whole read gives but the packets: the camera frames, the count of camera
    // messages that could not be decoded, and the problem text.
    SessionContents contents;
};

// One pass over the file: the outline and the camera frames, each packet let go as soon as it
// was counted; the progress calls are read_session's. The frames are the one part that grows
// with the session, and the replay bridge thins them to its budget.
StreamedSession read_session_outline(const std::filesystem::path& path, const SessionProgress& progress);

// The packets of a session file in time order, as read_session sorts them, for any recording
// whose packets are out of order by fewer than `reorder_window` places (a recording's are by a
// few at most). A packet that comes later than that, earlier in time than one already handed
// out, is left out and counted. A thread of its own reads ahead of the taker by at most
// `capacity` packets; problems go to the warning sink as "[replay]" lines, as stream_all says
// them.
class SessionStream {
public:
    // What the reader has done so far, for the taker to hold against the session's outline.
    struct Account {
        bool reader_done = false;    // stopped: at the file's end, or before it for `failure`
        std::size_t ready = 0;       // read and not yet taken
        std::uint64_t read = 0;      // packet messages read from the file
        std::uint64_t left_out = 0;  // of those, the ones later than the reorder window allows
        std::string failure;         // why the reader stopped before the file's end; else empty
    };

    // Four of the remap's batches: the reader, one thread decoding one chunk after another, keeps
    // well ahead of the mapping with that.
    static constexpr std::size_t default_capacity = 2048;
    static constexpr std::size_t reorder_window = 2048;

    // Hands every packet message of a file to the callback in file order: stream_all, unless a
    // test stands in for it.
    using FileReader = std::function<void(const std::filesystem::path&, const PacketCallback&)>;

    explicit SessionStream(std::filesystem::path path, std::size_t capacity = default_capacity,
                           FileReader reader = {});
    // Stops the reader where it is and waits for it.
    ~SessionStream();
    SessionStream(const SessionStream&) = delete;
    SessionStream& operator=(const SessionStream&) = delete;

    // Up to `max` of the packets read so far, oldest first; none while the reader is behind.
    std::vector<domain::RawPacket> take(std::size_t max);
    // As take, waiting until a packet is ready or the file has been read to its end.
    std::vector<domain::RawPacket> take_waiting(std::size_t max);
    // Read to the end of the file, and every packet taken.
    bool exhausted() const;
    // The most packets the stream held at once, read ahead and in its reorder window.
    std::size_t peak_held() const;
    Account account() const;

private:
    void read(const std::filesystem::path& path, const FileReader& reader);
    // Reader thread: waits for room, then hands the packet over; false once stopped.
    bool hand_over(domain::RawPacket&& packet, std::size_t reordering, std::uint64_t read,
                   std::uint64_t left_out);
    std::vector<domain::RawPacket> take_locked(std::size_t max);

    const std::size_t capacity_;
    mutable std::mutex lock_;
    std::condition_variable room_;
    std::condition_variable ready_or_done_;
    std::deque<domain::RawPacket> ready_;
    std::size_t peak_held_ = 0;
    std::uint64_t read_ = 0;
    std::uint64_t left_out_ = 0;
    std::string failure_;
    bool done_ = false;
    bool stop_ = false;
    std::thread reader_;
};

// Why a streamed run cannot go on as the session's outline said, from what its stream's reader
// has done: the reader stopped before the file's end, or the file holds other packets than were
// counted when the session was opened (it changed since). Empty while the stream may still give
// what the outline counted.
std::string stream_shortfall(const SessionStream::Account& account, std::uint64_t outline_packets);

}  // namespace zavrin::replay
