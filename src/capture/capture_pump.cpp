#include "capture/capture_pump.hpp"

#include "domain/packet_format.hpp"
#include "mapping/mapping_worker.hpp"
#include "platform/host_clock.hpp"
#include "platform/thread_priority.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace zavrin::capture {
namespace {

// The clock is read once per this many packets: a packet costs microseconds, the budget
// milliseconds.
constexpr std::size_t kPacketsPerClockRead = 16;

// The pump's own thread takes at most this many packets at a time, letting a tick in between, and
// looks again this long after the ring was found empty: the ring holds seconds, the wait costs the
// live map a couple of milliseconds.
constexpr std::size_t kOwnThreadPacketsPerTake = 256;
constexpr std::chrono::milliseconds kOwnThreadIdleWait{2};

// Datagrams after the one that follows a drop within which the gap count books it: it waits for
// the stream to go on from a gap, or for the host's receive times after a setting of the device's
// clock to settle, which takes a few dozen datagrams of the slowest stream, interleaved with
// thousands of another.
constexpr std::uint64_t kGapShowsWithin = 8'192;

}  // namespace

CapturePump::CapturePump(domain::Source& source, desktop::MappingWorker* mapping, PumpLimits limits,
                         std::function<std::int64_t()> steady_ns)
    : source_(source),
      mapping_(mapping),
      limits_(limits),
      steady_ns_(steady_ns ? std::move(steady_ns) : std::function<std::int64_t()>(platform::boot_now_ns)) {}

CapturePump::~CapturePump() {
    {
        const std::lock_guard lock(lock_);
        own_thread_ends_ = true;
    }
    own_thread_wake_.notify_all();
    if (own_thread_.joinable()) {
        own_thread_.join();
    }
}

void CapturePump::move_source_packets_on_own_thread() {
    const std::lock_guard lock(lock_);
    if (own_thread_.joinable() || source_.is_synthetic()) {
        return;
    }
    try {
        own_thread_ = std::thread([this] { own_thread_loop(); });
        own_thread_moves_ = true;
    } catch (const std::system_error& error) {
        own_thread_failure_ = std::string("could not start: ") + error.what();
    }
}

// Runs until the pump goes. A failure hands the packets back to the tick, which tells it.
void CapturePump::own_thread_loop() {
    // Behind the window's thread, which runs above normal, the ring would fill: a refusal is
    // harmless, the thread then runs as the others do.
    platform::set_current_thread_priority(platform::ThreadPriority::AboveNormal);
    std::unique_lock lock(lock_);
    try {
        while (!own_thread_ends_) {
            if (move_on_own_thread() == kOwnThreadPacketsPerTake) {
                // More waits: a tick that waits for the lock gets it between two takes.
                lock.unlock();
                std::this_thread::yield();
                lock.lock();
                continue;
            }
            own_thread_wake_.wait_for(lock, kOwnThreadIdleWait, [this] { return own_thread_ends_; });
        }
    } catch (const std::exception& error) {
        if (!lock.owns_lock()) {
            lock.lock();
        }
        own_thread_failure_ = std::string("stopped: ") + error.what();
    } catch (...) {
        if (!lock.owns_lock()) {
            lock.lock();
        }
        own_thread_failure_ = "stopped on an unknown error";
    }
    own_thread_moves_ = false;
}

// The tick's gate: a recorder that ran out of space takes nothing more (the tick lets go of it
// and the capture stops); without a recording only a connected source's packets move, to mapping.
std::size_t CapturePump::move_on_own_thread() {
    if (recorder_ != nullptr ? recorder_->out_of_space() : !source_.connected()) {
        return 0;
    }
    taken_at_ns_ = steady_ns_();
    const std::size_t moved = move_from(source_, kOwnThreadPacketsPerTake, false);
    counters_.packets_moved += moved;
    return moved;
}

void CapturePump::set_recorder(recording::RecordingSink* recorder) {
    const std::lock_guard lock(lock_);
    if (recorder == nullptr && recorder_ != nullptr && recorder_->out_of_space()) {
        attach_recorder(nullptr, source_.waiting_packets());
        return;
    }
    if (recorder == nullptr && recorder_ != nullptr) {
        record_what_waits();
    }
    // What arrives from now on came after the stop or the pause.
    attach_recorder(recorder, 0);
}

