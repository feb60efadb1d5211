#pragma once

// Datagrams the device sent that never reached the pump. The Avia numbers nothing in its
// datagrams, but it stamps each one with its own clock at a fixed step per stream (point datagrams
// of one return mode, IMU readings), and the pump notes each with the host's receive time.
//
// A stream is a sequence of runs on one device clock; a time sync that sets the clock ends one and
// begins the next. Within a run the stamps count exactly: an advance of k steps left k - 1 places,
// and a datagram that comes late or twice fills a place only once. Across a setting that comes
// back (the stamps return to the run they left, on its grid), the stamps count exactly too: what
// they skipped, less what the datagrams between filled. Across a setting that lasts, the host's
// clock counts: it went on by the stamps less how far their lead (how far they stand ahead of the
// receive times) moved, each side's lead taken from the datagrams read soonest, whose lead is the
// highest, as the host receives late but never early: before, from the last few hundred
// milliseconds, so that the lead follows the drift between the two clocks; after, once it stopped
// rising by more than the drift (a backlog read late rises to it). So a gap is judged by the lead
// once it settled after it: if it stands where it stood, the gap was a hole on the wire, which the
// stamps count; if it moved, a setting. The kernel's, the ring's and the recorder's own counts of
// what they refused are the pump's, taken as they are. The step is the advance a stream keeps,
// learned from its first datagrams and trusted once kept for a while; a loss that lasts never
// becomes it.
//
// What the host's timing cannot tell: a setting ahead by whole steps that moves the lead by less
// than a step passes for a hole, and one back by a step or two for datagrams that came late or
// twice (two late in a row pass for a setting back); across a setting that lasts, what the host's
// clock says is right within a step where the host reads in bursts, and a single place it says is
// a guess, not counted, where the host reads some datagrams late; a stretch that ends before the lead
// settled counts across it with the lead as it stands, low by as much as the host read late; a
// hole and a setting both within one of the host's bursts tell the setting's places as lost.
// Without receive times (a file made without them) a jump ahead by whole steps within seconds is a
// hole once the stream went on from it, and any other setting that lasts counts nothing across it.

#include "domain/raw_packet.hpp"

#include <array>
#include <cstdint>

