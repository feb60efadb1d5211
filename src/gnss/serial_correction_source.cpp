/*
 * Reads correction bytes from a serial port and passes them to the stream monitor, which returns
 * the frames. mutex_ guards monitor_, so status may be called from another thread; read uses port_
 * and buffer_ without the lock and must stay on one thread.
 */
#include "gnss/serial_correction_source.hpp"

namespace zavrin::gnss {

SerialCorrectionSource::SerialCorrectionSource(std::string port_name, std::int32_t baud_rate)
    : port_name_(std::move(port_name)), baud_rate_(baud_rate) {
    open_port();
}

void SerialCorrectionSource::open_port() {
    // Opened before taking the lock, so a slow open does not hold up status.
    const bool opened = port_.open(port_name_, baud_rate_);
    std::lock_guard lock(mutex_);
    if (opened) {
        monitor_.mark_connected();
    } else {
        monitor_.mark_disconnected("could not open base station port " + port_name_ + " at " +
                                   std::to_string(baud_rate_) + " baud (error " +
                                   std::to_string(port_.last_error()) + ")");
    }
}

std::vector<RtcmFrame> SerialCorrectionSource::read() {
    // A closed port is tried again on each call, so one that becomes available later is picked up.
    if (!port_.is_open()) {
        open_port();
        if (!port_.is_open()) return {};
    }
    const std::size_t count = port_.read(buffer_, 0);
    if (count == 0) return {};
    std::lock_guard lock(mutex_);
    return monitor_.feed(std::span<const std::uint8_t>(buffer_.data(), count));
}

CorrectionStatus SerialCorrectionSource::status() {
    std::lock_guard lock(mutex_);
    return monitor_.status();
}

}  // namespace zavrin::gnss
