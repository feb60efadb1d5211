#include "capture/datagram_gaps.hpp"

#include "domain/packet_format.hpp"

#include <algorithm>
#include <bit>
#include <optional>

namespace zavrin::capture {
namespace {
// A stamp that jumps further ahead than this is the device's clock being set, not a hole: the
// ring and the socket together hold only seconds of data.
constexpr std::uint64_t kClockJumpNs = 10'000'000'000ull;
// Equal advances in a row that make a stream's first step, and (so that no burst of odd stamps
// can) replace a step the stream no longer keeps; advances of one step that make it trusted.
constexpr std::uint32_t kRunToLearnStep = 4;
constexpr std::uint32_t kRunToReplaceStep = 64;
constexpr std::uint32_t kLongestRun = 1024;
constexpr std::uint32_t kAdvancesToTrustStep = 64;
// Datagrams that go on from a gap before it counts where the host's clock cannot tell: more than
// a clock set ahead for a moment stamps before it is set back.
constexpr std::uint32_t kContinuedToCount = 16;
// More than a host that reads in bursts of tens of milliseconds blurs the lead by.
constexpr std::int64_t kHostTimingNs = 50'000'000;
// The stamps' span of one stretch of the lead, at least: short enough that clocks drifting apart by
// 200 parts in a million move it by a small share of a step; twice as long as the host read some
// datagrams later than others, so that each holds one it read soon.
constexpr std::uint64_t kLeadStretchNs = 100'000'000;
// The lead has settled when it has not risen, by more than the drift, for this long of the stream.
constexpr std::uint64_t kLeadSettlesWithinNs = 200'000'000;
constexpr std::int64_t kLeadRiseNs = 50'000;
// Places behind the newest stamp that a datagram that comes late or twice is matched against.
constexpr std::uint64_t kWindowPlaces = 64;
// How far an advance may lie from whole steps and still fit them, as a share of the step.
constexpr std::uint64_t kFitShareDivisor = 4;

constexpr std::size_t kImuStream = 3;
// The Avia sends 240,000 beams a second in every return mode, 96 beams a datagram on one
// return, 48 on two and 30 on three, and 200 IMU readings a second: no stream of it keeps a
// shorter period than these, in the order of the streams.
constexpr std::array<std::uint64_t, 4> kDevicePeriodNs{400'000, 200'000, 125'000, 5'000'000};

// Read for every datagram the pump takes, from more than one caller: kept inline in each.
[[gnu::always_inline]] inline std::optional<std::size_t> stream_of(const domain::RawPacket& packet) {
    if (packet.bytes.size() < domain::kPacketHeaderSize) return std::nullopt;
    switch (static_cast<domain::DataType>(packet.bytes[domain::kDataTypeOffset])) {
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

// The number of steps the advance spans, or 0 when it fits none.
std::uint64_t whole_steps(std::uint64_t step, std::uint64_t advance) {
    const std::uint64_t steps = (advance + step / 2) / step;
    if (steps == 0) return 0;
    const std::uint64_t spanned = steps * step;
    const std::uint64_t apart = advance > spanned ? advance - spanned : spanned - advance;
    return apart <= step / kFitShareDivisor ? steps : 0;
}

// The steps from `from` forward to `to`, or 0 when `to` is not ahead within a clock jump or fits none.
std::uint64_t steps_between(std::uint64_t step, std::uint64_t from, std::uint64_t to) {
    return to > from && to - from <= kClockJumpNs ? whole_steps(step, to - from) : 0;
}

// The bits of the places behind the newest stamp that an advance of `steps` pushes out of the window.
std::uint64_t leaving(std::uint64_t steps) {
    return steps >= kWindowPlaces ? ~0ull : ~0ull << (kWindowPlaces - steps);
}

std::uint64_t shifted(std::uint64_t bits, std::uint64_t steps) {
    return steps >= kWindowPlaces ? 0 : bits << steps;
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
    if (stream.candidate_run < kRunToLearnStep) return Learned::Nothing;
    if (stream.step == 0) {
        stream.step = mean;
        stream.single_steps = stream.candidate_run;
        stream.skipping_advances = 0;
        stream.trusted = stream.has_furthest = false;
        stream.untrusted_lost = stream.lapsed_lost = 0;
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
    if (stream.step == 0 || stream.trusted) return;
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
    if (grid == 0) return;
    const std::uint64_t ahead = stream.has_furthest ? steps_between(grid, stream.furthest, stamp) : 0;
    const std::uint64_t behind = stream.has_furthest ? steps_between(grid, stamp, stream.furthest) : 0;
    if (ahead > 0 && !(ahead > 1 && set_ahead_now)) {
        stream.lapsed_lost += ahead - 1;
        stream.furthest = stamp;
    } else if (behind > 0 && behind < kWindowPlaces) {
        // It overtook another on the way and fills a place that one left.
        stream.lapsed_lost -= std::min<std::uint64_t>(stream.lapsed_lost, 1);
    } else {
        // The clock was set, or the stamp fits no step: counted from here on.
        stream.has_furthest = true;
        stream.furthest = stamp;
    }
}

void DatagramGaps::LeadWindow::start(std::uint64_t stamp, std::int64_t lead) {
    *this = {true, stamp, kLeadStretchNs, lead, lead, lead, lead, lead, stamp, 0};
}

void DatagramGaps::LeadWindow::add(std::uint64_t stamp, std::int64_t lead) {
    if (!known) {
        start(stamp, lead);
        return;
    }
    if (stamp >= stretch_from + stretch_ns) {
        stretch_ns = std::max<std::uint64_t>(kLeadStretchNs, 2 * static_cast<std::uint64_t>(spread()));
        before = latest;
        before_low = latest_low;
        latest = lead;
        latest_low = lead;
        stretch_from = stamp;
    } else {
        latest = std::max(latest, lead);
        latest_low = std::min(latest_low, lead);
    }
    const bool rose = lead > risen_to + kLeadRiseNs;
    risen_to = rose ? lead : risen_to;
    risen_at = rose ? stamp : risen_at;
    since_risen = rose ? 0 : since_risen + 1;
}

// Long enough without rising, of datagrams and of the stream's time, that the host read one of
// them at once, however it reads.
bool DatagramGaps::LeadWindow::settled(std::uint64_t stamp) const {
    return known && since_risen >= kContinuedToCount && stamp >= risen_at + kLeadSettlesWithinNs;
}

void DatagramGaps::begin_run(Stream& stream, std::uint64_t stamp) {
    stream.placed = true;
    stream.recent.fill(stamp);
    stream.first = stamp;
    stream.head = stamp;
    stream.filled = ~0ull;
    stream.jump_places = 0;
    stream.run_noted = stream.noted;
    stream.spacing = 1;
}

std::uint64_t DatagramGaps::place(Stream& stream, std::uint64_t stamp, bool timed, std::int64_t lead) {
    if (!stream.placed) {
        begin_run(stream, stamp);
        return 0;
    }
    // The common case: the run's next datagram, with no gap to judge and no run to come back to.
    if (!stream.open && stamp > stream.head && near(stamp - stream.head, stream.step) &&
        (!stream.has_left ||
         (timed && lead <= stream.lead.value() + static_cast<std::int64_t>(stream.step / 2)))) {
        stream.recent[stream.noted++ % stream.recent.size()] = stamp;
        const std::uint64_t counted = (stream.filled >> (kWindowPlaces - 1)) == 0 ? book(stream, 1) : 0;
        stream.filled = stream.filled << 1 | 1;
        stream.head += stream.step;
        stream.spacing = 1;
        stream.late = 0;
        if (timed) stream.lead.add(stamp, lead);
        return counted;
    }
    // A datagram that comes twice (a switch on the way repeats it) carries the very stamp again.
    if (stamp <= stream.head &&
        std::find(stream.recent.begin(), stream.recent.end(), stamp) != stream.recent.end()) {
        return 0;
    }
    stream.recent[stream.noted % stream.recent.size()] = stamp;
    std::uint64_t counted = 0;
    if (const std::uint64_t behind = stamp < stream.head ? steps_between(stream.step, stamp, stream.head) : 0;
        behind > 0 && behind <= kWindowPlaces) {
        if (stream.late == 0 || steps_between(stream.step, stream.last_late.stamp, stamp) != 1) {
            // Late: it fills its place, unless another did (a clock set back by a step or two).
            const std::uint64_t bit = 1ull << (behind - 1);
            stream.last_late = {stamp, lead, timed, (stream.filled & bit) == 0};
            stream.filled |= bit;
            ++stream.noted;
            ++stream.late;
            if (timed) stream.lead.add(stamp, lead);
            return 0;
        }
        // It goes on from the late one before it: that one was where the clock was set back, or
        // where it came back to a run it left.
        if (stream.last_late.filled_place && behind < kWindowPlaces) stream.filled &= ~(1ull << behind);
        --stream.noted;
        --stream.late;
        const Late moved = stream.last_late;
        counted = place_apart(stream, moved.stamp, moved.timed, moved.lead);
    }
    return counted + place_apart(stream, stamp, timed, lead);
}

// Places a datagram that is not one of the places just behind the newest stamp.
std::uint64_t DatagramGaps::place_apart(Stream& stream, std::uint64_t stamp, bool timed, std::int64_t lead) {
    std::uint64_t counted = 0;
    bool gap_begins = false;  // the lead after it is taken afresh
    const Mark* back = stream.open ? &stream.from : stream.has_left ? &stream.left : nullptr;
    if (back != nullptr && comes_back(stream, *back, stamp, timed, lead)) {
        counted = come_back(stream, *back, stamp);
    } else if (const std::uint64_t ahead = steps_between(stream.step, stream.head, stamp); ahead > 0) {
        if (ahead > 1 && stream.open && stream.by_jump && stream.lead.since_risen >= kContinuedToCount &&
            lead_stood(stream, true)) {
            counted = judge(stream, true);
        }
        gap_begins = ahead > 1 && !stream.open;
        counted += advance(stream, ahead, gap_begins);
    } else {
        gap_begins = true;
        counted = break_run(stream, stamp);
    }
    ++stream.noted;
    stream.late = 0;
    if (timed) gap_begins ? stream.lead.start(stamp, lead) : stream.lead.add(stamp, lead);
    // A hole shows as soon as the datagrams after it are read as they come, the lead standing
    // where it stood; anything else once the lead settled.
    if (stream.open && (timed ? stream.lead.settled(stamp) ||
                                    (stream.by_jump && stream.lead.since_risen >= kContinuedToCount &&
                                     lead_stood(stream, false))
                              : stream.noted - stream.run_noted > kContinuedToCount)) {
        counted += judge(stream, false);
    }
    return counted;
}

// The stamps go on ahead on the run's grid: the places they skipped leave the window, unfilled,
// as the window moves on. A jump while no gap waits opens one: its places are lost if the lead
// after it stands where it stood, and were never sent if it moved (a setting by whole steps).
std::uint64_t DatagramGaps::advance(Stream& stream, std::uint64_t steps, bool opens_jump) {
    std::uint64_t counted = 0;
    if (opens_jump) {
        counted = open_gap(stream);
        stream.filled = ~0ull;
        stream.by_jump = true;
        stream.run_noted = stream.noted;
    }
    if (const std::uint64_t unfilled = ~stream.filled & leaving(steps); unfilled != 0) {
        counted += absorb(stream, static_cast<std::uint64_t>(std::popcount(unfilled & ~stream.jump_places)),
                          static_cast<std::uint64_t>(std::popcount(unfilled & stream.jump_places)));
    }
    stream.filled = shifted(stream.filled, steps) | shifted(1, steps - 1);
    stream.jump_places = shifted(stream.jump_places, steps);
    const std::uint64_t places = steps - 1;
    const std::uint64_t beyond = places > kWindowPlaces ? places - kWindowPlaces : 0;
    stream.head += steps * stream.step;
    stream.spacing = steps;
    if (opens_jump) {
        stream.jump_places |= places >= kWindowPlaces ? ~0ull : (1ull << places) - 1;
        stream.first = stream.head;
        counted += absorb(stream, 0, beyond);
    } else if (beyond > 0) {
        counted += absorb(stream, beyond, 0);
    }
    return counted;
}

// A stamp that fits neither the run nor one it may come back to begins a run on another clock.
// What the places of a run set and set again before the gap was judged tell is in the host's
// clock across the whole, from where the stream stood before the first.
std::uint64_t DatagramGaps::break_run(Stream& stream, std::uint64_t stamp) {
    const std::uint64_t counted = stream.open ? 0 : open_gap(stream);
    stream.by_jump = false;
    stream.held = stream.held_jump = 0;
    begin_run(stream, stamp);
    return counted;
}

// Where the stream stands is marked (datagrams that came after its newest stamp but behind it are
// of the stream after it), and the places left behind it count.
std::uint64_t DatagramGaps::open_gap(Stream& stream) {
    const std::uint64_t counted =
        absorb(stream, static_cast<std::uint64_t>(std::popcount(~stream.filled)), 0);
    stream.open = true;
    stream.from = {stream.head, stream.lead, stream.noted - stream.late, stream.booked, stream.spacing};
    stream.held = stream.held_jump = 0;
    return counted;
}

// The stamp continues the run the mark holds, past as many places as datagrams came since (one
// that only overtook others lands short of that), from behind the newest stamp, or from a run
// that is not on the mark's grid ahead of it.
bool DatagramGaps::comes_back(const Stream& stream, const Mark& mark, std::uint64_t stamp, bool timed,
                              std::int64_t lead) {
    // Ahead of the newest stamp, only with the lead the mark had, higher than the run's: a hole in
    // a run set back from the mark would land on its grid too.
    if (stamp > stream.head && timed &&
        lead <= stream.lead.value() + static_cast<std::int64_t>(stream.step / 2)) {
        return false;
    }
    const std::uint64_t steps = stamp > mark.head ? whole_steps(stream.step, stamp - mark.head) : 0;
    if (steps == 0 || steps - 1 < stream.noted - mark.noted) return false;
    if (stamp < stream.head) return true;
    if (stamp - mark.head > kClockJumpNs) return false;
    if (&mark == &stream.from && stream.by_jump) {
        // A jump ahead on the grid with the lead fallen far below the mark's was a clock set
        // back across a hole: a datagram with the mark's lead again comes back to it.
        const std::int64_t blur = std::max(static_cast<std::int64_t>(stream.step / 2), mark.lead.spread());
        return timed && stream.lead.value() + blur < mark.lead.value() && lead > stream.lead.value() + blur;
    }
    // Ahead of the newest stamp, it comes back from a run behind the mark or off its grid, or
    // from a few odd stamps; a run on the mark's grid (a clock set back by a few steps) goes on.
    const std::uint64_t tolerance = stream.step / kFitShareDivisor;
    if (stream.first + tolerance < mark.head) return true;
    const std::uint64_t apart = stream.first > mark.head ? stream.first - mark.head : 0;
    const bool off_grid = apart > tolerance && whole_steps(stream.step, apart) == 0;
    return off_grid || stream.noted - stream.run_noted < kContinuedToCount;
}

// Back on the run the mark holds: every datagram since filled one of the places in between, and
// the places left are lost, but for those already counted since.
std::uint64_t DatagramGaps::come_back(Stream& stream, const Mark& mark, std::uint64_t stamp) {
    const std::uint64_t places = whole_steps(stream.step, stamp - mark.head) - 1;
    const std::uint64_t accounted = stream.noted - mark.noted + stream.booked - mark.booked;
    const std::uint64_t lost = places - std::min(places, accounted);
    stream.lead = mark.lead;
    if (&mark == &stream.left) stream.has_left = false;
    stream.open = false;
    stream.held = stream.held_jump = 0;
    begin_run(stream, stamp);
    return book(stream, lost);
}

// Whether the lead after the gap stands where it stood, as far as the host's timing tells: no
// higher than it blurred the lead before (once that settled, by the stamps between the datagrams
// it came from and the drift; by the host's bursts until then), and lower by no more than that
// and the stamps between the datagrams after it (the host reads fewer of them soon). A hole the
// stream went on from, its datagrams read as they came, but cut short by the next gap before the
// lead settled, is judged within the host's bursts.
bool DatagramGaps::lead_stood(const Stream& stream, bool cut_short) {
    if (!stream.from.lead.known || !stream.lead.known) return true;
    const std::int64_t step = static_cast<std::int64_t>(stream.step);
    const std::int64_t blur = !cut_short && stream.from.lead.settled(stream.from.head)
                                  ? static_cast<std::int64_t>(stream.from.spacing) * step + step / 4
                                  : kHostTimingNs;
    const std::int64_t moved = stream.lead.value() - stream.from.lead.value();
    return moved <= blur && (cut_short || moved >= -blur - static_cast<std::int64_t>(stream.spacing) * step);
}

// A gap after which the lead stands where it stood was a hole: what the stamps skipped is lost.
// One after which it moved, or a break, was a setting: what the host's clock says went by is; the
// run before it may still come back.
std::uint64_t DatagramGaps::judge(Stream& stream, bool cut_short) {
    stream.open = false;
    const bool hole = cut_short || (stream.by_jump && lead_stood(stream, false));
    if (hole) {
        stream.jump_places = 0;
        return book(stream, stream.held + stream.held_jump);
    }
    stream.filled |= stream.jump_places;
    stream.jump_places = 0;
    stream.has_left = true;
    stream.left = stream.from;
    const bool timed = stream.from.lead.known && stream.lead.known;
    return book(stream, (timed ? across_by_host(stream) : 0) + stream.held);
}

// The places the host's clock says went by between where the stream stood before the setting
// and the run after it, less those the datagrams between filled.
std::uint64_t DatagramGaps::across_by_host(const Stream& stream) {
    const std::int64_t elapsed = static_cast<std::int64_t>(stream.first - stream.from.head) -
                                 (stream.lead.value() - stream.from.lead.value());
    const std::uint64_t steps =
        elapsed <= 0 ? 0 : (static_cast<std::uint64_t>(elapsed) + stream.step / 2) / stream.step;
    const std::uint64_t places = steps > 1 ? steps - 1 : 0;
    const std::uint64_t between = stream.run_noted - stream.from.noted;
    const std::uint64_t lost = places - std::min(places, between);
    // A host that reads late reads the soonest datagram up to a step late on either side: one
    // place is then a guess.
    const bool blurred = stream.from.lead.spread() > static_cast<std::int64_t>(stream.step / 2);
    return blurred && lost <= 1 ? 0 : lost;
}

std::uint64_t DatagramGaps::absorb(Stream& stream, std::uint64_t unfilled, std::uint64_t unfilled_of_jump) {
    if (stream.open) {
        stream.held += unfilled;
        stream.held_jump += unfilled_of_jump;
        return 0;
    }
    return book(stream, unfilled + unfilled_of_jump);
}

std::uint64_t DatagramGaps::book(Stream& stream, std::uint64_t lost) {
    stream.booked += lost;
    if (!stream.trusted) {
        stream.untrusted_lost += lost;
        return 0;
    }
    const std::uint64_t counted = lost + stream.untrusted_lost;
    stream.untrusted_lost = 0;
    missing_ += counted;
    if (stream.lapsed_step != 0) stream.lapse_booked += counted;
    return counted;
}

std::uint64_t DatagramGaps::forget_position(Stream& stream) {
    // What is known of a gap not yet judged counts, and so do the places left behind the newest
    // stamp. The step is the device's and stays, and so does the lead; where the stream stood
    // does not.
    std::uint64_t counted = 0;
    if (stream.placed) {
        if (stream.open) counted += judge(stream, false);
        counted += book(stream, static_cast<std::uint64_t>(std::popcount(~stream.filled)));
    }
    if (!stream.trusted && stream.single_steps > stream.skipping_advances) {
        // Too short a stretch to trust its step, but one that kept it more often than it
        // skipped places: those places were lost.
        counted += stream.untrusted_lost;
        missing_ += stream.untrusted_lost;
        stream.untrusted_lost = 0;
    }
    stream.seen = stream.placed = stream.open = stream.has_left = stream.has_furthest = false;
    stream.candidate_sum = stream.candidate_run = 0;
    stream.lapsed_step = stream.lapsed_lost = 0;
    return counted;
}

std::uint64_t DatagramGaps::note(const domain::RawPacket& packet) {
    const std::optional<std::size_t> index = stream_of(packet);
    if (!index) return 0;
    std::uint64_t counted = 0;
    if (*index != kImuStream) {
        // The device sends points of one return mode at a time: a datagram of this mode ends
        // the stretch of any other, which starts afresh when the device returns to it.
        for (std::size_t other = 0; other < kImuStream; ++other) {
            if (other != *index && streams_[other].seen) counted += forget_position(streams_[other]);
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
    // How far the stamp stands ahead of the host's receive time, for a packet that has one.
    const bool timed = packet.host_time_ns != 0;
    const auto lead = static_cast<std::int64_t>(stamp - packet.host_time_ns);
    if (timed && !stream.placed) follow_lead(stream, stamp, lead);
    if (!stream.seen) {
        stream.seen = true;
        stream.last_stamp = stamp;
        if (stream.step != 0) begin_run(stream, stamp);
        return counted;
    }
    note_lapse(stream, stamp, timed && stream.lead.known && lead - stream.lead.value() > kHostTimingNs);
    Learned learned = Learned::Nothing;
    if (stamp > stream.last_stamp && stamp - stream.last_stamp <= kClockJumpNs) {
        // No step is shorter than the device's period, less the jitter a fit allows.
        const std::uint64_t period = kDevicePeriodNs[*index];
        learned = learn_step(stream, stamp - stream.last_stamp, period - period / kFitShareDivisor);
        note_advance(stream, stamp - stream.last_stamp);
    } else {
        stream.candidate_run = 0;
    }
    stream.last_stamp = stamp;
    if (stream.step == 0) return counted;
    if (!stream.placed || learned != Learned::Nothing) {
        // The count starts on the stamp that settled the step; what came before it is unknown,
        // and so is what a step now replaced counted, unless the stream returned to a step that
        // had given way to a multiple of it: then the multiple's places were lost.
        stream.open = false;
        stream.has_left = false;
        begin_run(stream, stamp);
        if (learned == Learned::LapsedStepReturned) {
            const std::uint64_t lapsed =
                stream.lapsed_lost - std::min(stream.lapsed_lost, stream.lapse_booked);
            stream.lapsed_step = stream.lapsed_lost = 0;
            stream.has_furthest = false;
            counted += book(stream, lapsed);
        }
        return counted;
    }
    return counted + place(stream, stamp, timed, lead);
}

// While nothing places the stream, the lead follows its datagrams; a stamp well behind the one
// before found the clock set back, and one whose lead stands well above found it set ahead: the
// lead is taken afresh there.
void DatagramGaps::follow_lead(Stream& stream, std::uint64_t stamp, std::int64_t lead) {
    const bool set = stream.lead.known && (stamp + kHostTimingNs < stream.lead.stretch_from ||
                                           lead > stream.lead.value() + kHostTimingNs);
    if (set) {
        stream.lead.start(stamp, lead);
    } else {
        stream.lead.add(stamp, lead);
    }
}

std::uint64_t DatagramGaps::step_ns(const domain::RawPacket& packet) const {
    const std::optional<std::size_t> index = stream_of(packet);
    return index ? streams_[*index].step : 0;
}

void DatagramGaps::follow(const domain::RawPacket& packet) {
    const std::optional<std::size_t> index = stream_of(packet);
    if (!index || packet.host_time_ns == 0) return;
    const std::uint64_t stamp = stamp_of(packet);
    follow_lead(streams_[*index], stamp, static_cast<std::int64_t>(stamp - packet.host_time_ns));
}

void DatagramGaps::restart() {
    for (Stream& stream : streams_) {
        forget_position(stream);
    }
}

}  // namespace zavrin::capture
