#pragma once

// The one place packets move from the capture source and the GNSS receiver to the recorder and
// the mapping worker. The caller drives it, one tick per pump period, always from the same
// thread. A LiDAR driver's packets may instead move on a thread of the pump's own, so that a
// caller held up for seconds (a window busy drawing) costs the recording nothing; the pump then
// is its ring's only consumer all the same, since every call it makes on the sources and the
// recorder is made under its lock. The pump owns nothing it points to.

#include "capture/datagram_gaps.hpp"
#include "capture/stream_rates.hpp"
#include "domain/raw_packet.hpp"
#include "domain/source.hpp"
#include "recording/recording_loss.hpp"
#include "recording/recording_sink.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zavrin::desktop {
class MappingWorker;
}

namespace zavrin::capture {

// Upper bounds on one tick's work; they keep the driving thread responsive.
struct PumpLimits {
    // The live source's packets move until its ring is empty or this much of the tick has
    // passed. A bound by count made the recording depend on how often the driving thread came
    // round: with late ticks it moved less than the device sent and the ring overflowed. By time,
    // a late tick moves all that waits at no more cost to the thread than the packets themselves.
    std::int64_t live_budget_ns = 4'000'000;
    // The synthetic source has no clock of its own: the tick paces it, with exactly this many.
    std::size_t synthetic_packets_per_tick = 16;
    std::size_t receiver_packets_per_tick = 64;
};

// Totals over the pump's life. A controller rebuild makes a new pump, which starts them at 0.
struct PumpCounters {
    std::uint64_t packets_moved = 0;           // taken from the capture source
    std::uint64_t receiver_packets_moved = 0;  // taken from the GNSS receiver
    std::uint64_t packets_recorded = 0;        // accepted by the recorder, from both
    std::uint64_t bytes_recorded = 0;
    std::uint64_t point_returns_recorded = 0;  // in the packets the recorder accepted
    std::uint64_t receiver_packets_recorded = 0;
    // The capture source's point returns and IMU readings handed on: to the recorder, of those it
    // accepted, while one is attached; to the mapper alone while none is. What reached the
    // recording, whatever the mapper has decoded of it so far.
    std::uint64_t point_returns_handed_on = 0;
    std::uint64_t imu_readings_handed_on = 0;
};

// What had been lost when the pump first saw a loss while recording.
struct PacketLoss {
    std::uint64_t recorder_dropped = 0;
    std::uint64_t source_dropped = 0;     // by the capture source's ring
    std::uint64_t datagrams_missing = 0;  // gaps in the device's stamps, ring drops among them
    // What of the device's stream never reached the recorder, each datagram once: the gaps the
    // ring's drops and the sockets' refusals do not account for, those refusals, the ring's drops
    // while recording and what the recording left in the ring when its disk filled.
    std::uint64_t source_lost = 0;

    bool operator==(const PacketLoss&) const = default;
};

struct TickReport {
    // Taken from the capture source since the last tick, by the tick or by the pump's own thread.
    std::size_t packets_moved = 0;
    std::size_t receiver_packets_moved = 0;
    // The recorder ran out of space: nothing more went to it from the capture source and the
    // pump has let go of it. Stopping the capture is the caller's part.
    bool out_of_space = false;
    // Set on the one tick that first saw a loss; the running total is loss_so_far().
    std::optional<PacketLoss> loss_started;
    // Set on the one tick after the pump's own thread failed (it could not start, or it stopped
    // on an error): why. The tick moves the capture source's packets itself from then on.
    std::string own_thread_failure;
};

// The datagrams a loss cost the recording.
inline std::uint64_t total_of(const PacketLoss& loss) {
    return loss.recorder_dropped + loss.source_lost;
}

using recording::RecordingLoss;

class CapturePump {
public:
    // `mapping` may be null where nothing maps (tools); every packet taken goes to it otherwise,
    // whether the recorder accepted it or not.
    // `steady_ns` is the steady clock the live budget and the times packets are taken are
    // measured on, read on the pump's own thread too; empty: the boot clock (`boot_now_ns`), on
    // which the receive times and the capture clock run.
    explicit CapturePump(domain::Source& source, desktop::MappingWorker* mapping = nullptr,
                         PumpLimits limits = {}, std::function<std::int64_t()> steady_ns = {});
    // Ends the pump's own thread, when one runs, before what it points to may go.
    ~CapturePump();
    CapturePump(const CapturePump&) = delete;
    CapturePump& operator=(const CapturePump&) = delete;

