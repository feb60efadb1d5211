/*
 * Connects to a caster, asks for its list of mountpoints and turns the text answer into entries.
 * fetch_sourcetable checks and completes the stored address, sends one request, collects the reply
 * until an end marker, a size limit, a failed read or the deadline, removes chunked framing and
 * hands the text to parse_sourcetable. The parser can take the HTTP header along with the table
 * because it skips lines that are not STR records. A failure comes back as a sentence in the
 * result, with ok left false.
 */
#include "gnss/ntrip_sourcetable.hpp"

#include "gnss/ntrip_config.hpp"
#include "gnss/ntrip_messages.hpp"
#include "platform/tcp_client.hpp"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace zavrin::gnss {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxReply = 4 * 1024 * 1024;
constexpr const char* kExampleCaster = "caster.example.net:2101";

// Empty fields are kept, which the fixed field numbers below depend on: "STR;A;;B" gives four
// parts with the third empty, and an empty text gives one empty part. The parts are views into
// `text`, so they must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// The leading decimal number as strtod reads it, in the C locale; 0 when there is none or it is
// out of range.
double leading_number(std::string_view field) {
    const std::string text(field);
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtod sets errno on a range error but does not reset it on success, so an old ERANGE would
    // otherwise turn a good number into 0.
    errno = 0;
    const double value = std::strtod(begin, &end);
    if (end == begin || errno == ERANGE || !std::isfinite(value)) return 0.0;
    return value;
}

std::string field_or_empty(const std::vector<std::string_view>& fields, std::size_t index) {
    return index < fields.size() ? std::string(fields[index]) : std::string{};
}

SourcetableResult failure(std::string message) {
    SourcetableResult result;
    result.message = std::move(message);
    return result;
}

}  // namespace

std::vector<SourcetableEntry> parse_sourcetable(std::string_view text) {
    std::vector<SourcetableEntry> entries;
    for (std::string_view line : split(text, '\n')) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        if (line.size() < 4 || line.substr(0, 4) != "STR;") continue;
        const auto fields = split(line, ';');
        if (fields.size() < 2 || fields[1].empty()) continue;
        SourcetableEntry entry;
        entry.mountpoint = std::string(fields[1]);
        entry.identifier = field_or_empty(fields, 2);
        entry.format = field_or_empty(fields, 3);
        entry.country = field_or_empty(fields, 8);
        entry.latitude_deg = fields.size() > 9 ? leading_number(fields[9]) : 0.0;
        entry.longitude_deg = fields.size() > 10 ? leading_number(fields[10]) : 0.0;
        entry.nmea_required = fields.size() > 11 && fields[11] == "1";
        // A missing or empty field counts as open access; anything else but "N", such as "B" or
        // "D", counts as requiring credentials.
        entry.authentication_required = fields.size() > 15 && !fields[15].empty() && fields[15] != "N";
        entries.push_back(std::move(entry));
    }
    return entries;
}

SourcetableResult fetch_sourcetable(std::string_view caster_text, int timeout_ms,
                                    const std::atomic<bool>* cancel) {
    if (const std::string refusal = ntrip_url_refusal(caster_text); !refusal.empty()) return failure(refusal);
    std::string text(caster_text);
    // Gives the config parser a mountpoint to read although the request is for the table:
    // "caster.example.net:2101" becomes "caster.example.net:2101/_".
    if (text.find('/') == std::string::npos) text += "/_";
    const auto config = parse_ntrip_config(text);
    if (!config) {
        return failure(
            std::string("That caster address could not be read. It needs at least a host name, for "
                        "example ") +
            kExampleCaster + ".");
    }
    if (const std::string refusal = ntrip_request_refusal(*config); !refusal.empty()) return failure(refusal);

    TcpClient client;
    client.set_cancel_flag(cancel);
    if (!client.connect(config->host, config->port, timeout_ms)) return failure(client.error());
    const std::string request = build_sourcetable_request(*config);
    if (!client.write_all({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()},
                          timeout_ms)) {
        return failure(client.error());
    }

    std::string reply;
    std::array<std::uint8_t, 8192> buffer{};
    // Starts after connecting and sending, which were each given timeout_ms of their own, so the
    // whole call can take longer than timeout_ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
        const TcpReadResult result = client.read(buffer, 500);
        if (!result.ok) break;
        reply.append(reinterpret_cast<const char*>(buffer.data()), result.count);
        // The whole reply is searched, not just the new bytes, because the marker can be split
        // between two reads.
        if (reply.size() > 13 && reply.find("ENDSOURCETABLE") != std::string::npos) break;
        if (reply.size() > kMaxReply) break;
    }
    client.close();

    if (reply.empty()) return failure("The caster accepted the connection but sent nothing.");
    const std::string_view status_line = std::string_view(reply).substr(0, reply.find_first_of("\r\n"));
    if (status_line.size() >= 3 && status_line.find("401") != std::string_view::npos) {
        return failure("The caster requires a username and password even to list its mountpoints.");
    }
    // Must come before parsing: a chunk boundary can fall inside a record, and its size line would
    // cut the STR line in two.
    if (is_chunked_reply(reply)) {
        std::size_t end = reply.find("\r\n\r\n");
        std::size_t separator = 4;
        if (end == std::string::npos) {
            end = reply.find("\n\n");
            separator = 2;
        }
        if (end != std::string::npos) {
            ChunkedDecoder decoder;
            reply = reply.substr(0, end + separator) +
                    decoder.feed(std::string_view(reply).substr(end + separator));
        }
    }
    SourcetableResult result;
    result.entries = parse_sourcetable(reply);
    // Other refusals, such as a 404 page without STR lines, end here as well.
    if (result.entries.empty()) {
        result.message = "The caster answered, but its reply contained no mountpoint entries.";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace zavrin::gnss
