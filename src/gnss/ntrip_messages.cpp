/*
 * Builds the texts an NTRIP client sends and interprets what comes back, without touching a
 * socket. Outgoing are the GET requests with their Basic credentials and the GGA position
 * sentence; incoming, the reply is classified by status line, headers and content, and a chunked
 * body is unwrapped. The functions keep no state between calls, so a growing reply is judged from
 * its beginning each time. ChunkedDecoder is the exception: it remembers its place so that a body
 * may arrive in pieces of any size.
 */
#include "gnss/ntrip_messages.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace zavrin::gnss {
namespace {

// Host and mountpoint are pasted into the request as they are: a space would split the request
// line and a line break would begin a header of its own. The unsigned cast keeps bytes from 0x80
// up, which may be negative as char, from being taken for control characters.
bool safe_for_request(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return false;
    }
    return true;
}

std::string common_header_lines(const NtripConfig& config) {
    std::string lines = "Host: " + config.host + ":" + std::to_string(config.port) + "\r\n";
    lines += "Ntrip-Version: Ntrip/2.0\r\n";
    lines += "User-Agent: NTRIP ZAVRIN/1.0\r\n";
    // User and password need no character check of their own, because Base64 leaves only letters,
    // digits, plus, slash and equals signs.
    if (!config.user.empty() || !config.password.empty()) {
        lines += "Authorization: Basic " + basic_credentials(config.user, config.password) + "\r\n";
    }
    return lines;
}

// Changes only A to Z and ignores the locale, which suits protocol words.
std::string lower_ascii(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string_view status_line_of(std::string_view reply) {
    return reply.substr(0, reply.find_first_of("\r\n"));
}

// The header block without its closing empty line; only the status line when the block is not
// closed (an NTRIP 1.0 "ICY 200 OK" followed straight by stream bytes).
std::string_view header_block_of(std::string_view reply) {
    // npos is the largest value of its type, so the minimum picks the terminator that exists, or
    // the earlier of the two.
    const std::size_t end = std::min(reply.find("\r\n\r\n"), reply.find("\n\n"));
    return end == std::string_view::npos ? status_line_of(reply) : reply.substr(0, end);
}

std::string_view trimmed(std::string_view text) {
    // The carriage return counts as blank because header_value splits at line feeds only and
    // leaves it at the end of each line.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The value of the first header field called `lower_name` (any letter case), trimmed.
std::string_view header_value(std::string_view header_block, std::string_view lower_name) {
    // Starting at the first line feed skips the status line, so a colon there is not taken for a
    // header field.
    std::size_t start = header_block.find('\n');
    while (start != std::string_view::npos) {
        const std::size_t end = header_block.find('\n', start + 1);
        // On the last line end is npos and the length becomes very large; substr cuts it to what
        // is there.
        const std::string_view line = header_block.substr(start + 1, end - start - 1);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos && lower_ascii(trimmed(line.substr(0, colon))) == lower_name) {
            return trimmed(line.substr(colon + 1));
        }
        start = end;
    }
    return {};
}

// "gnss/sourcetable" of "GNSS/Sourcetable; charset=utf-8".
std::string media_type_of(std::string_view header_block) {
    const std::string_view value = header_value(header_block, "content-type");
    return lower_ascii(trimmed(value.substr(0, value.find(';'))));
}

// The Server header made safe for a status line: printable ASCII, at most 80 characters.
std::string server_name_of(std::string_view header_block) {
    std::string name;
    for (const char c : header_value(header_block, "server")) {
        if (c >= 0x20 && c < 0x7F && name.size() < 80) name += c;
    }
    return name;
}

std::string web_page_refusal(std::string_view header_block) {
    const std::string server = server_name_of(header_block);
    return "the address answered with a web page" + (server.empty() ? std::string() : " from " + server) +
           ", not with corrections -- it is a web server or a network sign-in page, not an NTRIP caster. "
           "Check the host and port of the caster address.";
}

// Gives -1 for anything that is not a hexadecimal digit, which the decoder uses to recognise the
// end of the size.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The buffer has room for the largest finite double, and to_chars writes a decimal point in every
// locale, as NMEA fields need.
std::string fixed(double value, int decimals) {
    std::array<char, 400> text{};
    const auto result =
        std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    return std::string(text.data(), result.ptr);
}

// ddmm.mmmm (or dddmm.mmmm), rounded once to 1e-4 minutes so "60.0000" never appears.
std::string nmea_angle(double magnitude_deg, int degree_digits) {
    // One degree is 60 minutes of 10000 parts, hence 600000. For 48.1173 this gives 28870380,
    // which splits into 48 degrees and 70380 parts, written "4807.0380". Rounding before the split
    // carries 48.9999999999 over to "4900.0000".
    const auto ten_thousandths = static_cast<long long>(std::llround(magnitude_deg * 600000.0));
    const long long degrees = ten_thousandths / 600000;
    const long long minutes = ten_thousandths % 600000;
    char text[32];
    std::snprintf(text, sizeof text, "%0*lld%02lld.%04lld", degree_digits, degrees, minutes / 10000,
                  minutes % 10000);
    return text;
}

std::string nmea_time(const GnssFix& fix) {
    // An unknown time gives an empty text, which leaves the time field of the sentence empty.
    if (!fix.utc_valid || fix.utc_ns <= 0) return {};
    // Adds half a centisecond to round, converts nanoseconds to centiseconds and keeps the time of
    // day, a day having 8640000 of them. A time of 23:59:59.996 rounds to 8640000, wraps to 0 and
    // is written "000000.00".
    const std::int64_t centiseconds = (fix.utc_ns + 5'000'000) / 10'000'000 % 8'640'000;
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", static_cast<int>(centiseconds / 360000),
                  static_cast<int>(centiseconds / 6000 % 60), static_cast<int>(centiseconds / 100 % 60),
                  static_cast<int>(centiseconds % 100));
    return text;
}

