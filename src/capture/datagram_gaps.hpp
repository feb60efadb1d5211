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
// highest, as the host receives late but never early. The lead before is the highest of the last
// few hundred milliseconds, so that it follows the drift between the two clocks; the lead after is
// taken once it has stopped rising (a backlog read late rises to it) by more than the drift. So a
// gap in the stamps is judged once the lead after it settled, not at the first datagram after it:
// a gap after which the lead stands where it stood is a hole on the wire, which the stamps count;
// one after which it moved is a setting. The kernel's, the ring's and the recorder's own counts of
// what they refused are taken as they are, by the pump, not here. The step is the advance a stream
// keeps, learned from its first few datagrams and trusted once it has kept it for a while; a loss
// that lasts never becomes it.
//
// What the host's timing cannot tell is not counted, rather than guessed: a setting ahead by whole
// steps that moves the lead by less than half a step passes for a hole; a setting by no more than
// a few steps passes for datagrams that came late or twice; across a setting that lasts, the host's
// clock counts only once the lead after it settled, so a stretch that ends before then counts
// nothing across it, and what it counts is right within how late the host read the soonest datagram
// on either side (within a step when it reads in bursts). Without receive times (a file made
// without them) a jump ahead by whole steps within seconds is a hole once the stream went on from
// it, and any other setting that lasts counts nothing across it.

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
        std::uint64_t stretch_from = 0;
        std::uint64_t stretch_ns = 0;
        std::int64_t latest = 0;
        std::int64_t before = 0;
        std::int64_t latest_low = 0;
        std::int64_t before_low = 0;
        std::int64_t risen_to = 0;
        std::uint64_t risen_at = 0;
        std::uint32_t since_risen = 0;
        void start(std::uint64_t stamp, std::int64_t lead);
        void add(std::uint64_t stamp, std::int64_t lead);
        std::int64_t value() const { return latest > before ? latest : before; }
        std::int64_t spread() const { return value() - (latest_low < before_low ? latest_low : before_low); }
        bool settled(std::uint64_t stamp) const;
    };
    // Where a stream stood: its newest stamp, its lead, and its counts as of it.
    struct Mark {
        std::uint64_t head = 0;
        LeadWindow lead;
        std::uint64_t noted = 0;
        std::uint64_t booked = 0;
        std::uint64_t spacing = 1;  // the steps the newest stamp advanced by
    };
    struct Late {
        std::uint64_t stamp = 0;
        bool timed = false;
        std::int64_t lead = 0;
        bool filled_place = false;
    };
    struct Stream {
        std::uint8_t timestamp_type = 0;
        // The step: learned from runs of equal advances, trusted once kept often enough; what it
        // counts until then is held. A step that gave way to a multiple of it before it was
        // trusted goes on counting the places skipped at it, in case the stream's pace returns.
        bool seen = false;
        std::uint64_t last_stamp = 0;
        std::uint64_t candidate_sum = 0;
        std::uint32_t candidate_run = 0;
        std::uint64_t step = 0;
        bool trusted = false;
        std::uint32_t single_steps = 0;
        std::uint32_t skipping_advances = 0;
        std::uint64_t untrusted_lost = 0;
        std::uint64_t lapsed_step = 0;
        std::uint64_t lapsed_lost = 0;
        std::uint64_t lapse_booked = 0;
        bool has_furthest = false;
        std::uint64_t furthest = 0;
        // The run the count stands on: where it began, its newest stamp, which of the places just
        // behind that a datagram filled (bit i: i + 1 steps behind), and its lead; the distinct
        // datagrams noted and places booked so far, and those noted before the run, or the jump
        // not yet judged, began.
        bool placed = false;
        std::uint64_t first = 0;
        std::uint64_t head = 0;
        std::uint64_t filled = 0;
        LeadWindow lead;
        std::uint64_t noted = 0;
        std::uint64_t booked = 0;
        std::uint64_t run_noted = 0;
        std::uint64_t spacing = 1;
        std::uint64_t late = 0;  // noted behind the newest stamp since it was reached
        Late last_late;
        std::array<std::uint64_t, 8> recent{};  // the newest stamps noted
        // A gap not yet judged: where the stream stood before it, whether it is a jump ahead on
        // the grid (its places marked among those behind the newest stamp) or a break in the
        // stamps, and the places that left the window since, its own apart.
        bool open = false;
        bool by_jump = false;
        Mark from;
        std::uint64_t jump_places = 0;
        std::uint64_t held = 0;
        std::uint64_t held_jump = 0;
        // The run before the last setting found lasting, which the stamps may come back to.
        bool has_left = false;
        Mark left;
    };
    enum class Learned { Nothing, NewStep, LapsedStepReturned };
    static Learned learn_step(Stream& stream, std::uint64_t advance, std::uint64_t shortest_step);
    static void note_advance(Stream& stream, std::uint64_t advance);
    static void note_lapse(Stream& stream, std::uint64_t stamp, bool set_ahead_now);
    std::uint64_t place(Stream& stream, std::uint64_t stamp, bool timed, std::int64_t lead);
    std::uint64_t place_apart(Stream& stream, std::uint64_t stamp, bool timed, std::int64_t lead);
    std::uint64_t advance(Stream& stream, std::uint64_t steps, bool opens_jump);
    std::uint64_t break_run(Stream& stream, std::uint64_t stamp);
    static bool comes_back(const Stream& stream, const Mark& mark, std::uint64_t stamp, bool timed,
                           std::int64_t lead);
    std::uint64_t come_back(Stream& stream, const Mark& mark, std::uint64_t stamp);
    static bool lead_stood(const Stream& stream, bool cut_short);
    std::uint64_t judge(Stream& stream, bool cut_short);
    static std::uint64_t across_by_host(const Stream& stream);
    static void follow_lead(Stream& stream, std::uint64_t stamp, std::int64_t lead);
    static void begin_run(Stream& stream, std::uint64_t stamp);
    std::uint64_t open_gap(Stream& stream);
    std::uint64_t absorb(Stream& stream, std::uint64_t unfilled, std::uint64_t unfilled_of_jump);
    std::uint64_t book(Stream& stream, std::uint64_t lost);
    std::uint64_t forget_position(Stream& stream);

    // Point datagrams of one, two and three returns, and IMU readings.
    std::array<Stream, 4> streams_{};
    std::uint64_t missing_ = 0;
};

}  // namespace zavrin::capture