// What the ring holds when the recording stops or pauses was received while it recorded: behind a
// held-up thread that is seconds of the device's stream, which belong in the file.
void CapturePump::record_what_waits() {
    const std::uint64_t waiting = source_.waiting_packets();
    if (waiting == 0) {
        return;
    }
    taken_at_ns_ = steady_ns_();
    counters_.packets_moved += move_from(source_, static_cast<std::size_t>(waiting), false);
}

bool CapturePump::recording() const {
    const std::lock_guard lock(lock_);
    return recorder_ != nullptr;
}

void CapturePump::set_receiver(domain::Source* receiver) {
    const std::lock_guard lock(lock_);
    receiver_ = receiver;
}

void CapturePump::restart_gaps() {
    const std::lock_guard lock(lock_);
    restart_gap_count();
}

PumpCounters CapturePump::counters() const {
    const std::lock_guard lock(lock_);
    return counters_;
}

bool CapturePump::packet_loss_noted() const {
    const std::lock_guard lock(lock_);
    return loss_noted_;
}

StreamRates CapturePump::stream_rates() const {
    const std::lock_guard lock(lock_);
    return rates_;
}

bool CapturePump::imu_flowing() const {
    const std::lock_guard lock(lock_);
    return rates_.imu().taken_within(steady_ns_(), 500'000'000);
}

void CapturePump::attach_recorder(recording::RecordingSink* recorder, std::uint64_t left_waiting) {
    const bool was_recording = recorder_ != nullptr;
    if (was_recording) {
        ring_drops_recorded_before_ += source_.dropped_packets() - ring_drops_at_attach_;
    }
    if (recorder != nullptr) {
        ring_drops_at_attach_ = source_.dropped_packets();
    }
    if (was_recording != (recorder != nullptr)) {
        // The recording ends here (a gap its last datagrams went on from was lost from it) or
        // begins (what the device sent while nothing recorded is no loss of the recording's).
        restart_gap_count();
        // What the recording left waiting in the ring reaches no recorder, unless the recording
        // resumes before it is taken; what waits at a start or a resume is recorded.
        backlog_at_detach_ = recorder == nullptr ? left_waiting : 0;
    }
    recorder_ = recorder;
}

void CapturePump::restart_gap_count() {
    look_at_ring_drops(source_.dropped_packets(), false);
    gaps_.restart();
    attribute_gaps();
    // The next datagram is measured against none before it, so a drop made before it shows as
    // no gap; with datagrams still waiting, those after them may.
    if (source_.waiting_packets() == 0) {
        unseen_ring_drops_ = 0;
    }
    // A refusal is told with the datagram after it, already taken: its gap showed, or never will.
    unseen_refusals_ = 0;
}

void CapturePump::look_at_ring_drops(std::uint64_t dropped, bool ring_empty) {
    if (dropped != ring_drops_looked_at_) {
        // The ring drops the newest: the datagram after them waits behind those it holds.
        unseen_show_within(source_.waiting_packets());
    }
    unseen_ring_drops_ += dropped - ring_drops_looked_at_;
    ring_drops_looked_at_ = dropped;
    // The ring emptied while nothing records: the datagrams on both sides of every drop counted
    // so far were, or will be, taken without their stamps being measured.
    if (ring_empty && recorder_ == nullptr) {
        unseen_ring_drops_ = 0;
    }
}

void CapturePump::note_refused(std::uint32_t refused) {
    if (refused == 0) {
        return;
    }
    socket_refused_ += refused;
    unseen_refusals_ += refused;
    unseen_show_within(0);
}

void CapturePump::unseen_show_within(std::uint64_t waiting) {
    unseen_show_by_ = std::max(unseen_show_by_, source_taken_ + waiting + kGapShowsWithin);
}

// The ring drops newest first what comes while it is full, and a socket refuses what comes while
// it is full, so a gap in the stamps that the drops and refusals not yet seen can fill is theirs;
// a gap that comes while a full ring still holds the datagram after it may take the place of a
// later one, which then counts as never arrived: the sum stays. Those whose gap did not show by
// when it must have (the stamps could not tell it from a setting of the device's clock) are
// counted all the same, and a later gap is not theirs.
void CapturePump::attribute_gaps() {
    if (source_taken_ > unseen_show_by_) {
        unseen_ring_drops_ = 0;
        unseen_refusals_ = 0;
    }
    std::uint64_t grown = gaps_.missing() - gaps_looked_at_;
    gaps_looked_at_ = gaps_.missing();
    const std::uint64_t of_refusals = std::min(grown, unseen_refusals_);
    unseen_refusals_ -= of_refusals;
    gaps_of_refusals_ += of_refusals;
    grown -= of_refusals;
    const std::uint64_t of_ring = std::min(grown, unseen_ring_drops_);
    unseen_ring_drops_ -= of_ring;
    gaps_of_ring_drops_ += of_ring;
}