int gga_quality(const GnssFix& fix) {
    // The carrier solution is tested first because it is the more precise statement: a fix with
    // one is reported as RTK even when differential is set too. In NMEA, 4 is RTK fixed and 5 is
    // RTK float, the reverse of the order of the values here.
    if (fix.carrier_solution == 1) return 5;
    if (fix.carrier_solution == 2) return 4;
    if (fix.differential) return 2;
    return fix.fix_ok ? 1 : 0;
}

}  // namespace

std::string ntrip_request_refusal(const NtripConfig& config) {
    if (!safe_for_request(config.host) || !safe_for_request(config.mountpoint)) {
        return "The NTRIP caster address contains spaces or control characters in its host or mountpoint; "
               "correct the address before connecting.";
    }
    return {};
}

// An unusable host or mountpoint gives an empty text instead of a malformed request, so callers
// should ask ntrip_request_refusal first.
std::string build_stream_request(const NtripConfig& config) {
    if (!ntrip_request_refusal(config).empty()) return {};
    return "GET /" + config.mountpoint + " HTTP/1.1\r\n" + common_header_lines(config) +
           "Connection: keep-alive\r\n\r\n";
}

// Asks for the root path instead of a mountpoint, and for the connection to be closed after the
// answer since no stream follows.
std::string build_sourcetable_request(const NtripConfig& config) {
    if (!ntrip_request_refusal(config).empty()) return {};
    return "GET / HTTP/1.1\r\n" + common_header_lines(config) + "Connection: close\r\n\r\n";
}

// Base64 of "user:password": three bytes become four characters, and missing bytes at the end
// become equals signs. User "u" with password "p" gives "dTpw"; user "a" with an empty password
// gives "YTo=".
std::string basic_credentials(std::string_view user, std::string_view password) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string input(user);
    input += ':';
    input += password;
    std::string output;
    output.reserve((input.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < input.size(); i += 3) {
        const std::size_t left = input.size() - i;
        // The cast to an unsigned byte keeps a character above 0x7F from being sign-extended into
        // the upper bits of the block.
        std::uint32_t block = static_cast<std::uint8_t>(input[i]) << 16;
        if (left > 1) block |= static_cast<std::uint8_t>(input[i + 1]) << 8;
        if (left > 2) block |= static_cast<std::uint8_t>(input[i + 2]);
        output += kAlphabet[(block >> 18) & 0x3F];
        output += kAlphabet[(block >> 12) & 0x3F];
        output += left > 1 ? kAlphabet[(block >> 6) & 0x3F] : '=';
        output += left > 2 ? kAlphabet[block & 0x3F] : '=';
    }
    return output;
}

