#include "ublox_f9p/nmea_decoder.hpp"
#include "ublox_f9p/ubx_decoders.hpp"
#include "ublox_f9p/ubx_framer.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace zavrin::ublox_f9p;

namespace {

void decode_every_way(std::span<const std::uint8_t> payload) {
    (void)decode_nav_pvt(payload);
    (void)nav_pvt_itow(payload);
    (void)decode_nav_hpposllh(payload);
    (void)decode_nav_relposned(payload);
    if (const auto epoch = decode_rxm_rawx(payload)) {
        if (epoch->measurements.size() * 32 > payload.size()) __builtin_trap();
        if (!(epoch->receiver_time_of_week_s >= 0.0 && epoch->receiver_time_of_week_s < 604800.0))
            __builtin_trap();
        (void)rawx_utc_ns(*epoch);
    }
}

// A position from text is a place on the earth with finite heights, or nothing.
void check_nmea_fix(const std::optional<zavrin::gnss::GnssFix>& fix) {
    if (!fix) return;
    if (!(std::abs(fix->latitude_deg) <= 90.0) || !(std::abs(fix->longitude_deg) <= 180.0) ||
        !std::isfinite(fix->height_m) || !std::isfinite(fix->height_msl_m)) {
        __builtin_trap();
    }
    if (fix->accuracy_valid &&
        !(std::isfinite(fix->horizontal_accuracy_m) && std::isfinite(fix->vertical_accuracy_m))) {
        __builtin_trap();
    }
}

FramedMessages frame(std::span<const std::uint8_t> bytes, std::size_t piece) {
    UbxFramer framer;
    FramedMessages out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        framer.feed(bytes.subspan(at, std::min(piece, bytes.size() - at)), out);
    }
    return out;
}

bool same_messages(const FramedMessages& a, const FramedMessages& b) {
    if (a.nmea != b.nmea || a.ubx.size() != b.ubx.size()) return false;
    for (std::size_t i = 0; i < a.ubx.size(); ++i) {
        if (a.ubx[i].message_class != b.ubx[i].message_class || a.ubx[i].id != b.ubx[i].id ||
            a.ubx[i].payload != b.ubx[i].payload) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The receiver's serial stream: UBX frames and NMEA sentences cut apart, every UBX decoder on
// every frame, the NMEA decoder on every sentence. The bytes are also read as one payload, since
// the frame checksum keeps most mutations from reaching the decoders. How the stream arrives in
// pieces must not change what is framed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const FramedMessages whole = frame(bytes, size == 0 ? 1 : size);
    NmeaDecoder nmea;
    for (const auto& message : whole.ubx) {
        if (message.payload.size() > size) __builtin_trap();
        decode_every_way(message.payload);
        (void)decode_ubx_ack(message);
    }
    for (const auto& sentence : whole.nmea) check_nmea_fix(nmea.decode(sentence));
    decode_every_way(bytes);
    check_nmea_fix(nmea.decode(std::string_view(reinterpret_cast<const char*>(data), size)));

    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 97;
    if (!same_messages(whole, frame(bytes, piece))) __builtin_trap();
    return 0;
}
