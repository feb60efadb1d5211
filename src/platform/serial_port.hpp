#pragma once

// Serial ports: the list of USB serial devices present and a thin owner of one open port
// (8N1, raw, no flow control), with a read that waits up to a time-out and a write that loops
// until everything is written. Neither starts threads or keeps global state.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::gnss {

struct SerialPortInfo {
    std::string port_name;      // device path, e.g. "/dev/ttyACM0"
    std::string friendly_name;  // the /dev/serial/by-id name, empty when there is none
    std::string hardware_id;    // "USB\\VID_1546&PID_01A9" for a USB device, else empty
};

// Text order in which runs of digits compare by value: "ttyACM2" before "ttyACM10".
bool natural_less(std::string_view a, std::string_view b);

// The /dev/ttyACM* and /dev/ttyUSB* devices present, in natural order (ttyACM2 before ttyACM10).
// Never fails: any problem
// yields fewer (or no) entries.
std::vector<SerialPortInfo> enumerate_serial_ports();

// The same listing over other roots, for tests: `class_dir` stands for /sys/class/tty,
// `by_id_dir` for /dev/serial/by-id and `device_dir` for /dev.
std::vector<SerialPortInfo> enumerate_serial_ports_in(const std::filesystem::path& class_dir,
                                                      const std::filesystem::path& by_id_dir,
                                                      const std::filesystem::path& device_dir);

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens the device path exclusively (a port held by another program or another SerialPort
    // fails) at 8N1 raw with DTR and RTS raised. Closes any port held first.
    bool open(const std::string& port_name, std::int64_t baud_rate);
    void close();
    bool is_open() const { return descriptor_ >= 0; }

    // Returns what is waiting at once, else waits up to `timeout_ms` (at least 1 ms) for the
    // first byte. 0 on time-out, error, a closed port or an empty buffer. A line that hung up or
    // reached end of file (the device was unplugged) stores the error and marks the port gone.
    std::size_t read(std::span<std::uint8_t> buffer, int timeout_ms);

    // True once a read found the device gone; cleared by the next open.
    bool gone() const { return gone_; }

    // True only when every byte went out; each wait for the line is bounded by 1000 ms.
    bool write_all(std::span<const std::uint8_t> bytes);

    // The errno of the last failed call; 0 after construction and at the start of every open.
    std::uint32_t last_error() const { return last_error_; }

private:
    int descriptor_ = -1;
    std::uint32_t last_error_ = 0;
    bool gone_ = false;
};

}  // namespace zavrin::gnss
