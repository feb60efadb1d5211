/*
 * Takes packets, camera frames and metadata into memory queues and lets one thread pass them to
 * the inner sink, so a write call costs a copy and a short lock. The mutex guards the queues,
 * counters and mirrored state, and is released around the inner sink's writes and close. After
 * construction the inner sink is called from the writer thread alone; the getters answer from
 * values copied out of it. Closing sets a flag, lets the writer empty the queues and finish the
 * file, then joins it, and the results of the close are read after that join.
 */
#include "recording/threaded_recording_sink.hpp"

#include "domain/packet_format.hpp"

#include <algorithm>
#include <chrono>

namespace zavrin::recording {
namespace {

// Counts `size` more bytes into a queue's `queued` when they keep it within `bound`; false, and
// nothing counted, when they would not. Compared so that no sum can overflow.
bool take_room(std::uint64_t& queued, std::uint64_t size, std::uint64_t bound) {
    // Testing size against bound first keeps bound - size from wrapping. With a bound of 1000 and
    // 900 queued, a size of 100 fits exactly and 101 is refused.
    if (size > bound || queued > bound - size) return false;
    queued += size;
    return true;
}

// Gives back the room an item leaving the queue was counted at.
void give_back_room(std::uint64_t& queued, std::uint64_t size) {
    // Clamped at zero, since an unsigned count that wrapped would make the queue refuse everything
    // after it.
    queued -= std::min(queued, size);
}

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

PendingPackets pending_of(const domain::RawPacket& packet) {
    return {1, packet.bytes.size(), domain::point_returns_in(packet.bytes)};
}

void add_pending(PendingPackets& pending, const PendingPackets& packet) {
    pending.packets += packet.packets;
    pending.bytes += packet.bytes;
    pending.point_returns += packet.point_returns;
}

void take_pending(PendingPackets& pending, const PendingPackets& packet) {
    pending.packets -= std::min(pending.packets, packet.packets);
    pending.bytes -= std::min(pending.bytes, packet.bytes);
    pending.point_returns -= std::min(pending.point_returns, packet.point_returns);
}

}  // namespace

ThreadedRecordingSink::ThreadedRecordingSink(std::unique_ptr<RecordingSink> inner,
                                             std::uint64_t max_packet_bytes, std::uint64_t max_frame_bytes)
    : inner_(std::move(inner)),
      max_packet_bytes_(max_packet_bytes),
      max_frame_bytes_(max_frame_bytes),
      inner_ok_(inner_ && inner_->ok()) {
    // Read before the thread starts, so no lock is needed and file_path() has an answer before the
    // first write.
    if (inner_) inner_path_ = inner_->file_path();
    // std::thread throws when it cannot start; the inner sink is released with this object.
    writer_ = std::thread([this] { writer_loop(); });
}

// Destroying a std::thread that is still joinable ends the process, so the writer is drained and
// joined here even if close() was not called.
ThreadedRecordingSink::~ThreadedRecordingSink() {
    stop_and_join();
}

// The first caller decides which closing records are used; a later close() or the destructor finds
// closing_ set and cannot replace them. The join returns once the queues are drained and the inner
// sink's close has returned or thrown, and is skipped when already done.
void ThreadedRecordingSink::stop_and_join(std::optional<ClosingRecords> records) {
    {
        std::lock_guard lock(mutex_);
        if (!closing_) closing_records_ = std::move(records);
        closing_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

bool ThreadedRecordingSink::ok() const {
    std::lock_guard lock(mutex_);
    return inner_ok_ && !closing_;
}

// True means queued, not written: a packet lost afterwards is counted by accepted_packets_lost(),
// one refused for lack of room by dropped(). Once closing has begun it returns false without
// counting, so packets_refused_ is final when the writer reads it for the closing records.
bool ThreadedRecordingSink::write_packet(const domain::RawPacket& packet) {
    bool was_idle = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        if (!take_room(queued_packet_bytes_, queued_packet_size(packet), max_packet_bytes_)) {
            ++packets_refused_;
            return false;
        }
        was_idle = queues_empty_locked();
        packet_queue_.push_back({packet, steady_now_ns()});
        add_pending(pending_, pending_of(packet));
    }
    if (was_idle) wake_.notify_one();
    return true;
}

bool ThreadedRecordingSink::write_camera_frame(const camera::CameraFrame& frame) {
    bool was_idle = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        const std::uint64_t size = frame.bytes.size();
        // An empty frame is refused and counted like one that finds no room. Frames have a bound
        // of their own, so a backlog of them takes no room from packets.
        if (size == 0 || !take_room(queued_frame_bytes_, size, max_frame_bytes_)) {
            ++frames_refused_;
            return false;
        }
        was_idle = queues_empty_locked();
        frame_queue_.push_back(frame);
    }
    if (was_idle) wake_.notify_one();
    return true;
}

bool ThreadedRecordingSink::write_metadata(const std::string& name, const MetadataEntries& entries) {
    bool was_idle = false;
    {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        was_idle = queues_empty_locked();
        // No room is taken here, so metadata is refused only once closing has begun.
        metadata_queue_.push_back({name, entries});
    }
    if (was_idle) wake_.notify_one();
    return true;
}

// The writer only ever waits with all queues empty, so only the first item after that needs
// to wake it; later items find it busy and save the system call.
bool ThreadedRecordingSink::queues_empty_locked() const {
    return metadata_queue_.empty() && packet_queue_.empty() && frame_queue_.empty();
}

bool ThreadedRecordingSink::close() {
    stop_and_join();
    std::lock_guard lock(mutex_);
    // Final after the join; a repeated close() returns the same stored result.
    return close_ok_;
}

CloseOutcome ThreadedRecordingSink::close_with_records(const ClosingRecords& records) {
    stop_and_join(records);
    std::lock_guard lock(mutex_);
    return {close_ok_, closing_records_written_};
}

std::uint64_t ThreadedRecordingSink::dropped() const {
    std::lock_guard lock(mutex_);
    return packets_refused_ + inner_dropped_;
}

std::uint64_t ThreadedRecordingSink::accepted_packets_lost() const {
    std::lock_guard lock(mutex_);
    return accepted_packets_lost_ + inner_accepted_lost_;
}

PendingPackets ThreadedRecordingSink::pending_packets() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

double ThreadedRecordingSink::oldest_pending_seconds() const {
    std::lock_guard lock(mutex_);
    // The packet being written has left the queue but still counts as pending. Without it, a
    // stalled write with an empty queue behind it would read as 0 seconds.
    std::optional<std::int64_t> oldest = writing_queued_ns_;
    if (!packet_queue_.empty() && (!oldest || packet_queue_.front().queued_ns < *oldest)) {
        oldest = packet_queue_.front().queued_ns;
    }
    return oldest ? static_cast<double>(steady_now_ns() - *oldest) * 1e-9 : 0.0;
}

bool ThreadedRecordingSink::out_of_space() const {
    std::lock_guard lock(mutex_);
    return inner_out_of_space_ || writer_failed_;
}

std::string ThreadedRecordingSink::error_text() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

std::filesystem::path ThreadedRecordingSink::file_path() const {
    std::lock_guard lock(mutex_);
    return inner_path_;
}

std::uint64_t ThreadedRecordingSink::refused_frames() const {
    std::lock_guard lock(mutex_);
    return frames_refused_;
}

std::uint64_t ThreadedRecordingSink::queued_packet_bytes() const {
    std::lock_guard lock(mutex_);
    return queued_packet_bytes_;
}

void ThreadedRecordingSink::mirror_inner_locked() {
    inner_dropped_ = inner_->dropped();
    inner_accepted_lost_ = inner_->accepted_packets_lost();
    inner_out_of_space_ = inner_->out_of_space();
    inner_path_ = inner_->file_path();
    // An exception text from this thread stays visible until the inner sink has its own.
    std::string text = inner_->error_text();
    if (!text.empty() || !writer_failed_) last_error_ = std::move(text);
}

void ThreadedRecordingSink::writer_loop() {
    std::unique_lock lock(mutex_);
    // Every item is handled on its own: an exception from the inner sink becomes the error
    // text and the next item is still passed on, so nothing queued is silently abandoned.
    auto guarded = [this, &lock](auto&& call) {
        try {
            call();
        } catch (const std::exception& e) {
            // The exception may come from the inner call, with the lock released, or from the
            // mirroring, with it held; locking a unique_lock that already owns its mutex would
            // throw.
            if (!lock.owns_lock()) lock.lock();
            writer_failed_ = true;
            last_error_ = std::string("recording writer: ") + e.what();
        } catch (...) {
            if (!lock.owns_lock()) lock.lock();
            writer_failed_ = true;
            last_error_ = "recording writer: unknown error";
        }
        // Leaves the lock held on each path, which the code after the call and the next wait rely
        // on.
        if (!lock.owns_lock()) lock.lock();
    };
    for (;;) {
        wake_.wait(lock, [this] {
            return !metadata_queue_.empty() || !packet_queue_.empty() || !frame_queue_.empty() || closing_;
        });
        if (!metadata_queue_.empty()) {
            MetadataRecord record = std::move(metadata_queue_.front());
            metadata_queue_.pop_front();
            lock.unlock();
            guarded([&] { inner_->write_metadata(record.name, record.entries); });
        } else if (!packet_queue_.empty()) {
            QueuedPacket queued = std::move(packet_queue_.front());
            packet_queue_.pop_front();
            // Room is returned when the packet leaves the queue, before the write, so the one in
            // the writer's hands is outside the bound; pending_ keeps counting it until the write
            // is over.
            give_back_room(queued_packet_bytes_, queued_packet_size(queued.packet));
            writing_queued_ns_ = queued.queued_ns;
            lock.unlock();
            // Stays false if the write throws, so that packet counts as lost as well.
            bool written = false;
            guarded([&] {
                written = inner_->write_packet(queued.packet);
                lock.lock();
                mirror_inner_locked();
            });
            writing_queued_ns_.reset();
            take_pending(pending_, pending_of(queued.packet));
            if (!written) ++accepted_packets_lost_;
        } else if (!frame_queue_.empty()) {
            camera::CameraFrame frame = std::move(frame_queue_.front());
            frame_queue_.pop_front();
            give_back_room(queued_frame_bytes_, frame.bytes.size());
            lock.unlock();
            guarded([&] {
                inner_->write_camera_frame(frame);
                lock.lock();
                mirror_inner_locked();
            });
        } else {
            // Everything accepted has been written; `closing_` is set, and the queue refuses
            // nothing more.
            std::optional<ClosingRecords> records = std::move(closing_records_);
            const std::uint64_t refused = packets_refused_;
            lock.unlock();
            CloseOutcome outcome;
            guarded([&] {
                if (records) {
                    // What the queue refused the file lacks as much as what the inner sink dropped.
                    ClosingRecords counted;
                    for (const ClosingRecord& record : *records) {
                        // Adds the queue's refusals to the number the inner sink passes in: 3
                        // refused and 2 dropped inside give the record 5. The lambda refers to an
                        // element of records, which lives until the inner close has returned.
                        counted.push_back({record.name, [&record, refused](std::uint64_t inner_dropped) {
                                               return record.entries(refused + inner_dropped);
                                           }});
                    }
                    outcome = inner_->close_with_records(counted);
                } else {
                    outcome.closed = inner_->close();
                }
                lock.lock();
                mirror_inner_locked();
            });
            // One exception at any time during the run makes the close report failure, even when
            // the inner sink closed normally.
            close_ok_ = outcome.closed && !writer_failed_;
            closing_records_written_ = outcome.records_written;
            return;
        }
    }
}

}  // namespace zavrin::recording