    // From now on the capture source's packets move on a thread of the pump's own as soon as they
    // wait, under the same gate as the tick's, whatever the caller's thread does: behind a busy
    // caller the live map falls behind, the recording loses nothing. The tick goes on with the
    // receiver, the disk-full and loss checks. Only for a source whose packets may be taken on
    // another thread than the one that drives it (the LiDAR driver's ring); a synthetic source
    // stays paced by the tick.
    void move_source_packets_on_own_thread();

    // The recorder while a capture records; null while none runs and while it is paused. Letting
    // go of it first hands it what waits in the capture source's ring. Once this returns, nothing
    // is handed to the recorder let go of.
    void set_recorder(recording::RecordingSink* recorder);
    bool recording() const;
    // The GNSS receiver while one is switched on; null otherwise. Its packets move in every
    // state, so the mapping worker has them also while nothing records.
    void set_receiver(domain::Source* receiver);

    // Receiver packets first, then the capture source's, if the gate lets them through: while
    // recording always (after the disk-full and loss checks), otherwise only from a connected
    // live source; the synthetic source gives packets only while recording.
    TickReport tick();

    // The device's stream went silent and was told so: what it sends when it is back is not
    // measured against what it sent before.
    void restart_gaps();

    PumpCounters counters() const;
    bool packet_loss_noted() const;
    // What has been lost while recording, with the recorder's drops as of the last tick that
    // recorded; all zero when nothing was lost.
    PacketLoss loss_so_far() const;
    // Datagrams the device sent while recording that never reached the recorder: those missing
    // from the stream the pump took that the ring did not drop, those the ring dropped while
    // recording, and those the recording left in the ring when its disk filled.
    std::uint64_t datagrams_lost() const;
    // What the file lacks of what the device sent while recording, by cause, given the recorder's
    // own count of what it dropped (it learns of some only after the pump handed them over).
    RecordingLoss recording_loss(std::uint64_t recorder_dropped) const;
    // How fast the capture source's points and IMU readings flow, by the device's stamps on
    // every datagram taken, recorded or not.
    StreamRates stream_rates() const;
    // IMU readings of the source came within the last half second: they still reach the mapper.
    bool imu_flowing() const;

private:
    // `left_waiting`: what the recording let go of leaves in the ring, lost from the file.
    void attach_recorder(recording::RecordingSink* recorder, std::uint64_t left_waiting);
    void record_what_waits();
    std::size_t move_receiver_packets();
    std::size_t move_source_packets();
    // Takes up to `limit` packets from one source and hands each on; returns how many it took.
    std::size_t move_from(domain::Source& from, std::size_t limit, bool from_receiver);
    std::size_t move_live_packets();
    std::uint64_t ring_drops_while_recording() const;
    // What never reached the host: the gaps no drop of the ring accounts for, and the refusals.
    std::uint64_t never_arrived() const;
    std::uint64_t left_in_ring() const { return left_in_ring_ + backlog_at_detach_; }
    // `dropped`: the source's drop count read just before a take, which found the ring empty or not.
    void look_at_ring_drops(std::uint64_t dropped, bool ring_empty);
    void note_refused(std::uint32_t refused);
    // A drop or a refusal seen now shows as a gap, if at all, before `waiting` more datagrams and
    // the count's own delay were taken.
    void unseen_show_within(std::uint64_t waiting);
    void attribute_gaps();
    void restart_gap_count();
    PacketLoss loss_as_of_now() const;
    std::optional<PacketLoss> note_first_loss();
    void hand_on(domain::RawPacket packet, bool from_receiver);
    void count_handed_on(const domain::RawPacket& packet);
    // Adds `datagrams` of the packet's stream to `spans`, and keeps the stream's step.
    struct StreamSpans {
        std::uint64_t points_ns = 0;
        std::uint64_t imu_ns = 0;
        // The streams run side by side: a stretch lost from both spans the longer of the two.
        double seconds() const { return static_cast<double>(std::max(points_ns, imu_ns)) * 1e-9; }
    };
    void add_span(StreamSpans& spans, const domain::RawPacket& packet, std::uint64_t datagrams);
    // The device's time between two datagrams of its streams together; 0 before a step is known.
    double mean_datagram_seconds() const;
    std::size_t moved_since_last_tick();
    void own_thread_loop();
    std::size_t move_on_own_thread();

