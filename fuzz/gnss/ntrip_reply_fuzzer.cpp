#include "gnss/ntrip_messages.hpp"
#include "gnss/ntrip_sourcetable.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace zavrin::gnss;

// What a caster (or whatever answers on its address) sends back: the verdict on the reply
// head, the chunked body decoding and the source table. A refusal always carries its sentence,
// and the chunked decoder gives the same bytes however the body arrives in pieces.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto code = classify_ntrip_reply(text, error);
    const bool refused = code != NtripReplyCode::Incomplete && code != NtripReplyCode::Accepted;
    if (refused && error.empty()) __builtin_trap();
    (void)is_chunked_reply(text);

    ChunkedDecoder whole;
    const std::string decoded = whole.feed(text);
    if (decoded.size() > size) __builtin_trap();
    ChunkedDecoder pieces;
    std::string assembled;
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 13;
    for (std::size_t at = 0; at < size; at += piece) assembled += pieces.feed(text.substr(at, piece));
    if (assembled != decoded || pieces.done() != whole.done()) __builtin_trap();

    for (const auto& entry : parse_sourcetable(text)) {
        if (entry.mountpoint.size() > size) __builtin_trap();
    }
    return 0;
}
