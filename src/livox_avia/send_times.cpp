#include "livox_avia/send_times.hpp"

#include <algorithm>

#include "domain/packet_format.hpp"

namespace zavrin::livox_avia {

namespace {

constexpr std::uint64_t kSecondNs = 1'000'000'000;

// How far below the highest lead that of another second may stand for the stamps to run at the
// host's pace: a busy host reads the soonest datagram of a second this late, and two clocks that
// drift apart by 100 ppm move a millisecond over the seconds kept.
constexpr std::int64_t kLeadsAgreeNs = 20'000'000;

std::uint64_t stamp_of(std::span<const std::uint8_t> bytes) {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        stamp |= static_cast<std::uint64_t>(bytes[domain::kTimestampOffset + i]) << (8 * i);
    }
    return stamp;
}

}  // namespace

void SendTimes::note(std::span<const std::uint8_t> bytes, std::uint64_t received_ns) {
    has_last_ = true;
    last_received_ns_ = received_ns;
    if (bytes.size() < domain::kPacketHeaderSize ||
        !domain::is_supported_timestamp_type(bytes[domain::kTimestampTypeOffset])) {
        seconds_ = {};
        has_stamp_ = false;
        return;
    }
    const std::uint8_t data_type = bytes[domain::kDataTypeOffset];
    const std::uint64_t stamp = stamp_of(bytes);
    if (has_stamp_ && (data_type != data_type_ || stamp < last_stamp_)) {
        // Another kind of datagram steps by another period, and a clock set back leaves the
        // leads kept before it standing too far ahead.
        seconds_ = {};
        has_stamp_ = false;
    }
    const std::uint64_t advance = has_stamp_ && stamp > last_stamp_ ? stamp - last_stamp_ : 0;
    // The two clocks' difference, exact in signed 64 bits for any stamp of the device's.
    const auto lead = static_cast<std::int64_t>(stamp - received_ns);
    const std::uint64_t index = stamp / kSecondNs;
    Second& second = seconds_[index % kSeconds];
    if (!second.used || second.index != index) {
        second = {index, true, lead, 0};
    } else {
        second.highest_lead = std::max(second.highest_lead, lead);
    }
    if (advance > 0 && (second.shortest_advance == 0 || advance < second.shortest_advance)) {
        second.shortest_advance = advance;
    }
    has_stamp_ = true;
    data_type_ = data_type;
    last_stamp_ = stamp;
}

std::uint64_t SendTimes::last_sent_ns(std::uint64_t refused_after, std::uint64_t now_ns) const {
    if (!has_last_) {
        return 0;
    }
    const std::uint64_t received = std::min(last_received_ns_, now_ns);
    if (!has_stamp_) {
        return received;
    }
    const std::uint64_t newest = last_stamp_ / kSecondNs;
    const auto kept = [newest](const Second& second) {
        return second.used && second.index <= newest && newest - second.index < kSeconds;
    };
    std::int64_t lead = 0;
    bool any = false;
    std::uint64_t step = 0;
    for (const Second& second : seconds_) {
        if (!kept(second)) {
            continue;
        }
        lead = any ? std::max(lead, second.highest_lead) : second.highest_lead;
        any = true;
        if (second.shortest_advance != 0 && (step == 0 || second.shortest_advance < step)) {
            step = second.shortest_advance;
        }
    }
    // Two seconds of stamps that stand as far ahead of the host's clock run at its pace.
    const auto agreeing = std::count_if(seconds_.begin(), seconds_.end(), [&](const Second& second) {
        return kept(second) && lead - second.highest_lead <= kLeadsAgreeNs;
    });
    if (agreeing < 2 || (refused_after > 0 && step == 0)) {
        return received;
    }
    const std::uint64_t sent_last = last_stamp_ - static_cast<std::uint64_t>(lead);
    if (sent_last >= now_ns) {
        return now_ns;
    }
    if (refused_after == 0) {
        return sent_last;
    }
    // Those refused were sent by now.
    if (refused_after > (now_ns - sent_last) / step) {
        return now_ns;
    }
    return sent_last + refused_after * step;
}

void SendTimes::restart() {
    *this = SendTimes{};
}

}  // namespace zavrin::livox_avia
