/*
 * Lists USB serial devices from sysfs and drives one open port through termios and poll. The
 * listing filters tty names, resolves links to find each device's by-id name and USB ids, and
 * sorts the result so that numbers compare by value. An open port is a non-blocking descriptor:
 * poll does the waiting in both directions, and the read and write calls themselves return at
 * once. Failures are reported through return values and last_error_, and only a read can mark the
 * port gone. A SerialPort owns its descriptor, and descriptor_ is set only when every required
 * step of open has succeeded.
 */
#include "platform/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>

namespace zavrin::gnss {
namespace fs = std::filesystem;
namespace {

// termios takes speeds as named constants, so a rate has to be in this table. Any other gives no
// value, which open turns into EINVAL before it touches the device.
std::optional<speed_t> speed_constant(std::int64_t baud_rate) {
    switch (baud_rate) {
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    case 230400:
        return B230400;
    case 460800:
        return B460800;
    case 500000:
        return B500000;
    case 576000:
        return B576000;
    case 921600:
        return B921600;
    default:
        return std::nullopt;
    }
}

std::string first_line_of(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened leaves line empty, which callers treat as no value.
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

std::string upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// USB serial devices sit below the USB device that carries idVendor and idProduct; walk up
// from the tty's device link until those files appear.
std::string usb_hardware_id(const fs::path& device_link) {
    std::error_code error;
    // Resolves the link first, so that parent_path climbs the real device tree and not the path
    // the link was reached by.
    fs::path directory = fs::canonical(device_link, error);
    if (error) return {};
    // Looks in the starting directory and at most five above it, and stops before the root.
    for (int level = 0; level < 6 && !directory.empty() && directory != directory.root_path(); ++level) {
        if (fs::exists(directory / "idVendor", error) && fs::exists(directory / "idProduct", error)) {
            const std::string vendor = first_line_of(directory / "idVendor");
            const std::string product = first_line_of(directory / "idProduct");
            if (vendor.empty() || product.empty()) return {};
            // sysfs gives the ids in lower-case hex: "1546" and "01a9" become
            // USB\VID_1546&PID_01A9.
            return "USB\\VID_" + upper(vendor) + "&PID_" + upper(product);
        }
        directory = directory.parent_path();
    }
    return {};
}

// The by-id entries are links, so both sides are resolved and compared as real paths. A missing
// directory ends the loop before it starts and gives an empty name.
std::string by_id_name(const fs::path& by_id_dir, const fs::path& device) {
    std::error_code error;
    const fs::path target = fs::canonical(device, error);
    if (error) return {};
    std::vector<std::string> names;
    for (fs::directory_iterator it(by_id_dir, error), end; !error && it != end; it.increment(error)) {
        // Kept apart from the iterator's error, so a dangling link skips one entry instead of
        // ending the walk.
        std::error_code link_error;
        if (fs::canonical(it->path(), link_error) == target && !link_error) {
            names.push_back(it->path().filename().string());
        }
    }
    // Several links may lead to one device; taking the first in text order makes the answer
    // independent of directory order.
    std::sort(names.begin(), names.end());
    return names.empty() ? std::string{} : names.front();
}

bool is_listed_tty(const std::string& name) {
    // rfind from position 0 can match only at the start, so this is a prefix test.
    return name.rfind("ttyACM", 0) == 0 || name.rfind("ttyUSB", 0) == 0;
}

std::size_t digit_run_end(std::string_view text, std::size_t from) {
    while (from < text.size() && text[from] >= '0' && text[from] <= '9') ++from;
    return from;
}

}  // namespace

// Walks both texts together, comparing single characters until both sides stand on a digit, then
// whole runs of digits. For "ttyACM2" and "ttyACM10" the letters match, then "2" has fewer digits
// than "10" and comes first.
bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const bool a_digit = a[i] >= '0' && a[i] <= '9';
        const bool b_digit = b[j] >= '0' && b[j] <= '9';
        if (!a_digit || !b_digit) {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
            continue;
        }
        const std::size_t a_end = digit_run_end(a, i);
        const std::size_t b_end = digit_run_end(b, j);
        // Leading zeros are skipped, but the last digit is kept, so "0" and "00" both compare as
        // "0".
        std::size_t a_start = i;
        std::size_t b_start = j;
        while (a_start + 1 < a_end && a[a_start] == '0') ++a_start;
        while (b_start + 1 < b_end && b[b_start] == '0') ++b_start;
        const std::string_view a_number = a.substr(a_start, a_end - a_start);
        const std::string_view b_number = b.substr(b_start, b_end - b_start);
        // Without leading zeros the longer run is the larger number, and runs of equal length
        // compare as text. Nothing is converted to an integer, so a run of any length cannot
        // overflow.
        if (a_number.size() != b_number.size()) return a_number.size() < b_number.size();
        if (a_number != b_number) return a_number < b_number;
        // Equal values: fewer leading zeros first, so the order stays strict.
        if (a_end - i != b_end - j) return a_end - i < b_end - j;
        i = a_end;
        j = b_end;
    }
    // At least one text is used up here, so this is true only when a ended first: a prefix sorts
    // before the longer text.
    return a.size() - i < b.size() - j;
}

