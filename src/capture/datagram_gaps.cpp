#include "capture/datagram_gaps.hpp"

#include "domain/packet_format.hpp"

#include <algorithm>
#include <cstdlib>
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
// Advances of one step after which a step is the stream's own: a loss as lasting as every other
// datagram from the start no longer makes it.
constexpr std::uint32_t kAdvancesToTrustStep = 64;
// Datagrams that go on from a gap before it counts: more than a clock set ahead for a moment
// stamps before it is set back.
constexpr std::uint32_t kContinuedToCount = 16;
// How much further ahead of the host's receive time than the datagrams read soonest a stamp must
// stand to be the device's clock set: more than a host that reads in bursts of tens of
// milliseconds moves the receive times by, less than the tenths of a second a time source sets a
// clock that ran free by. A hole on the wire keeps the stamps where they stood against the host's
// clock; a thread held up only makes the host receive late.
constexpr std::int64_t kHostTimingNs = 50'000'000;
// The stream's time over which the lead after a setting must not have risen before it is taken:
// long enough that a host that reads in bursts, or behind a starved thread, read one datagram of
// it at once.
constexpr std::uint64_t kLeadSettlesWithinNs = 200'000'000;
// Datagrams behind the furthest stamp by fewer steps than this overtook others on the way; one
// further behind finds the clock set back.
constexpr std::uint64_t kOvertakenWithinSteps = 16;
// How far an advance may lie from a whole number of steps and still fit it, as a share of the
// step: the device's stamps jitter by far less, a clock that is set moves them by any amount.
constexpr std::uint64_t kFitShareDivisor = 4;

constexpr std::size_t kImuStream = 3;
// The Avia sends 240,000 beams a second in every return mode, 96 beams a datagram on one
// return, 48 on two and 30 on three, and 200 IMU readings a second: no stream of it keeps a
// shorter period than these, in the order of the streams.
constexpr std::array<std::uint64_t, 4> kDevicePeriodNs{400'000, 200'000, 125'000, 5'000'000};

// Read for every datagram the pump takes, from more than one caller: kept inline in each.
[[gnu::always_inline]] inline std::optional<std::size_t> stream_of(std::uint8_t data_type) {
    switch (static_cast<domain::DataType>(data_type)) {
    case domain::DataType::SingleReturnPoints:
        return 0;
    case domain::DataType::DualReturnPoints:
        return 1;
    case domain::DataType::TripleReturnPoints:
        return 2;
    case domain::DataType::ImuReading:
        return kImuStream;
    default:
        return std::nullopt;
    }
}

// The shortest advance that may be a stream's step: its device period, less the jitter a fit allows.
std::uint64_t shortest_step(std::size_t stream) {
    return kDevicePeriodNs[stream] - kDevicePeriodNs[stream] / kFitShareDivisor;
}

std::uint64_t stamp_of(const domain::RawPacket& packet) {
    std::uint64_t stamp = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        stamp |= static_cast<std::uint64_t>(packet.bytes[domain::kTimestampOffset + i]) << (8 * i);
    }
    return stamp;
}

// How far the stamp stands ahead of the host's receive time (behind when negative); nothing for a
// packet without a receive time.
std::optional<std::int64_t> lead_of(const domain::RawPacket& packet, std::uint64_t stamp) {
    if (packet.host_time_ns == 0) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(stamp - packet.host_time_ns);
}

bool near(std::uint64_t advance, std::uint64_t step) {
    const std::uint64_t apart = advance > step ? advance - step : step - advance;
    return apart <= step / kFitShareDivisor;
}

// The number of steps the advance spans, or 0 when it fits none.
std::uint64_t whole_steps(std::uint64_t step, std::uint64_t advance) {
    const std::uint64_t steps = (advance + step / 2) / step;
    if (steps == 0) {
        return 0;
    }
    const std::uint64_t spanned = steps * step;
    const std::uint64_t apart = advance > spanned ? advance - spanned : spanned - advance;
    return apart <= step / kFitShareDivisor ? steps : 0;
}

