/*
 * Answers lookups by id and by value from two constant tables, and checks a whole settings record.
 * Both lookup directions fall back to the first row of their table, so an unknown id or value ends
 * as the default and not as an error. Validation is strict instead: it returns a sentence for the
 * first check that fails and leaves the settings unchanged. Text fields are trimmed before they
 * are checked.
 */
#include "domain/device_settings.hpp"

namespace zavrin::livox_avia {

namespace {

// The values must equal the ReturnMode numbers, because a row's value is cast straight to the
// enum. The first row is also the fallback for unknown ids and values, so the order of the rows
// matters.
constexpr DeviceChoice kReturnModes[] = {
    {0, "first", "Single return (first)",
     "One point per beam: the first echo. The default, and today's behaviour. Under canopy this "
     "hits the leaf; the ground beneath it is never reported."},
    {1, "strongest", "Single return (strongest)",
     "One point per beam: whichever echo reflected most strongly. Usually the same canopy gap as "
     "first-return alone."},
    {2, "dual", "Dual return",
     "Two echoes per beam -- often enough to see a thin canopy through to the ground."},
    {3, "triple", "Triple return",
     "Three echoes per beam. Livox cite this as what recovers canopy AND terrain together for "
     "forest work. Up to 3x the point rate -- verify recorder and mapping throughput before "
     "relying on it in the field."},
};

constexpr DeviceChoice kScanPatterns[] = {
    {0, "flower", "Non-repetitive (flower)",
     "Denser in the centre of the FOV, sparser at the edges. The default, and today's behaviour. "
     "Livox recommend it for static scanning and vertical-plane capture."},
    {1, "band", "Repetitive (band)",
     "Sweeps the same lines every frame for uniform point density; coverage between lines comes "
     "from platform motion. Requires Avia firmware 11.06.0000 or newer -- refused on older "
     "firmware, not silently ignored. Livox cite this explicitly for topographic surveying and "
     "forestry mapping."},
};

// The pointer refers to a row of the table itself; null means that no row has the value, and the
// callers then use row 0.
const DeviceChoice* find_by_value(std::span<const DeviceChoice> table, std::uint8_t value) {
    for (const DeviceChoice& choice : table) {
        if (choice.value == value) {
            return &choice;
        }
    }
    return nullptr;
}

// Ids are compared exactly, case included: "triple" gives 3, while "Triple" matches nothing and
// gives the first row's 0. The table must not be empty.
std::uint8_t value_by_id(std::span<const DeviceChoice> table, std::string_view id) {
    for (const DeviceChoice& choice : table) {
        if (choice.id == id) {
            return choice.value;
        }
    }
    return table.front().value;
}

// Compares with fixed characters, so the result does not depend on the locale, and a char with a
// negative value is no problem as it would be for std::isspace.
bool is_trimmed_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A decimal part below 256; digits only, any number of leading zeros.
std::optional<std::uint8_t> parse_octet(std::string_view part) {
    // Refuses the gap in an address such as "10..0.5".
    if (part.empty()) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so the value never passes 2559 and cannot overflow however long
        // the text is. "256" goes 2, 25, 256 and is refused; "0050" ends as 50.
        if (value > 255) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::span<const DeviceChoice> return_mode_choices() {
    return kReturnModes;
}
std::span<const DeviceChoice> scan_pattern_choices() {
    return kScanPatterns;
}

ReturnMode parse_return_mode(std::string_view id) {
    return static_cast<ReturnMode>(value_by_id(kReturnModes, id));
}

ScanPattern parse_scan_pattern(std::string_view id) {
    return static_cast<ScanPattern>(value_by_id(kScanPatterns, id));
}

std::string_view return_mode_id(ReturnMode value) {
    const DeviceChoice* choice = find_by_value(kReturnModes, static_cast<std::uint8_t>(value));
    // An enum value outside the table, possible after a cast from a raw byte, reads as the first
    // row.
    return (choice ? *choice : kReturnModes[0]).id;
}

std::string_view return_mode_label(ReturnMode value) {
    const DeviceChoice* choice = find_by_value(kReturnModes, static_cast<std::uint8_t>(value));
    return (choice ? *choice : kReturnModes[0]).label;
}

std::string_view scan_pattern_id(ScanPattern value) {
    const DeviceChoice* choice = find_by_value(kScanPatterns, static_cast<std::uint8_t>(value));
    return (choice ? *choice : kScanPatterns[0]).id;
}

std::string_view scan_pattern_label(ScanPattern value) {
    const DeviceChoice* choice = find_by_value(kScanPatterns, static_cast<std::uint8_t>(value));
    return (choice ? *choice : kScanPatterns[0]).label;
}

std::string trim_spaces(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && is_trimmed_space(text[begin])) {
        ++begin;
    }
    // The test against begin stops this loop for text that is all spaces: begin has already
    // reached end, and the result is empty.
    while (end > begin && is_trimmed_space(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

std::optional<Ipv4Octets> parse_dotted_quad(std::string_view text) {
    const std::string trimmed = trim_spaces(text);
    // A view into the local copy, which has to outlive it; the parts become numbers before the
    // function returns.
    std::string_view rest = trimmed;
    Ipv4Octets address{};
    for (std::size_t index = 0; index < 4; ++index) {
        std::string_view part;
        // The first three parts each end at a dot and the last takes what remains. "1.2.3" fails
        // at the third part, which finds no dot.
        if (index < 3) {
            const std::size_t dot = rest.find('.');
            if (dot == std::string_view::npos) {
                return std::nullopt;
            }
            part = rest.substr(0, dot);
            rest.remove_prefix(dot + 1);
        } else {
            // A dot left in the last part means a fifth part: "1.2.3.4.5" leaves "4.5" here and is
            // refused.
            if (rest.find('.') != std::string_view::npos) {
                return std::nullopt;
            }
            part = rest;
        }
        const auto octet = parse_octet(part);
        if (!octet) {
            return std::nullopt;
        }
        address[index] = *octet;
    }
    return address;
}

std::string validate_device_settings(const DeviceSettings& settings) {
    const std::string host_ip = trim_spaces(settings.host_ip_text);
    // An empty or blank host address passes; only text that is present has to parse.
    if (!host_ip.empty() && !parse_dotted_quad(host_ip)) {
        return "Host IP must be a dotted-quad IPv4 address, e.g. 192.168.1.50.";
    }
    // Counted after trimming, so spaces around a code of 15 characters do not make it too long. An
    // empty code passes.
    if (trim_spaces(settings.broadcast_code).size() >= 16) {
        return "Broadcast code is longer than the 15 characters the Livox protocol carries.";
    }
    // Comes before the comparison of the two ports, so two zero ports get the message about zero.
    if (settings.data_port == 0 || settings.imu_port == 0) {
        return "Data and IMU ports must be non-zero: the device streams to them directly.";
    }
    if (settings.data_port == settings.imu_port) {
        return "Data and IMU ports must differ: they are two separate UDP streams.";
    }
    if (settings.discovery_timeout_ms <= 0) {
        return "Discovery timeout must be positive.";
    }
    return {};
}

}  // namespace zavrin::livox_avia
