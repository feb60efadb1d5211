#pragma once

// The bytes exchanged with an NTRIP caster: the stream and source-table requests (NTRIP 2.0
// over HTTP/1.1, "ICY 200" answers of NTRIP 1.0 accepted), Basic credentials, the verdict on
// the caster's answer, chunked transfer decoding and the GGA position sentence.

#include "domain/gnss_fix.hpp"
#include "gnss/ntrip_config.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zavrin::gnss {

enum class NtripReplyCode : std::uint8_t {
    Incomplete = 0,
    Accepted = 1,
    NoSuchMountpoint = 2,
    Unauthorised = 3,
    Other = 4,
    // A web server (or a network's sign-in page) answered on the caster's address.
    WebPage = 5,
};

// The operator sentence when the address cannot safely go into a request line or header (a
// host or mountpoint with spaces or control characters), else empty.
std::string ntrip_request_refusal(const NtripConfig& config);

// Both builders return an empty text for an address that ntrip_request_refusal refuses.
std::string build_stream_request(const NtripConfig& config);
std::string build_sourcetable_request(const NtripConfig& config);

// Base64 (RFC 4648, "=" padding) of user + ":" + password.
std::string basic_credentials(std::string_view user, std::string_view password);

// Judges everything received since the request was sent; `error_text` gets the sentence of a
// refusal (left alone for Incomplete and Accepted).
NtripReplyCode classify_ntrip_reply(std::string_view reply, std::string& error_text);

// True when the header block names "Transfer-Encoding: chunked" (any letter case).
bool is_chunked_reply(std::string_view reply);

// HTTP chunked-transfer decoding, one per connection. A malformed stream turns into plain
// pass-through from the first bad byte on, so its bytes still reach the RTCM framer.
class ChunkedDecoder {
public:
    std::string feed(std::string_view bytes);
    bool done() const { return state_ == 7; }

private:
    std::int32_t state_ = 0;
    std::uint64_t remaining_ = 0;
    bool has_digit_ = false;
    std::uint64_t trailer_line_length_ = 0;
};

// "$GPGGA,...*hh\r\n" for the caster. The time field is left empty when the fix has no valid
// UTC; rounding carries over into minutes, hours and degrees. Empty when the position is not
// a finite, in-range latitude and longitude with a finite MSL height.
std::string build_gga_sentence(const GnssFix& fix);

}  // namespace zavrin::gnss
