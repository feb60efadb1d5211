#pragma once

#include "domain/raw_packet.hpp"

#include <cstdint>
#include <optional>

namespace zavrin::domain {

// A packet source: the LiDAR driver, the synthetic fixture or the GNSS receiver. The capture
// controller owns the current capture source through this interface, and the capture pump is
// the one consumer of every source's packets.
class Source {
public:
    // Deleting a source through this interface leaves no thread of it running.
    virtual ~Source() = default;

    // Begins producing packets; does nothing on a running source.
    virtual void start() = 0;
    // Stops producing packets; returns when the source is quiet.
    virtual void stop() = 0;
    // True between start and stop (for a driver, until a failure ends its thread).
    virtual bool running() const = 0;
    // The source is ready to be recorded; a capture is refused while this is false.
    virtual bool connected() const = 0;
    // True only for the synthetic source.
    virtual bool is_synthetic() const = 0;

    // The oldest packet waiting, or none when nothing waits. Called from one thread only.
    virtual std::optional<RawPacket> take_packet() = 0;
    // Packets lost because they were not taken in time (a full ring); only grows. Readable
    // from any thread.
    virtual std::uint64_t dropped_packets() const = 0;
    // Packets received and not yet taken, as of now; called from the thread that takes them. A
    // source that makes its packets when asked holds none.
    virtual std::uint64_t waiting_packets() const { return 0; }

protected:
    Source() = default;
    Source(const Source&) = default;
    Source& operator=(const Source&) = default;
};

}  // namespace zavrin::domain
