#pragma once

// Separates UBX frames from NMEA sentences arriving interleaved on one serial stream.

#include "ublox_f9p/ubx_protocol.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zavrin::ublox_f9p {

// What one feed produced: checksum-valid UBX messages and NMEA sentences (from "$" up to, not
// including, the line end; the checksum part stays in the text).
struct FramedMessages {
    std::vector<UbxMessage> ubx;
    std::vector<std::string> nmea;
};

class UbxFramer {
public:
    // Appends the bytes and extracts every complete message into `out`. Unconsumed bytes never
    // exceed kMaxBuffered between calls.
    void feed(std::span<const std::uint8_t> bytes, FramedMessages& out);
    // The stream ended: a sentence still waiting for its line end is handed out when it is
    // complete up to its checksum; any other leftover bytes count as discarded. Empties the buffer.
    void finish(FramedMessages& out);
    void reset();

    std::uint64_t discarded_bytes() const { return discarded_bytes_; }
    std::uint64_t bad_checksums() const { return bad_checksums_; }

    static constexpr std::size_t kMaxBuffered = 8192;
    // The longest sentence taken. It only bounds the search for a line end: receivers send
    // proprietary sentences far beyond NMEA's 82 characters (a satellite status lists every
    // satellite in view).
    static constexpr std::size_t kNmeaWindow = 4096;

private:
    enum class Step { Continue, Wait };
    std::size_t find_sync(std::size_t from) const;
    Step take_ubx(std::size_t start, std::size_t& resume, FramedMessages& out);
    Step take_nmea(std::size_t start, std::size_t& resume, FramedMessages& out);

    std::vector<std::uint8_t> buffer_;
    std::uint64_t discarded_bytes_ = 0;
    std::uint64_t bad_checksums_ = 0;
};

}  // namespace zavrin::ublox_f9p
