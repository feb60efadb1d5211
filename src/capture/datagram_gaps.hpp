#pragma once

// Datagrams the device sent that never reached the pump. The Avia numbers nothing in its
// datagrams, but it stamps each one with its own clock at a fixed step per stream (point
// datagrams of one return mode, IMU readings), so a stamp that advances by k steps means k - 1
// datagrams of that stream were lost on the way: in the network, the socket or the ring.
//
// The device's clock can be set while it streams (a time sync moves it back or ahead) and
// stamps can be odd (a clock that stands still or counts nanoseconds), so no one stamp is
// trusted: the step is the advance the stream's datagrams keep run after run, never shorter
// than the device's own period in that mode; a gap counts only once the datagrams after it
// continue from it (below); and a datagram whose stamp fits no step still fills a place the
// device sent into, so it is never counted lost.
//
// A step is trusted once the stream has advanced by it often enough; a whole number of steps is
// then a loss for as long as it lasts, however long. Before that, what the step counts waits
// with it: a start of odd stamps closer than the stream's pace teaches a step that its own pace
// then takes the place of, and what that step counted was never lost. A step that gives way so
// to a whole multiple of it is kept in mind: when the stream's pace returns to it, the multiple
// was a loss that lasted (every other datagram lost from early on), and what it skipped counts.
// A stretch that ends before its step is trusted still counts what it lost, when the stream kept
// its step more often than it skipped places.
//
// A gap counts once the stream has gone on from it for a while, not at the first datagram that
// does: a clock set ahead for a few datagrams and back again leaves a gap that the datagrams
// after it continue until the stream returns to where it stood before the gap; then only the
// places that the datagrams meanwhile did not fill were lost. A gap that the last few datagrams
// of a stretch went on from still counts when the stretch ends.
//
// The host's receive time tells the rest. A hole on the wire moves the host's clock as far as
// the stamps; a device clock that is set moves only the stamps. The host receives late, never
// early (a thread held up reads a backlog of datagrams at once, their stamps far apart and their
// receive times close), so the stamps stand at most so far ahead of the receive times (the lead)
// as they did for the datagrams read soonest: a gap after which they stand further ahead than the
// host's timing can blur was a setting of the device's clock, and so is a stamp that fits no step
// and that the stream goes on from. Across a setting, ahead or back, what was lost is what the
// host's clock says went by, measured between the datagrams read soonest on either side: the lead
// before it is the highest of the last few hundred milliseconds (the two clocks drift apart), the
// lead after it the highest of the datagrams that follow, counted once it has stopped rising (a
// backlog read late rises to it); a clock set and set back before that is one setting. The host's
// sockets tell what they refused themselves (the pump counts it). How far ahead the stamps stand
// is taken afresh only where the clock was found set; the device and the host stay the same when
// the count restarts, so it carries over, and datagrams noted with `follow` while nothing is
// counted keep it current. Without receive times (0) the stamps alone decide, as above.

#include "domain/raw_packet.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace zavrin::capture {

