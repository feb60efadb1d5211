#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrin::gnss {

// One NTRIP caster address with the client's fixed timing values.
struct NtripConfig {
    std::string host;
    std::uint16_t port = 2101;
    std::string mountpoint;
    std::string user;
    std::string password;
    bool send_position = true;
    std::int32_t gga_interval_s = 10;
    std::int32_t connect_timeout_ms = 8000;
    std::int32_t idle_timeout_ms = 30000;
    std::int32_t reconnect_delay_ms = 3000;
};

// Reads "[scheme://][user[:password]@]host[:port][/mountpoint]". No value for a bad port, and
// none for an "https://" address: TLS casters are refused rather than silently downgraded.
std::optional<NtripConfig> parse_ntrip_url(std::string_view text);

// parse_ntrip_url, with a value only when both host and mountpoint are present.
std::optional<NtripConfig> parse_ntrip_config(std::string_view text);

// Canonical address text: user[:password]@host[:port]/mountpoint, ":2101" left out.
std::string ntrip_config_text(const NtripConfig& config);

// The operator sentence for an address that names a scheme we refuse (https), else empty.
std::string ntrip_url_refusal(std::string_view text);

// True when the text starts with "https://" (letters case-insensitive).
bool ntrip_url_is_https(std::string_view text);

}  // namespace zavrin::gnss