// The steps from `from` forward to `to`, or 0 when `to` is not ahead within a clock jump or fits none.
std::uint64_t steps_between(std::uint64_t step, std::uint64_t from, std::uint64_t to) {
    return to > from && to - from <= kClockJumpNs ? whole_steps(step, to - from) : 0;
}

}  // namespace

DatagramGaps::Learned DatagramGaps::learn_step(Stream& stream, std::uint64_t advance,
                                               std::uint64_t shortest) {
    if (advance < shortest) {
        // Faster than the device ever sends: odd stamps, not its pace.
        stream.candidate_run = 0;
        return Learned::Nothing;
    }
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
    // The mean of a run, so that the step is the device's pace rather than one advance's jitter.
    const std::uint64_t mean = stream.candidate_sum / stream.candidate_run;
    if (stream.candidate_run < kRunToLearnStep) {
        return Learned::Nothing;
    }
    if (stream.step == 0) {
        stream.step = mean;
        stream.single_steps = stream.candidate_run;
        stream.skipping_advances = 0;
        stream.trusted = false;
        stream.untrusted_lost = 0;
        stream.lapsed_lost = 0;
        stream.has_furthest = false;
        return Learned::NewStep;
    }
    if (near(mean, stream.step)) {
        stream.step = mean;
        return Learned::Nothing;
    }
    // Once trusted, a run of whole steps is a loss that lasts, never a slower device. A step not
    // yet trusted gives way to any pace the stream keeps for long, and a trusted one to a pace
    // that fits no whole number of steps; a step learned from a long run is trusted at once.
    if (stream.candidate_run >= kRunToReplaceStep &&
        (!stream.trusted || whole_steps(stream.step, mean) == 0)) {
        const bool returned = stream.lapsed_step != 0 && near(mean, stream.lapsed_step);
        if (!returned && !stream.trusted && whole_steps(stream.step, mean) >= 2) {
            // The places skipped at the step given way go on being counted at it, in case the
            // stream's pace returns to it.
            stream.lapsed_step = stream.step;
            stream.lapse_booked = 0;
        } else if (!returned) {
            stream.lapsed_step = 0;
        }
        stream.step = mean;
        stream.trusted = true;
        stream.untrusted_lost = 0;
        return returned ? Learned::LapsedStepReturned : Learned::NewStep;
    }
    return Learned::Nothing;
}

void DatagramGaps::note_advance(Stream& stream, std::uint64_t advance) {
    if (stream.step == 0 || stream.trusted) {
        return;
    }
    if (near(advance, stream.step)) {
        stream.trusted = ++stream.single_steps >= kAdvancesToTrustStep;
    } else if (whole_steps(stream.step, advance) >= 2) {
        ++stream.skipping_advances;
    }
}

// Counts the places the stream skips at a step not yet trusted, or at one that gave way to a
// multiple of it, from the furthest stamp the stream reached.
void DatagramGaps::note_lapse(Stream& stream, std::uint64_t stamp, bool set_ahead_now) {
    const std::uint64_t grid = stream.lapsed_step != 0 ? stream.lapsed_step
                               : stream.trusted        ? 0
                                                       : stream.step;
    if (grid == 0) {
        return;
    }
    const std::uint64_t ahead = stream.has_furthest ? steps_between(grid, stream.furthest, stamp) : 0;
    const std::uint64_t behind = stream.has_furthest ? steps_between(grid, stamp, stream.furthest) : 0;
    if (ahead > 0 && !(ahead > 1 && set_ahead_now)) {
        stream.lapsed_lost += ahead - 1;
        stream.furthest = stamp;
    } else if (behind > 0 && behind < kOvertakenWithinSteps) {
        // It overtook another on the way and fills a place that one left.
        stream.lapsed_lost -= std::min<std::uint64_t>(stream.lapsed_lost, 1);
    } else {
        // The clock was set, or the stamp fits no step: counted from here on.
        stream.has_furthest = true;
        stream.furthest = stamp;
    }
}