namespace zavrin::capture {

class DatagramGaps {
public:
    // Counts the datagrams missing before this one in its stream; returns how far the count grew
    // with it.
    std::uint64_t note(const domain::RawPacket& packet);
    // Counts what is known of the gaps not yet judged and forgets where each stream stood (the
    // recording ends or pauses: what the device sends meanwhile is not wanted). How far the stamps
    // stand ahead of the host's clock carries over: the device and the host stay the same.
    void restart();
    // Keeps the lead of the packet's stream current from a datagram taken while nothing is counted.
    void follow(const domain::RawPacket& packet);
    std::uint64_t missing() const { return missing_; }
    // The stamp advance the packet's stream keeps, in nanoseconds: how long of the device's
    // stream one of its datagrams spans. 0 until a run of them settled it, and for packets of
    // no stream.
    std::uint64_t step_ns(const domain::RawPacket& packet) const;

private:
    // The highest lead of a run's datagrams over the latest stretch of its stamps and the one
    // before (the datagrams read soonest), the lowest (how much later the host read others), and
    // when it last rose by more than the drift.
    struct LeadWindow {
        bool known = false;
        std::uint64_t stretch_from = 0, stretch_ns = 0;
        std::int64_t latest = 0, before = 0, latest_low = 0, before_low = 0;
        std::int64_t risen_to = 0;
        std::uint64_t risen_at = 0;
        std::uint32_t since_risen = 0;
        void start(std::uint64_t stamp, std::int64_t lead);
        void add(std::uint64_t stamp, std::int64_t lead);
        std::int64_t value() const { return latest > before ? latest : before; }
        std::int64_t spread() const { return value() - (latest_low < before_low ? latest_low : before_low); }
        bool settled(std::uint64_t stamp) const;
    };
    // Where a stream stood: its newest stamp, its lead, its counts, and the steps it came by.
    struct Mark {
        std::uint64_t head = 0;
        LeadWindow lead;
        std::uint64_t noted = 0, booked = 0, spacing = 1;
    };
    struct Late {
        std::uint64_t stamp = 0;
        std::int64_t lead = 0;
        bool timed = false, filled_place = false;
    };
    struct Stream {
        std::uint8_t timestamp_type = 0;
        // The step: learned from runs of equal advances, trusted once kept often enough; what it
        // counts until then is held. A step that gave way to a multiple of it before it was
        // trusted goes on counting the places skipped at it, in case the stream's pace returns.
        bool seen = false, trusted = false, has_furthest = false;
        std::uint64_t last_stamp = 0, candidate_sum = 0, step = 0, untrusted_lost = 0;
        std::uint32_t candidate_run = 0, single_steps = 0, skipping_advances = 0;
        std::uint64_t lapsed_step = 0, lapsed_lost = 0, lapse_booked = 0, furthest = 0;
        // The run the count stands on: where it began, its newest stamp, which of the places just
        // behind that a datagram filled (bit i: i + 1 steps behind), its lead, the steps it came
        // by; the distinct datagrams noted and places booked so far, those noted before the run
        // or the jump not yet judged began, those behind the newest stamp since it was reached
        // (the latest of them) and the newest stamps.
        bool placed = false;
        std::uint64_t first = 0, head = 0, filled = 0, spacing = 1;
        LeadWindow lead;
        std::uint64_t noted = 0, booked = 0, run_noted = 0, late = 0;
        Late last_late;
        std::array<std::uint64_t, 8> recent{};
        // A gap not yet judged: where the stream stood before it, whether it is a jump ahead on
        // the grid (its places marked among those behind the newest stamp) or a break in the
        // stamps, and the places that left the window since, its own apart; and the run before
        // the last setting found lasting, which the stamps may come back to.
        bool open = false, by_jump = false, has_left = false;
        Mark from, left;
        std::uint64_t jump_places = 0, held = 0, held_jump = 0;
    };
    enum class Learned { Nothing, NewStep, LapsedStepReturned };
    static Learned learn_step(Stream& stream, std::uint64_t advance, std::uint64_t shortest_step);
    static void note_advance(Stream& stream, std::uint64_t advance);
    static void note_lapse(Stream& stream, std::uint64_t stamp, bool set_ahead_now);
    static void follow_lead(Stream& stream, std::uint64_t stamp, std::int64_t lead);
    std::uint64_t place(Stream& stream, std::uint64_t stamp, bool timed, std::int64_t lead);
    std::uint64_t place_apart(Stream& stream, std::uint64_t stamp, bool timed, std::int64_t lead);
    std::uint64_t advance(Stream& stream, std::uint64_t steps, bool opens_jump);
    std::uint64_t break_run(Stream& stream, std::uint64_t stamp);
    std::uint64_t open_gap(Stream& stream);
    static void begin_run(Stream& stream, std::uint64_t stamp);
    static bool comes_back(const Stream& stream, const Mark& mark, std::uint64_t stamp, bool timed,
                           std::int64_t lead);
    std::uint64_t come_back(Stream& stream, const Mark& mark, std::uint64_t stamp);
    static bool lead_stood(const Stream& stream, bool cut_short);
    std::uint64_t judge(Stream& stream, bool cut_short);
    static std::uint64_t across_by_host(const Stream& stream);
    std::uint64_t absorb(Stream& stream, std::uint64_t unfilled, std::uint64_t unfilled_of_jump);
    std::uint64_t book(Stream& stream, std::uint64_t lost);
    std::uint64_t forget_position(Stream& stream);

    // Point datagrams of one, two and three returns, and IMU readings.
    std::array<Stream, 4> streams_{};
    std::uint64_t missing_ = 0;
};

}  // namespace zavrin::capture