std::uint64_t CapturePump::never_arrived() const {
    return gaps_.missing() - gaps_of_ring_drops_ - gaps_of_refusals_ + socket_refused_;
}

std::uint64_t CapturePump::ring_drops_while_recording() const {
    const std::uint64_t current =
        recorder_ != nullptr ? source_.dropped_packets() - ring_drops_at_attach_ : 0;
    return ring_drops_recorded_before_ + current;
}

std::uint64_t CapturePump::datagrams_lost() const {
    const std::lock_guard lock(lock_);
    return never_arrived() + ring_drops_while_recording() + left_in_ring();
}

TickReport CapturePump::tick() {
    const std::lock_guard lock(lock_);
    TickReport report;
    report.own_thread_failure = std::exchange(own_thread_failure_, {});
    report.receiver_packets_moved = move_receiver_packets();
    if (recorder_ != nullptr) {
        if (recorder_->out_of_space()) {
            // The full recorder takes nothing more: what waits in the ring is lost from the file.
            attach_recorder(nullptr, source_.waiting_packets());
            report.out_of_space = true;
            report.packets_moved = moved_since_last_tick();
            return report;
        }
    } else if (source_.is_synthetic() || !source_.connected()) {
        report.packets_moved = moved_since_last_tick();
        return report;
    }
    if (!own_thread_moves_) {
        move_source_packets();
    }
    report.packets_moved = moved_since_last_tick();
    if (recorder_ != nullptr) {
        recorder_dropped_ = recorder_->dropped();
        report.loss_started = note_first_loss();
    }
    return report;
}

std::size_t CapturePump::moved_since_last_tick() {
    const std::uint64_t moved = counters_.packets_moved - packets_moved_told_;
    packets_moved_told_ = counters_.packets_moved;
    return static_cast<std::size_t>(moved);
}

std::size_t CapturePump::move_receiver_packets() {
    if (receiver_ == nullptr) {
        return 0;
    }
    const std::size_t moved = move_from(*receiver_, limits_.receiver_packets_per_tick, true);
    counters_.receiver_packets_moved += moved;
    return moved;
}

std::size_t CapturePump::move_source_packets() {
    taken_at_ns_ = steady_ns_();
    const std::size_t moved = source_.is_synthetic()
                                  ? move_from(source_, limits_.synthetic_packets_per_tick, false)
                                  : move_live_packets();
    counters_.packets_moved += moved;
    return moved;
}

std::size_t CapturePump::move_live_packets() {
    const std::int64_t deadline = taken_at_ns_ + limits_.live_budget_ns;
    std::size_t moved = 0;
    while (true) {
        const std::size_t batch = move_from(source_, kPacketsPerClockRead, false);
        moved += batch;
        if (batch < kPacketsPerClockRead || steady_ns_() >= deadline) {
            return moved;
        }
    }
}

std::size_t CapturePump::move_from(domain::Source& from, std::size_t limit, bool from_receiver) {
    std::size_t moved = 0;
    while (moved < limit) {
        // Read before the take: a drop counted by then came before the datagram taken, or while it
        // waited in a full ring, or before the next one when none waits.
        const std::uint64_t dropped = from_receiver ? 0 : from.dropped_packets();
        std::optional<domain::RawPacket> packet = from.take_packet();
        if (!from_receiver) {
            look_at_ring_drops(dropped, !packet);
        }
        if (!packet) {
            break;
        }
        hand_on(std::move(*packet), from_receiver);
        ++moved;
    }
    return moved;
}

void CapturePump::add_span(StreamSpans& spans, const domain::RawPacket& packet, std::uint64_t datagrams) {
    const std::uint64_t step = gaps_.step_ns(packet);
    if (step == 0) {
        return;
    }
    const bool imu =
        packet.bytes[domain::kDataTypeOffset] == domain::data_type_byte(domain::DataType::ImuReading);
    (imu ? imu_step_ns_ : point_step_ns_) = step;
    (imu ? spans.imu_ns : spans.points_ns) += datagrams * step;
}