void DatagramGaps::follow_lead(Stream& stream, std::uint64_t stamp, std::optional<std::int64_t> lead) {
    if (lead) {
        // The highest lead is that of the datagrams the host read soonest; a datagram read late
        // stands less far ahead, and one that stands much further ahead without being found a
        // setting is a stamp that fits nothing.
        const bool afresh = !stream.has_lead || stream.clock_set;
        const bool rises = !afresh && *lead > stream.lead && *lead - stream.lead <= kHostTimingNs;
        if (afresh || *lead - stream.lead <= kHostTimingNs) {
            follow_recent_lead(stream, stamp, *lead, afresh);
        }
        stream.lead_unchanged = rises ? 0 : stream.lead_unchanged + 1;
        if (afresh || rises) {
            stream.lead = *lead;
            stream.lead_raised_at = stamp;
        }
        stream.has_lead = true;
    }
    stream.clock_set = false;
}

// The highest lead of the datagrams read within the last one or two spans of the settling time:
// the host's clock and the device's drift apart by parts in a million, so over minutes the highest
// lead of all would stand off by more than a datagram of the fastest stream.
void DatagramGaps::follow_recent_lead(Stream& stream, std::uint64_t stamp, std::int64_t lead, bool afresh) {
    if (afresh || (stamp >= stream.recent_since && stamp - stream.recent_since >= kLeadSettlesWithinNs)) {
        stream.older_lead = afresh ? lead : stream.recent_max_lead;
        stream.recent_max_lead = lead;
        stream.recent_since = stamp;
    } else if (stamp >= stream.recent_since) {
        // A stamp behind the span is one of another setting's, or overtook others.
        stream.recent_max_lead = std::max(stream.recent_max_lead, lead);
    }
}

std::int64_t DatagramGaps::recent_lead(const Stream& stream) {
    return std::min(stream.lead, std::max(stream.recent_max_lead, stream.older_lead));
}

// The lead has not risen for long enough, of datagrams and of the stream's time, that the host
// read one of them at once, however it reads.
bool DatagramGaps::lead_settled(const Stream& stream, std::uint64_t stamp) {
    return stream.lead_unchanged >= kContinuedToCount && stamp >= stream.lead_raised_at &&
           stamp - stream.lead_raised_at >= kLeadSettlesWithinNs;
}

bool DatagramGaps::set_ahead(const Stream& stream, std::optional<std::int64_t> lead) {
    return lead && stream.has_lead && *lead - stream.lead > kHostTimingNs;
}

std::uint64_t DatagramGaps::open_setting(Stream& stream, std::uint64_t stamp, std::uint64_t filled) {
    std::uint64_t counted = 0;
    if (stream.setting_open && !lead_settled(stream, stream.anchor)) {
        // Set again before the host's receive times after the last setting settled (a clock set
        // ahead for a moment and back): the two are measured as one, from the datagrams read
        // soonest before the first to those after this one. Every datagram between, on the grid
        // or not, filled a place, and the places they left count across both, but for those
        // already counted.
        stream.setting_filled += stream.received - stream.setting_received + stream.booked_since_setting;
        stream.held = stream.held_at_setting;
        stream.setting_merged = true;
    } else {
        counted = close_setting(stream);
        if (stream.has_lead) {
            stream.setting_open = true;
            stream.setting_from = stream.anchor;
            stream.setting_filled = filled;
            stream.lead_before_setting = recent_lead(stream);
            stream.held_at_setting = stream.held;
            stream.setting_merged = false;
        }
    }
    stream.setting_to = stamp;
    stream.setting_received = stream.received;
    stream.lead_unchanged = 0;
    stream.booked_since_setting = 0;
    stream.clock_set = true;
    return counted;
}

