#pragma once

// Corrections from a base station (or its radio) on a serial port of this computer. No thread
// of its own: the receiver thread's poll reads the port and the monitor cuts the bytes into
// CRC-verified RTCM 3 frames.

#include "gnss/correction_source.hpp"
#include "gnss/correction_stream_monitor.hpp"
#include "platform/serial_port.hpp"

#include <array>
#include <mutex>
#include <string>

namespace zavrin::gnss {

class SerialCorrectionSource final : public CorrectionSource {
public:
    // Opens the port at once so the first status already tells whether that worked.
    SerialCorrectionSource(std::string port_name, std::int32_t baud_rate);

    std::vector<RtcmFrame> read() override;
    CorrectionStatus status() override;

private:
    void open_port();

    const std::string port_name_;
    const std::int32_t baud_rate_;
    SerialPort port_;
    std::array<std::uint8_t, 4096> buffer_{};
    std::mutex mutex_;
    CorrectionStreamMonitor monitor_;
};

}  // namespace zavrin::gnss