std::vector<SerialPortInfo> enumerate_serial_ports_in(const fs::path& class_dir, const fs::path& by_id_dir,
                                                      const fs::path& device_dir) {
    std::vector<SerialPortInfo> ports;
    std::error_code error;
    for (fs::directory_iterator it(class_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // A separate error code, since a failure on this entry must not stop the loop, which tests
        // error.
        std::error_code exists_error;
        // Requires the "device" link as well as the name, because the hardware id is looked up
        // through it.
        if (!is_listed_tty(name) || !fs::exists(it->path() / "device", exists_error)) continue;
        const fs::path device = device_dir / name;
        ports.push_back(SerialPortInfo{device.string(), by_id_name(by_id_dir, device),
                                       usb_hardware_id(it->path() / "device")});
    }
    std::sort(ports.begin(), ports.end(), [](const SerialPortInfo& a, const SerialPortInfo& b) {
        return natural_less(a.port_name, b.port_name);
    });
    return ports;
}

std::vector<SerialPortInfo> enumerate_serial_ports() {
    return enumerate_serial_ports_in("/sys/class/tty", "/dev/serial/by-id", "/dev");
}

SerialPort::~SerialPort() {
    close();
}

bool SerialPort::open(const std::string& port_name, std::int64_t baud_rate) {
    // Has to come first: reopening the same path would otherwise run into the lock this object
    // still holds.
    close();
    last_error_ = 0;
    gone_ = false;
    const auto speed = speed_constant(baud_rate);
    if (!speed) {
        last_error_ = EINVAL;
        return false;
    }
    // O_NONBLOCK keeps open from waiting for a carrier and later calls from blocking. O_NOCTTY
    // stops the line from becoming the controlling terminal, and O_CLOEXEC keeps the descriptor
    // out of programs started later.
    const int descriptor = ::open(port_name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        last_error_ = static_cast<std::uint32_t>(errno);
        return false;
    }
    // The advisory lock keeps our own processes apart even when run as root, which TIOCEXCL
    // does not stop; TIOCEXCL keeps other programs from opening the line while we hold it.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved before the descriptor is closed, since close may change errno. The failure paths
        // below keep the same order.
        last_error_ = static_cast<std::uint32_t>(errno);
        ::close(descriptor);
        return false;
    }
    termios settings{};
    if (::tcgetattr(descriptor, &settings) != 0) {
        last_error_ = static_cast<std::uint32_t>(errno);
        ::close(descriptor);
        return false;
    }
    ::cfmakeraw(&settings);
    // CSIZE is a mask over the character size bits, so it must be cleared before CS8 is set.
    // CLOCAL ignores the modem status lines and CREAD turns the receiver on.
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    // With both at zero a read does not wait for bytes; the time-out belongs to poll.
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, *speed) != 0 || ::cfsetospeed(&settings, *speed) != 0 ||
        ::tcsetattr(descriptor, TCSANOW, &settings) != 0) {
        last_error_ = static_cast<std::uint32_t>(errno);
        ::close(descriptor);
        return false;
    }
    ::ioctl(descriptor, TIOCEXCL);
    int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(descriptor, TIOCMBIS, &lines);  // a pseudo-terminal has no modem lines; not an error
    ::tcflush(descriptor, TCIOFLUSH);
    // Ownership passes to the object here. Until this point each failing path closes the local
    // descriptor itself, and is_open() stays false.
    descriptor_ = descriptor;
    return true;
}

