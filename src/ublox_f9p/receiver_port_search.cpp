/*
 * Rates a serial port by its lower-cased name and hardware id, checking exclusions before the
 * stronger matches.
 */
#include "ublox_f9p/receiver_port_search.hpp"

#include <string>
#include <string_view>

namespace zavrin::ublox_f9p {
namespace {

std::string lower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    for (const auto word : words) {
        if (text.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

int score_receiver_port(const gnss::SerialPortInfo& port) {
    const std::string name = lower(port.friendly_name);
    const std::string hardware = lower(port.hardware_id);
    const bool vendor_match = hardware.find("vid_1546") != std::string::npos;
    const bool name_match = contains_any(name, {"u-blox", "ublox"});
    if (!vendor_match && !name_match) return 0;
    // Must precede the checks below: a radio module shares the vendor id and would otherwise score
    // at least 2.
    if (contains_any(name, {"odin", "nina", "bluetooth"})) return 0;
    if (hardware.find("pid_01a9") != std::string::npos) return 4;
    if (contains_any(name, {"f9", "gnss", "gps"})) return 3;
    // Vendor id alone gives 2, the name alone 1, so the USB id outweighs the text.
    return vendor_match ? 2 : 1;
}

}  // namespace zavrin::ublox_f9p