// error_text is written only for refusals; Incomplete and Accepted leave it untouched. The order
// of the tests matters, since a source table or a web page can also arrive under a 200 status.
NtripReplyCode classify_ntrip_reply(std::string_view reply, std::string& error_text) {
    // "ICY 200" counts as complete without an empty line because an NTRIP 1.0 caster may begin the
    // stream right after its status line, and waiting for a header end would then run into the
    // time-out.
    const bool complete = reply.find("\r\n\r\n") != std::string_view::npos ||
                          reply.find("\n\n") != std::string_view::npos ||
                          reply.find("ICY 200") != std::string_view::npos;
    if (!complete) return NtripReplyCode::Incomplete;
    const std::string_view status_line = status_line_of(reply);
    const std::string lower_status = lower_ascii(status_line);
    const std::string_view header_block = header_block_of(reply);
    const std::string media_type = media_type_of(header_block);
    // A table larger than the first read shows no "ENDSOURCETABLE" yet; its status line (NTRIP
    // 1.0) or its Content-Type (NTRIP 2.0) already says what it is.
    if (lower_status.find("sourcetable") != std::string::npos || media_type == "gnss/sourcetable" ||
        reply.find("SOURCETABLE") != std::string_view::npos) {
        error_text =
            "the caster has no such mountpoint -- it replied with its source table. Check the mountpoint "
            "name against your provider's list.";
        return NtripReplyCode::NoSuchMountpoint;
    }
    // The number is sought in the status line only, as the digits 401 could turn up by chance in a
    // header or the body.
    if (status_line.find("401") != std::string_view::npos ||
        reply.find("Unauthorized") != std::string_view::npos) {
        error_text = "the caster rejected the username or password";
        return NtripReplyCode::Unauthorised;
    }
    if (status_line.find("ICY 200") != std::string_view::npos ||
        status_line.find("200 OK") != std::string_view::npos) {
        // A sign-in page answers 200 OK as well, so the content type decides. A reply without a
        // content type is accepted.
        if (media_type == "text/html" || media_type == "application/xhtml+xml") {
            error_text = web_page_refusal(header_block);
            return NtripReplyCode::WebPage;
        }
        return NtripReplyCode::Accepted;
    }
    error_text = "the caster replied: " + std::string(status_line);
    return NtripReplyCode::Other;
}

// Only the header block is searched, so stream bytes cannot switch chunk decoding on. An unclosed
// block is reduced to its status line, which gives false.
bool is_chunked_reply(std::string_view reply) {
    return lower_ascii(header_value(header_block_of(reply), "transfer-encoding")).find("chunked") !=
           std::string::npos;
}

