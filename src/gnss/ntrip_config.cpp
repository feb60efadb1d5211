/*
 * Turns the caster address an operator types into an NtripConfig and back into text. Parsing peels
 * the text from the outside in: scheme, then credentials, then mountpoint, then port, and what is
 * left is the host. parse_ntrip_url accepts an address without host or mountpoint, and
 * parse_ntrip_config adds the demand for both.
 */
#include "gnss/ntrip_config.hpp"

#include <array>
#include <cctype>

namespace zavrin::gnss {
namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // std::tolower is undefined for negative values, which a plain char above 0x7F can be,
        // hence the unsigned casts.
        const auto a = static_cast<unsigned char>(text[i]);
        const auto b = static_cast<unsigned char>(prefix[i]);
        if (std::tolower(a) != std::tolower(b)) return false;
    }
    return true;
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
    // Five digits at most keeps the sum at or below 99999, so it cannot overflow before the range
    // check. "65536" and "0" are refused, and "02101" gives 2101.
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

bool ntrip_url_is_https(std::string_view text) {
    return starts_with_ignoring_case(text, "https://");
}

std::string ntrip_url_refusal(std::string_view text) {
    if (ntrip_url_is_https(text)) {
        return "NTRIP casters over https:// (TLS) are not supported. Use the caster's plain "
               "NTRIP address, for example caster.example.net:2101/MOUNT.";
    }
    return {};
}

std::optional<NtripConfig> parse_ntrip_url(std::string_view text) {
    if (ntrip_url_is_https(text)) return std::nullopt;
    NtripConfig config;
    for (const std::string_view scheme : std::array<std::string_view, 2>{"ntrip://", "http://"}) {
        if (starts_with_ignoring_case(text, scheme)) {
            text.remove_prefix(scheme.size());
            break;
        }
    }
    // The last @ ends the credentials, so "rover:p@ss@host/M" gives the password "p@ss". Cutting
    // them off before looking for a slash or port also lets the password contain those characters.
    if (const auto at = text.rfind('@'); at != std::string_view::npos) {
        const std::string_view credentials = text.substr(0, at);
        text.remove_prefix(at + 1);
        // The first colon splits, so a password may contain colons but a user name may not.
        if (const auto colon = credentials.find(':'); colon != std::string_view::npos) {
            config.user = std::string(credentials.substr(0, colon));
            config.password = std::string(credentials.substr(colon + 1));
        } else {
            config.user = std::string(credentials);
        }
    }
    std::string_view host_and_port = text;
    // The mountpoint is taken off before the port is sought, so a colon inside the mountpoint is
    // not read as a port.
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        config.mountpoint = std::string(text.substr(slash + 1));
        host_and_port = text.substr(0, slash);
    }
    if (const auto colon = host_and_port.rfind(':'); colon != std::string_view::npos) {
        const auto port = parse_port(host_and_port.substr(colon + 1));
        // A colon with nothing after it counts as a bad port too. Without a colon the default of
        // 2101 stays.
        if (!port) return std::nullopt;
        config.port = *port;
        config.host = std::string(host_and_port.substr(0, colon));
    } else {
        config.host = std::string(host_and_port);
    }
    return config;
}

std::optional<NtripConfig> parse_ntrip_config(std::string_view text) {
    auto config = parse_ntrip_url(text);
    if (!config || config->host.empty() || config->mountpoint.empty()) return std::nullopt;
    return config;
}

// A password without a user is written as ":password@", which parse_ntrip_url reads back the same
// way. The timing fields and send_position are not part of the text.
std::string ntrip_config_text(const NtripConfig& config) {
    std::string text;
    if (!config.user.empty() || !config.password.empty()) {
        text += config.user;
        if (!config.password.empty()) text += ":" + config.password;
        text += "@";
    }
    text += config.host;
    if (config.port != 2101) text += ":" + std::to_string(config.port);
    if (!config.mountpoint.empty()) text += "/" + config.mountpoint;
    return text;
}

}  // namespace zavrin::gnss
