#include "capture/stream_rates.hpp"

#include "domain/packet_format.hpp"
#include "platform/byte_order.hpp"

#include <algorithm>
#include <iterator>

namespace zavrin::capture {
namespace {

// The span a rate is taken over, and the stamp leap beyond which the stream starts anew.
constexpr std::uint64_t kWindowNs = 1'000'000'000;
// Datagrams closer than this to the mark before the newest share a mark: at 7,500 datagrams a
// second the window then holds about a thousand marks, and a rate is off by under 0.1 %.
constexpr std::uint64_t kMarkSpacingNs = 1'000'000;

}  // namespace

void StreamRate::note(std::uint64_t device_ns, std::uint64_t items, std::int64_t taken_steady_ns) {
    last_taken_ns_ = taken_steady_ns;
    const bool continues = !marks_.empty() && device_ns > marks_.back().device_ns &&
                           device_ns - marks_.back().device_ns <= kWindowNs;
    if (!continues) {
        marks_.clear();
        items_ = 0;
    }
    items_ += items;
    const Mark mark{device_ns, items_};
    if (marks_.size() >= 2 && device_ns - marks_[marks_.size() - 2].device_ns < kMarkSpacingNs) {
        marks_.back() = mark;
    } else {
        marks_.push_back(mark);
    }
    // The oldest mark kept is the newest one a whole window before the newest stamp.
    while (marks_.size() > 2 && marks_[1].device_ns + kWindowNs <= device_ns) {
        marks_.pop_front();
    }
}

std::optional<double> StreamRate::per_second(std::int64_t now_steady_ns) const {
    if (marks_.size() < 2) {
        return std::nullopt;
    }
    // Where the device's clock stands now, as far as this host can tell.
    const std::int64_t quiet_ns = now_steady_ns - last_taken_ns_ - kLateTakeNs;
    const std::uint64_t end =
        marks_.back().device_ns + static_cast<std::uint64_t>(std::max<std::int64_t>(0, quiet_ns));
    const std::uint64_t start = std::max(end > kWindowNs ? end - kWindowNs : 0, marks_.front().device_ns);
    // The items after `start`: each mark's own items came up to its stamp, so those of the newest
    // mark at or before `start` came before the span. `start` is never before the first mark, so
    // there is one.
    const auto first_after =
        std::upper_bound(marks_.begin(), marks_.end(), start,
                         [](std::uint64_t t, const Mark& mark) { return t < mark.device_ns; });
    const double items = static_cast<double>(marks_.back().items - std::prev(first_after)->items);
    return items / (static_cast<double>(end - start) * 1e-9);
}

void StreamRates::note(const domain::RawPacket& packet, std::int64_t taken_steady_ns) {
    const std::vector<std::uint8_t>& bytes = packet.bytes;
    if (bytes.size() < domain::kPacketHeaderSize ||
        !domain::is_supported_timestamp_type(bytes[domain::kTimestampTypeOffset])) {
        return;
    }
    const std::uint8_t type = bytes[domain::kDataTypeOffset];
    const auto stamp = platform::read_le<std::uint64_t>(bytes, domain::kTimestampOffset);
    const std::size_t body = bytes.size() - domain::kPacketHeaderSize;
    if (type == domain::data_type_byte(domain::DataType::ImuReading)) {
        if (body >= domain::kImuBodySize) imu_.note(stamp, 1, taken_steady_ns);
        return;
    }
    if (const std::size_t returns = domain::point_returns_in(bytes); returns != 0) {
        points_.note(stamp, returns, taken_steady_ns);
    }
}

}  // namespace zavrin::capture