// What the host's clock says went by across the setting, less what the stamps moved by the
// setting itself: the places in between that no datagram filled were lost. A setting too small
// for the host's timing to tell is left to the stamps, but for a jump too long to be a setting.
std::uint64_t DatagramGaps::close_setting(Stream& stream) {
    if (!stream.setting_open) {
        return 0;
    }
    stream.setting_open = false;
    const std::int64_t set_by = stream.lead - stream.lead_before_setting;
    const std::int64_t advance = static_cast<std::int64_t>(stream.setting_to - stream.setting_from);
    // A stamp further ahead than a clock jump that the host's clock followed was a hole after all,
    // and a clock set and set back again leaves the stamps on both sides as they were.
    const bool told_by_host = std::abs(set_by) > kHostTimingNs;
    const bool hole = advance > static_cast<std::int64_t>(kClockJumpNs);
    if (!told_by_host && !hole && !stream.setting_merged) {
        return 0;
    }
    const std::int64_t host_advance = told_by_host ? advance - set_by : advance;
    if (host_advance <= 0) {
        return 0;
    }
    // The lead after the setting is that of the datagrams read soonest, which a host reads a little
    // late all the same: what the host's clock says went by stands up to most of a step above the
    // truth, never much below it.
    const std::uint64_t steps =
        (static_cast<std::uint64_t>(host_advance) + stream.step / kFitShareDivisor) / stream.step;
    const std::uint64_t places = steps > 1 ? steps - 1 : 0;
    return places - std::min(places, stream.setting_filled);
}

std::uint64_t DatagramGaps::book(Stream& stream, std::uint64_t lost) {
    if (!stream.trusted) {
        stream.untrusted_lost += lost;
        return 0;
    }
    const std::uint64_t counted = lost + stream.untrusted_lost;
    stream.untrusted_lost = 0;
    missing_ += counted;
    if (stream.lapsed_step != 0) {
        stream.lapse_booked += counted;
    }
    return counted;
}

void DatagramGaps::anchor_at(Stream& stream, std::uint64_t stamp) {
    stream.anchored = true;
    stream.anchor = stamp;
    stream.anchor_received = stream.received;
    stream.pending = 0;
    stream.off_grid = 0;
    stream.has_stray = false;
    // A gap already gone on from still counts on the new grid; one that was not has no datagram
    // after it, so nothing says the device sent into it.
    stream.has_fallback = stream.has_fallback && stream.held > 0;
}

std::uint64_t DatagramGaps::count_from_anchor(Stream& stream, std::uint64_t stamp, bool set_ahead_now) {
    if (const std::uint64_t steps = steps_between(stream.step, stream.anchor, stamp); steps > 0) {
        if (steps > 1 && set_ahead_now) {
            // The stamps went ahead and the host's clock did not follow: the device's clock was
            // set ahead, and the stream goes on from here. The places missing before the anchor
            // went by on the host's clock too, so they were lost all the same.
            const std::uint64_t filled_before = std::min(stream.pending, stream.off_grid);
            stream.held += stream.pending - filled_before;
            const std::uint64_t counted = open_setting(stream, stamp, stream.off_grid - filled_before);
            anchor_at(stream, stamp);
            return counted;
        }
        // This datagram continues from the anchor, so the places missing before the anchor were
        // lost, but for those the datagrams that fit no step filled: the device sent those too.
        const std::uint64_t filled_before = std::min(stream.pending, stream.off_grid);
        stream.held += stream.pending - filled_before;
        const std::uint64_t places = steps - 1;
        stream.pending = places - std::min(places, stream.off_grid - filled_before);
        if (stream.pending > 0 && !stream.has_fallback) {
            stream.has_fallback = true;
            stream.fallback = stream.anchor;
            stream.fallback_received = stream.anchor_received;
        }
        std::uint64_t lost = 0;
        if (stream.held > 0 && ++stream.held_continued >= kContinuedToCount) {
            lost = stream.held;
            stream.booked_since_setting += lost;
            stream.held = 0;
            stream.held_continued = 0;
            // The gap this datagram opens, if any, is the oldest not yet counted.
            stream.fallback = stream.anchor;
            stream.fallback_received = stream.anchor_received;
        }
        stream.has_fallback = stream.has_fallback && (stream.held > 0 || stream.pending > 0);
        stream.anchor = stamp;
        stream.anchor_received = stream.received;
        stream.off_grid = 0;
        stream.has_stray = false;
        return lost;
    }
    if (stream.has_fallback && stamp < stream.anchor && returns_to_fallback(stream, stamp)) {
        return return_to_fallback(stream, stamp);
    }
    if (stream.has_stray && steps_between(stream.step, stream.stray, stamp) > 0) {
        // It continues from the last odd stamp instead: the clock was set there, and what lay
        // across the setting says nothing about the device. Places found missing before it while
        // the host's clock went on with the stamps were lost all the same, but for those the
        // other odd stamps filled.
        std::uint64_t filled = stream.off_grid;
        if (stream.has_lead) {
            const std::uint64_t filled_before = std::min(stream.pending, stream.off_grid - 1);
            stream.held += stream.pending - filled_before;
            filled -= filled_before;
        }
        const std::uint64_t counted = open_setting(stream, stamp, filled);
        anchor_at(stream, stamp);
        return counted;
    }
    ++stream.off_grid;
    stream.has_stray = true;
    stream.stray = stamp;
    return 0;
}