class DatagramGaps {
public:
    // Counts the datagrams missing before this one in its stream; returns how far the count grew
    // with it.
    std::uint64_t note(const domain::RawPacket& packet);
    // Counts the gaps that datagrams went on from, however briefly, and forgets where each
    // stream stood (the recording ends or pauses: what the device sends meanwhile is not wanted).
    void restart();
    // Keeps what the host's receive time says of the device's clock, from a datagram taken while
    // nothing is counted.
    void follow(const domain::RawPacket& packet);
    std::uint64_t missing() const { return missing_; }
    // The stamp advance the packet's stream keeps, in nanoseconds: how long of the device's
    // stream one of its datagrams spans. 0 until a run of them settled it, and for packets of
    // no stream.
    std::uint64_t step_ns(const domain::RawPacket& packet) const;

private:
    struct Stream {
        std::uint8_t timestamp_type = 0;
        bool seen = false;
        std::uint64_t last_stamp = 0;
        std::uint64_t step = 0;  // the advance the stream keeps; 0 until a run of them was seen
        // Advances of one step seen since the step was learned, until it is trusted, and the
        // places counted lost while it was not.
        std::uint32_t single_steps = 0;
        bool trusted = false;
        std::uint64_t untrusted_lost = 0;
        // The latest run of advances that agree with their mean: their sum and how many.
        std::uint64_t candidate_sum = 0;
        std::uint32_t candidate_run = 0;
        // Where the count stands: the newest stamp on the step's grid, the places missing
        // before it (counted once a stamp continues from it), and the datagrams since it whose
        // stamps fit no step from it, the newest of which may be where the clock was set.
        bool anchored = false;
        std::uint64_t anchor = 0;
        std::uint64_t pending = 0;
        std::uint64_t off_grid = 0;
        bool has_stray = false;
        std::uint64_t stray = 0;
        // Datagrams noted since the stream's position was known; the anchor's place among them.
        std::uint64_t received = 0;
        std::uint64_t anchor_received = 0;
        // Places that datagrams went on from, not yet for long enough to count, how many went on
        // since, and where the stream stood before the oldest gap not yet counted.
        std::uint64_t held = 0;
        std::uint32_t held_continued = 0;
        bool has_fallback = false;
        std::uint64_t fallback = 0;
        std::uint64_t fallback_received = 0;
        // Advances of whole steps that skipped places since the step was learned.
        std::uint32_t skipping_advances = 0;
        // The step that gave way to a multiple of it before it was trusted, and the places the
        // stream skipped at it since it was learned, counted from the furthest stamp; what the
        // count booked meanwhile at the multiple, so that nothing counts twice.
        std::uint64_t lapsed_step = 0;
        std::uint64_t lapsed_lost = 0;
        std::uint64_t lapse_booked = 0;
        bool has_furthest = false;
        std::uint64_t furthest = 0;
        // How far the stamps stood ahead of the host's receive times, at most, since the device's
        // clock was last set; and whether this datagram found it set.
        bool has_lead = false;
        std::int64_t lead = 0;
        bool clock_set = false;
        // The setting last found, until the lead after it has stopped rising: the stamps it went
        // from and to, the datagrams between that filled places, the lead and the places held
        // before it, the datagrams noted as of it, those since that did not raise the lead, and
        // the places counted since; whether it holds a setting found before it.
        bool setting_open = false;
        std::uint64_t setting_from = 0;
        std::uint64_t setting_to = 0;
        std::uint64_t setting_filled = 0;
        std::int64_t lead_before_setting = 0;
        std::uint64_t held_at_setting = 0;
        std::uint64_t setting_received = 0;
        std::uint32_t lead_unchanged = 0;
        std::uint64_t lead_raised_at = 0;  // the stamp of the datagram that last raised it
        // The highest lead since `recent_since`, and that of the span before.
        std::int64_t recent_max_lead = 0;
        std::int64_t older_lead = 0;
        std::uint64_t recent_since = 0;
        std::uint64_t booked_since_setting = 0;
        bool setting_merged = false;
    };
    enum class Learned { Nothing, NewStep, LapsedStepReturned };
    static Learned learn_step(Stream& stream, std::uint64_t advance, std::uint64_t shortest_period);
    static void note_lapse(Stream& stream, std::uint64_t stamp, bool set_ahead_now);
    static void follow_lead(Stream& stream, std::uint64_t stamp, std::optional<std::int64_t> lead);
    static bool lead_settled(const Stream& stream, std::uint64_t stamp);
    static void follow_recent_lead(Stream& stream, std::uint64_t stamp, std::int64_t lead, bool afresh);
    static std::int64_t recent_lead(const Stream& stream);
    static bool set_ahead(const Stream& stream, std::optional<std::int64_t> lead);
    static void anchor_at(Stream& stream, std::uint64_t stamp);
    // The device's clock was set between the anchor and `stamp`, with `filled` datagrams between
    // them; returns the places lost across the setting found before, whose lead after it is now
    // known, for the caller to book.
    static std::uint64_t open_setting(Stream& stream, std::uint64_t stamp, std::uint64_t filled);
    // Ends the setting last found; returns the places lost across it.
    static std::uint64_t close_setting(Stream& stream);
    std::uint64_t count_from_anchor(Stream& stream, std::uint64_t stamp, bool set_ahead_now);
    static std::uint64_t arrived_since_fallback(const Stream& stream);
    static bool returns_to_fallback(const Stream& stream, std::uint64_t stamp);
    static std::uint64_t return_to_fallback(Stream& stream, std::uint64_t stamp);
    static void note_advance(Stream& stream, std::uint64_t advance);
    // Adds places found lost to the count, or keeps them with a step not yet trusted; returns
    // how many the count grew by.
    std::uint64_t book(Stream& stream, std::uint64_t lost);
    std::uint64_t forget_position(Stream& stream);
    std::uint64_t note_in_stream(Stream& stream, std::size_t index, std::uint64_t stamp, bool set_ahead_now);

    // Point datagrams of one, two and three returns, and IMU readings.
    std::array<Stream, 4> streams_{};
    std::uint64_t missing_ = 0;
};

}  // namespace zavrin::capture
