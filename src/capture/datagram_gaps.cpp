#include "capture/datagram_gaps.hpp"

#include "domain/packet_format.hpp"

#include <optional>

namespace zavrin::capture {
namespace {

// A stamp that jumps further than this is the device's clock being set (a time sync), not a
// loss: the ring and the socket together hold only seconds of data.
constexpr std::uint64_t kClockJumpNs = 10'000'000'000ull;
// Equal advances in a row that make a stream's first step, and that replace a step the stream
// no longer keeps (a step learned from a start that already lost every other datagram). A
// replacement asks for a long run so that no burst of odd stamps can make one.
constexpr std::uint32_t kRunToLearnStep = 4;
constexpr std::uint32_t kRunToReplaceStep = 64;
constexpr std::uint32_t kLongestRun = 1024;
// How far an advance may lie from a whole number of steps and still fit it, as a share of the
// step: the device's stamps jitter by far less, a clock that is set moves them by any amount.
constexpr std::uint64_t kFitShareDivisor = 4;

std::optional<std::size_t> stream_of(std::uint8_t data_type) {
    switch (static_cast<domain::DataType>(data_type)) {
    case domain::DataType::SingleReturnPoints:
        return 0;
    case domain::DataType::DualReturnPoints:
        return 1;
    case domain::DataType::TripleReturnPoints:
        return 2;
    case domain::DataType::ImuReading:
        return 3;
    default:
        return std::nullopt;
    }
}

std::uint64_t stamp_of(const domain::RawPacket& packet) {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        stamp |= static_cast<std::uint64_t>(packet.bytes[domain::kTimestampOffset + i]) << (8 * i);
    }
    return stamp;
}

bool near(std::uint64_t advance, std::uint64_t step) {
    const std::uint64_t apart = advance > step ? advance - step : step - advance;
    return apart <= step / kFitShareDivisor;
}

}  // namespace

void DatagramGaps::learn_step(Stream& stream, std::uint64_t advance) {
    if (stream.candidate_run > 0 && near(advance, stream.candidate_sum / stream.candidate_run)) {
        ++stream.candidate_run;
        stream.candidate_sum += advance;
        if (stream.candidate_run == kLongestRun) {
            // Halved to bound the sum; the mean stays.
            stream.candidate_run /= 2;
            stream.candidate_sum /= 2;
        }
    } else {
        stream.candidate_sum = advance;
        stream.candidate_run = 1;
    }
    const std::uint64_t mean = stream.candidate_sum / stream.candidate_run;
    // The mean of a run, so that the step is the device's pace rather than one advance's jitter.
    const bool settles =
        stream.candidate_run >= kRunToLearnStep && (stream.step == 0 || near(mean, stream.step));
    const bool replaces = stream.candidate_run >= kRunToReplaceStep;
    if (settles || replaces) {
        stream.step = mean;
    }
}

// The number of steps the advance spans, or 0 when it fits none (or no step is known yet).
std::uint64_t DatagramGaps::whole_steps(const Stream& stream, std::uint64_t advance) {
    if (stream.step == 0) {
        return 0;
    }
    const std::uint64_t steps = (advance + stream.step / 2) / stream.step;
    if (steps == 0) {
        return 0;
    }
    const std::uint64_t spanned = steps * stream.step;
    const std::uint64_t apart = advance > spanned ? advance - spanned : spanned - advance;
    return apart <= stream.step / kFitShareDivisor ? steps : 0;
}

std::uint64_t DatagramGaps::note(const domain::RawPacket& packet) {
    if (packet.bytes.size() < domain::kPacketHeaderSize) {
        return 0;
    }
    const std::optional<std::size_t> index = stream_of(packet.bytes[domain::kDataTypeOffset]);
    if (!index) {
        return 0;
    }
    Stream& stream = streams_[*index];
    const std::uint8_t timestamp_type = packet.bytes[domain::kTimestampTypeOffset];
    const std::uint64_t stamp = stamp_of(packet);
    if ((stream.seen || stream.step != 0) && stream.timestamp_type != timestamp_type) {
        // Another clock: neither where the count stood nor the step carries over.
        stream = Stream{};
    }
    const bool forward =
        stream.seen && stamp > stream.last_stamp && stamp - stream.last_stamp <= kClockJumpNs;
    std::uint64_t lost = 0;
    if (!forward) {
        // The first stamp, or the clock set back or far ahead: the count starts here, though
        // only once the next stamp shows this one was no odd one.
        stream.candidate_run = 0;
        stream.pending = 0;
        stream.anchored = !stream.seen;
    } else {
        const std::uint64_t advance = stamp - stream.last_stamp;
        learn_step(stream, advance);
        const std::uint64_t steps = stream.anchored ? whole_steps(stream, advance) : 0;
        if (steps > 0) {
            // This datagram continues from the last one, so the gap before the last one was real.
            lost = stream.pending;
            stream.pending = steps - 1;
        } else {
            // A gap that led to a stamp fitting no step says nothing about the device.
            stream.pending = 0;
        }
        // A stamp that fits no step may be the odd one: the next only stands the count on it.
        stream.anchored = steps > 0 || !stream.anchored || stream.step == 0;
    }
    stream.seen = true;
    stream.timestamp_type = timestamp_type;
    stream.last_stamp = stamp;
    missing_ += lost;
    return lost;
}

void DatagramGaps::restart() {
    // The step is the device's and stays; where each stream stood does not.
    for (Stream& stream : streams_) {
        Stream fresh;
        fresh.step = stream.step;
        fresh.timestamp_type = stream.timestamp_type;
        stream = fresh;
    }
}

}  // namespace zavrin::capture