// Datagrams that arrived after the fallback, before this one.
std::uint64_t DatagramGaps::arrived_since_fallback(const Stream& stream) {
    return stream.received - stream.fallback_received - 1;
}

// The stamp goes on from where the stream stood before its gaps, past as many places as
// datagrams arrived since: a datagram that only overtook another on the way lands short of that.
bool DatagramGaps::returns_to_fallback(const Stream& stream, std::uint64_t stamp) {
    const std::uint64_t steps = steps_between(stream.step, stream.fallback, stamp);
    return steps > 0 && steps - 1 >= arrived_since_fallback(stream);
}

std::uint64_t DatagramGaps::return_to_fallback(Stream& stream, std::uint64_t stamp) {
    // Back where the stream stood before its gaps not yet counted: the clock was set ahead
    // meanwhile, and every datagram since filled one of the places in between.
    const std::uint64_t places = steps_between(stream.step, stream.fallback, stamp) - 1;
    const std::uint64_t arrived = arrived_since_fallback(stream);
    stream.held = 0;
    stream.held_continued = 0;
    stream.has_fallback = false;
    anchor_at(stream, stamp);
    return places - std::min(places, arrived);
}

std::uint64_t DatagramGaps::forget_position(Stream& stream) {
    // A gap gone on from but not yet for long still counts: the stretch ended without a sign of
    // a clock set ahead. The step is the device's and stays, and so does how far ahead of the
    // host's clock its stamps stand; where the stream stood does not.
    std::uint64_t counted = book(stream, close_setting(stream) + stream.held);
    if (!stream.trusted && stream.single_steps > stream.skipping_advances) {
        // Too short a stretch to trust its step, but one that kept it more often than it
        // skipped places: those places were lost.
        counted += stream.untrusted_lost;
        missing_ += stream.untrusted_lost;
        stream.untrusted_lost = 0;
    }
    stream.seen = false;
    stream.candidate_sum = 0;
    stream.candidate_run = 0;
    stream.anchored = false;
    stream.pending = 0;
    stream.off_grid = 0;
    stream.has_stray = false;
    stream.received = 0;
    stream.held = 0;
    stream.held_continued = 0;
    stream.has_fallback = false;
    stream.lapsed_step = 0;
    stream.lapsed_lost = 0;
    stream.has_furthest = false;
    stream.clock_set = false;
    return counted;
}