    domain::Source& source_;
    desktop::MappingWorker* const mapping_;
    const PumpLimits limits_;
    const std::function<std::int64_t()> steady_ns_;
    recording::RecordingSink* recorder_ = nullptr;
    domain::Source* receiver_ = nullptr;
    PumpCounters counters_;
    bool loss_noted_ = false;
    std::uint64_t recorder_dropped_ = 0;  // as of the last tick that recorded
    DatagramGaps gaps_;
    StreamRates rates_;
    // When the capture source's packets of this tick began to be taken.
    std::int64_t taken_at_ns_ = 0;
    // The ring's drops before the current stretch of recording, and those of the stretches
    // recorded before it.
    std::uint64_t ring_drops_at_attach_ = 0;
    std::uint64_t ring_drops_recorded_before_ = 0;
    // A ring drop shows in the stamps as a gap only once a datagram after it is taken while
    // recording, and then is no datagram that never arrived: the drops whose gap may still show,
    // whenever they were made (one made while paused shows after a resume that finds the ring
    // holding the datagrams before it), the source's count as last looked at, the gaps counted as
    // of the last look and those of them that the ring's drops account for.
    std::uint64_t unseen_ring_drops_ = 0;
    std::uint64_t ring_drops_looked_at_ = 0;
    std::uint64_t gaps_looked_at_ = 0;
    std::uint64_t gaps_of_ring_drops_ = 0;
    // What the host's sockets refused before the datagrams taken while recording: it never
    // arrived. Like a ring drop it shows as a gap, and the same gap counts once: the refusals
    // whose gap may still show, and the gaps they account for.
    std::uint64_t socket_refused_ = 0;
    std::uint64_t unseen_refusals_ = 0;
    std::uint64_t gaps_of_refusals_ = 0;
    // The capture source's datagrams taken, and how many may be taken before the drops and
    // refusals not yet seen in the stamps must have shown there: a later gap is none of theirs.
    std::uint64_t source_taken_ = 0;
    std::uint64_t unseen_show_by_ = 0;
    // What the recording left waiting in the ring when it last stopped (its disk filled) and has
    // not been taken since, and what of such datagrams was taken while nothing recorded.
    std::uint64_t backlog_at_detach_ = 0;
    std::uint64_t left_in_ring_ = 0;
    // How long of the device's streams the datagrams missing from its stamps and those the
    // recorder refused span, and the streams' steps as last seen.
    StreamSpans missing_spans_;
    StreamSpans refused_spans_;
    std::uint64_t refused_by_recorder_ = 0;
    std::uint64_t point_step_ns_ = 0;
    std::uint64_t imu_step_ns_ = 0;
    std::uint64_t packets_moved_told_ = 0;  // counters_.packets_moved as of the last tick

    // Guards the pump's changing fields, above and below, and every call on the source, the
    // receiver and the recorder, whichever thread makes it.
    mutable std::mutex lock_;
    std::condition_variable own_thread_wake_;
    bool own_thread_moves_ = false;  // the capture source's packets move on `own_thread_`
    bool own_thread_ends_ = false;
    std::string own_thread_failure_;  // not yet told by a tick
    std::thread own_thread_;
};

}  // namespace zavrin::capture