void SerialPort::close() {
    // Makes a second close harmless, which open and the destructor rely on. last_error_ and gone_
    // are left alone, so they can still be read afterwards.
    if (descriptor_ >= 0) {
        ::ioctl(descriptor_, TIOCNXCL);
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

std::size_t SerialPort::read(std::span<std::uint8_t> buffer, int timeout_ms) {
    if (!is_open() || buffer.empty()) return 0;
    pollfd waiting{descriptor_, POLLIN, 0};
    // A negative time-out would make poll wait without limit, so the lower bound matters.
    const int ready = ::poll(&waiting, 1, std::max(timeout_ms, 1));
    if (ready < 0) {
        // A signal that cuts the wait short looks like a time-out to the caller and leaves
        // last_error_ as it was.
        if (errno != EINTR) last_error_ = static_cast<std::uint32_t>(errno);
        return 0;
    }
    if (ready == 0) return 0;
    // Bytes that arrived before a hang-up are still delivered; the loss shows on the next read.
    const ssize_t count = ::read(descriptor_, buffer.data(), buffer.size());
    if (count > 0) return static_cast<std::size_t>(count);
    const bool hung_up = (waiting.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    // No data yet is not a loss, provided poll saw no hang-up. errno still belongs to the read
    // above, as no call comes between.
    if (count < 0 && (errno == EAGAIN || errno == EINTR) && !hung_up) return 0;
    // A readable line that yields nothing, or one the kernel hung up, has lost its device: an
    // unplugged USB receiver reads as end of file, a closed pseudo-terminal as EIO.
    last_error_ = count < 0 && errno != EAGAIN && errno != EINTR ? static_cast<std::uint32_t>(errno)
                                                                 : static_cast<std::uint32_t>(ENODEV);
    // The descriptor stays open, so is_open() remains true until the caller closes or reopens the
    // port.
    gone_ = true;
    return 0;
}

bool SerialPort::write_all(std::span<const std::uint8_t> bytes) {
    if (!is_open() || bytes.empty()) return false;
    std::size_t written = 0;
    // The line may accept only part of the data: if 60 of 100 bytes go out, the next round waits
    // again and offers the other 40. The limit applies to each wait, so the whole call can take
    // longer than a second. After a failure some bytes may already have been sent, and their
    // number is not reported.
    while (written < bytes.size()) {
        pollfd waiting{descriptor_, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, 1000);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            // A time-out is not an error to poll and sets no errno, so ETIMEDOUT is supplied here.
            last_error_ =
                ready == 0 ? static_cast<std::uint32_t>(ETIMEDOUT) : static_cast<std::uint32_t>(errno);
            return false;
        }
        const ssize_t count = ::write(descriptor_, bytes.data() + written, bytes.size() - written);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (count <= 0) {
            // A write that returns 0 sets no errno either. Treating it as EIO ends the loop, which
            // could otherwise spin without progress.
            last_error_ = count == 0 ? static_cast<std::uint32_t>(EIO) : static_cast<std::uint32_t>(errno);
            return false;
        }
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace zavrin::gnss