std::uint64_t DatagramGaps::note(const domain::RawPacket& packet) {
    if (packet.bytes.size() < domain::kPacketHeaderSize) {
        return 0;
    }
    const std::optional<std::size_t> index = stream_of(packet.bytes[domain::kDataTypeOffset]);
    if (!index) {
        return 0;
    }
    std::uint64_t counted = 0;
    if (*index != kImuStream) {
        // The device sends points of one return mode at a time: a datagram of this mode ends
        // the stretch of any other, which starts afresh when the device returns to it.
        for (std::size_t other = 0; other < kImuStream; ++other) {
            if (other != *index && streams_[other].seen) {
                counted += forget_position(streams_[other]);
            }
        }
    }
    Stream& stream = streams_[*index];
    const std::uint8_t timestamp_type = packet.bytes[domain::kTimestampTypeOffset];
    const std::uint64_t stamp = stamp_of(packet);
    if ((stream.seen || stream.step != 0) && stream.timestamp_type != timestamp_type) {
        // Another clock: neither where the count stood nor the step carries over.
        stream = Stream{};
    }
    stream.timestamp_type = timestamp_type;
    const std::optional<std::int64_t> lead = lead_of(packet, stamp);
    counted += note_in_stream(stream, *index, stamp, set_ahead(stream, lead));
    follow_lead(stream, stamp, lead);
    if (stream.setting_open && lead_settled(stream, stamp)) {
        counted += book(stream, close_setting(stream));
    }
    return counted;
}

std::uint64_t DatagramGaps::note_in_stream(Stream& stream, std::size_t index, std::uint64_t stamp,
                                           bool set_ahead_now) {
    if (!stream.seen) {
        stream.seen = true;
        stream.last_stamp = stamp;
        if (stream.step != 0) {
            anchor_at(stream, stamp);
        }
        return 0;
    }
    note_lapse(stream, stamp, set_ahead_now);
    Learned learned = Learned::Nothing;
    if (stamp > stream.last_stamp && stamp - stream.last_stamp <= kClockJumpNs) {
        learned = learn_step(stream, stamp - stream.last_stamp, shortest_step(index));
        note_advance(stream, stamp - stream.last_stamp);
    } else {
        stream.candidate_run = 0;
    }
    stream.last_stamp = stamp;
    if (stream.step == 0) {
        return 0;
    }
    ++stream.received;
    if (!stream.anchored || learned != Learned::Nothing) {
        // The count starts on the stamp that settled the step; what came before it is unknown,
        // and so is what a step now replaced counted, unless the stream returned to a step that
        // had given way to a multiple of it: then the multiple's places were lost.
        stream.held = 0;
        stream.held_continued = 0;
        stream.has_fallback = false;
        anchor_at(stream, stamp);
        if (learned != Learned::LapsedStepReturned) {
            return 0;
        }
        const std::uint64_t lapsed = stream.lapsed_lost - std::min(stream.lapsed_lost, stream.lapse_booked);
        stream.lapsed_step = 0;
        stream.lapsed_lost = 0;
        stream.has_furthest = false;
        return book(stream, lapsed);
    }
    return book(stream, count_from_anchor(stream, stamp, set_ahead_now));
}

std::uint64_t DatagramGaps::step_ns(const domain::RawPacket& packet) const {
    if (packet.bytes.size() < domain::kPacketHeaderSize) {
        return 0;
    }
    const std::optional<std::size_t> index = stream_of(packet.bytes[domain::kDataTypeOffset]);
    return index ? streams_[*index].step : 0;
}

void DatagramGaps::follow(const domain::RawPacket& packet) {
    if (packet.host_time_ns == 0 || packet.bytes.size() < domain::kPacketHeaderSize) {
        return;
    }
    const std::optional<std::size_t> index = stream_of(packet.bytes[domain::kDataTypeOffset]);
    if (!index) {
        return;
    }
    Stream& stream = streams_[*index];
    const std::uint64_t stamp = stamp_of(packet);
    // A stamp well behind the one before found the clock set back: the lead is taken afresh. One
    // set ahead raises the highest lead by itself.
    const bool set_back = stream.has_lead && stamp + kHostTimingNs < stream.last_stamp;
    const std::int64_t lead = static_cast<std::int64_t>(stamp - packet.host_time_ns);
    stream.lead = stream.has_lead && !set_back ? std::max(stream.lead, lead) : lead;
    stream.has_lead = true;
    stream.last_stamp = stamp;
}

void DatagramGaps::restart() {
    for (Stream& stream : streams_) {
        forget_position(stream);
    }
}

}  // namespace zavrin::capture
