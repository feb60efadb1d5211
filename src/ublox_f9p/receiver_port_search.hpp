#pragma once

#include "platform/serial_port.hpp"

namespace zavrin::ublox_f9p {

// 0..4: how much a serial port looks like a u-blox F9 receiver (0: not at all). Compared in
// lower case by substring: u-blox's USB vendor id or name, never its ODIN/NINA radio modules,
// the F9 product id highest.
int score_receiver_port(const gnss::SerialPortInfo& port);

}  // namespace zavrin::ublox_f9p