// Handles one byte at a time, or a run of data, by state: 0 size digits, 1 rest of the size line,
// 2 its line feed, 3 data, 4 and 5 the line end after data, 6 trailer lines, 7 finished, 8 raw.
// "5", CR LF, "hello", CR LF, "0", CR LF, CR LF gives "hello" and ends in state 7.
std::string ChunkedDecoder::feed(std::string_view bytes) {
    std::string output;
    std::size_t i = 0;
    // When the bytes do not fit the chunk format, everything from the current one on is handed
    // over unchanged, and state 8 makes later calls do the same.
    const auto pass_rest = [&] {
        state_ = 8;
        output.append(bytes.substr(i));
        return output;
    };
    const auto after_size_line = [&] {
        // A size of zero marks the last chunk, after which only trailer lines follow.
        state_ = remaining_ > 0 ? 3 : 6;
        trailer_line_length_ = 0;
    };
    while (i < bytes.size()) {
        const char c = bytes[i];
        switch (state_) {
        case 0: {
            const int digit = hex_digit(c);
            // Tested before multiplying, so the size cannot exceed 0xFFFFFFFF. A further digit
            // beyond that fits none of the branches and ends in raw pass-through.
            if (digit >= 0 && remaining_ < 0x10000000) {
                remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(digit);
                has_digit_ = true;
            } else if (has_digit_ && (c == ';' || c == ' ' || c == '\t')) {
                state_ = 1;
            } else if (has_digit_ && c == '\r') {
                state_ = 2;
            } else if (has_digit_ && c == '\n') {
                after_size_line();
            } else {
                return pass_rest();
            }
            ++i;
            break;
        }
        case 1:
            if (c == '\r')
                state_ = 2;
            else if (c == '\n')
                after_size_line();
            ++i;
            break;
        case 2:
            if (c != '\n') return pass_rest();
            after_size_line();
            ++i;
            break;
        case 3: {
            // Copies what this call holds of the chunk: with 10 bytes remaining and 4 present, 4
            // are copied and 6 are left for the next call. i moves by the whole run here, unlike
            // in the other states.
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
            output.append(bytes.substr(i, take));
            remaining_ -= take;
            i += take;
            if (remaining_ == 0) state_ = 4;
            break;
        }
        case 4:
            if (c == '\r')
                state_ = 5;
            else if (c == '\n') {
                state_ = 0;
                // The next size needs a digit of its own; without this reset an empty line would
                // be read as a size of zero and end the body. remaining_ is already zero at this
                // point.
                has_digit_ = false;
            } else
                return pass_rest();
            ++i;
            break;
        case 5:
            if (c != '\n') return pass_rest();
            state_ = 0;
            has_digit_ = false;
            ++i;
            break;
        case 6:
            if (c == '\n') {
                // An empty line ends the body. Carriage returns are not counted in the length, so
                // a line end with or without one is recognised.
                if (trailer_line_length_ == 0) state_ = 7;
                trailer_line_length_ = 0;
            } else if (c != '\r') {
                ++trailer_line_length_;
            }
            ++i;
            break;
        case 7:
            // Whatever follows the end of the body is dropped.
            return output;
        default:
            return pass_rest();
        }
    }
    return output;
}

std::string build_gga_sentence(const GnssFix& fix) {
    const double latitude = fix.latitude_deg;
    const double longitude = fix.longitude_deg;
    // An empty text means there is no position fit to send, and the stream loop then skips the
    // upload. NaN needs the isfinite tests because it would pass both range comparisons.
    if (!std::isfinite(latitude) || !std::isfinite(longitude) || !std::isfinite(fix.height_msl_m) ||
        std::fabs(latitude) > 90.0 || std::fabs(longitude) > 180.0) {
        return {};
    }
    // The difference between the ellipsoidal height and the height above mean sea level: 100.0 and
    // 52.5 give 47.5. Without an ellipsoidal height it is sent as zero.
    const double separation = std::isfinite(fix.height_m) ? fix.height_m - fix.height_msl_m : 0.0;
    const double hdop = std::isfinite(fix.pdop) && fix.pdop > 0.0 ? fix.pdop : 1.0;
    // The limit of 99 keeps the count to two digits, which fit the small buffer with their
    // terminator.
    const int satellites = fix.satellites < 0 ? 0 : (fix.satellites > 99 ? 99 : fix.satellites);
    char satellites_text[4];
    std::snprintf(satellites_text, sizeof satellites_text, "%02d", satellites);

    std::string body = "GPGGA," + nmea_time(fix) + ",";
    body += nmea_angle(std::fabs(latitude), 2) + (latitude >= 0 ? ",N," : ",S,");
    body += nmea_angle(std::fabs(longitude), 3) + (longitude >= 0 ? ",E," : ",W,");
    body += std::to_string(gga_quality(fix)) + "," + satellites_text + "," + fixed(hdop, 1) + ",";
    // The two fields after the last M, age of corrections and station id, stay empty.
    body += fixed(fix.height_msl_m, 3) + ",M," + fixed(separation, 3) + ",M,,";

    // NMEA takes the XOR of the characters between the dollar sign and the asterisk, so both are
    // added only after the sum is formed.
    std::uint8_t checksum = 0;
    for (const char c : body) checksum ^= static_cast<std::uint8_t>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X\r\n", checksum);
    return "$" + body + tail;
}

}  // namespace zavrin::gnss
