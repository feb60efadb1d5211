#pragma once

// The correction link interface: where RTK corrections for the receiver come from. The
// receiver thread polls `read` and writes each frame whole to the receiver; the user interface
// reads `status`. Sources are shared by pointer between the two.

#include <cstdint>
#include <string>
#include <vector>

namespace zavrin::gnss {

// One CRC-verified RTCM 3 frame: preamble 0xD3, two header bytes, payload, three CRC bytes.
struct RtcmFrame {
    std::uint16_t message_type = 0;  // first 12 payload bits; 0 for a payload under 2 bytes
    std::vector<std::uint8_t> bytes;
};

struct CorrectionStatus {
    bool expects_corrections = false;
    bool connected = false;
    std::string text;  // one sentence about the link; empty when there is nothing to say
    std::uint64_t messages = 0;
    std::uint64_t bytes = 0;
    std::uint64_t corrupt_frames = 0;
    std::uint16_t last_message_type = 0;
    bool base_position_seen = false;
    double last_message_age_s = 0.0;
    bool has_message = false;
    bool age_measurable = false;
    std::string diagnosis;  // why the stream is unusable; empty when usable or not yet judged

    bool operator==(const CorrectionStatus&) const = default;
};

class CorrectionSource {
public:
    virtual ~CorrectionSource() = default;
    // Frames due for the receiver now, oldest first; empty when nothing is due.
    virtual std::vector<RtcmFrame> read() = 0;
    virtual CorrectionStatus status() = 0;

protected:
    CorrectionSource() = default;
    CorrectionSource(const CorrectionSource&) = default;
    CorrectionSource& operator=(const CorrectionSource&) = default;
};

inline constexpr const char* kStandaloneStatusText =
    "Standalone: no base station. The receiver solves on its own, to metre-class absolute accuracy. This is "
    "a "
    "normal mode, not a missing correction link.";

// No corrections at all.
class StandaloneCorrectionSource final : public CorrectionSource {
public:
    std::vector<RtcmFrame> read() override { return {}; }
    CorrectionStatus status() override;
};

// Corrections reach the receiver over a radio or cable of its own, which this application
// never sees.
class DirectLinkCorrectionSource final : public CorrectionSource {
public:
    std::vector<RtcmFrame> read() override { return {}; }
    CorrectionStatus status() override;
};

}  // namespace zavrin::gnss