double CapturePump::mean_datagram_seconds() const {
    double per_second = 0.0;
    for (const std::uint64_t step : {point_step_ns_, imu_step_ns_}) {
        if (step != 0) {
            per_second += 1e9 / static_cast<double>(step);
        }
    }
    return per_second > 0.0 ? 1.0 / per_second : 0.0;
}

RecordingLoss CapturePump::recording_loss(std::uint64_t recorder_dropped) const {
    const std::lock_guard lock(lock_);
    RecordingLoss loss;
    loss.ring_dropped = ring_drops_while_recording();
    loss.never_arrived = never_arrived();
    loss.recorder_dropped = recorder_dropped;
    loss.left_in_ring = left_in_ring();
    // The ring refuses whatever comes while it is full, and holds whatever came, of both streams
    // alike; the stamps' gaps, of each stream, span the ring's stretches and those lost before
    // it together.
    const double mean = mean_datagram_seconds();
    loss.ring_dropped_seconds = static_cast<double>(loss.ring_dropped) * mean;
    loss.left_in_ring_seconds = static_cast<double>(loss.left_in_ring) * mean;
    if (loss.never_arrived > 0) {
        const double of_ring_seconds = static_cast<double>(gaps_of_ring_drops_) * mean;
        const double refusals_unseen_seconds =
            static_cast<double>(socket_refused_ - gaps_of_refusals_) * mean;
        loss.never_arrived_seconds =
            std::max(0.0, missing_spans_.seconds() - of_ring_seconds) + refusals_unseen_seconds;
    }
    if (recorder_dropped > 0) {
        // Those the recorder dropped after it had taken them are of no stream the pump saw.
        const std::uint64_t unseen = recorder_dropped - std::min(recorder_dropped, refused_by_recorder_);
        loss.recorder_dropped_seconds = refused_spans_.seconds() + static_cast<double>(unseen) * mean;
    }
    return loss;
}

void CapturePump::count_handed_on(const domain::RawPacket& packet) {
    const std::vector<std::uint8_t>& bytes = packet.bytes;
    if (bytes.size() < domain::kPacketHeaderSize) {
        return;
    }
    if (bytes[domain::kDataTypeOffset] == domain::data_type_byte(domain::DataType::ImuReading)) {
        counters_.imu_readings_handed_on +=
            bytes.size() - domain::kPacketHeaderSize >= domain::kImuBodySize ? 1 : 0;
        return;
    }
    counters_.point_returns_handed_on += domain::point_returns_in(bytes);
}

PacketLoss CapturePump::loss_so_far() const {
    const std::lock_guard lock(lock_);
    return loss_as_of_now();
}

PacketLoss CapturePump::loss_as_of_now() const {
    const std::uint64_t ring_dropped = ring_drops_while_recording();
    return {recorder_dropped_, ring_dropped, gaps_.missing(),
            never_arrived() + ring_dropped + left_in_ring()};
}

std::optional<PacketLoss> CapturePump::note_first_loss() {
    if (loss_noted_) {
        return std::nullopt;
    }
    const PacketLoss loss = loss_as_of_now();
    if (total_of(loss) == 0) {
        return std::nullopt;
    }
    loss_noted_ = true;
    return loss;
}

void CapturePump::hand_on(domain::RawPacket packet, bool from_receiver) {
    if (!from_receiver) {
        rates_.note(packet, taken_at_ns_);
        ++source_taken_;
        if (recorder_ != nullptr) {
            note_refused(packet.refused_before);
            add_span(missing_spans_, packet, gaps_.note(packet));
            attribute_gaps();
        } else {
            gaps_.follow(packet);
            if (backlog_at_detach_ > 0) {
                --backlog_at_detach_;
                ++left_in_ring_;
            }
        }
    }
    const bool accepted = recorder_ != nullptr && recorder_->write_packet(packet);
    if (!from_receiver && (accepted || recorder_ == nullptr)) {
        count_handed_on(packet);
    }
    if (recorder_ != nullptr) {
        if (accepted) {
            ++counters_.packets_recorded;
            counters_.bytes_recorded += packet.bytes.size();
            counters_.point_returns_recorded += domain::point_returns_in(packet.bytes);
            if (from_receiver) {
                ++counters_.receiver_packets_recorded;
            }
        } else if (!from_receiver) {
            ++refused_by_recorder_;
            add_span(refused_spans_, packet, 1);
        }
    }
    if (mapping_ != nullptr) {
        mapping_->submitPacket(std::move(packet));
    }
}

}  // namespace zavrin::capture
