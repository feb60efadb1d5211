/*
 * A ring of three slots carries batches from a reading thread to the caller. run() fills a slot
 * outside the lock and publishes it by raising produced_; next() hands it out by raising
 * consumed_, and raises released_ to give the oldest back. Each counter only grows, and its value
 * modulo three picks the slot.
 */
#include "viewer_cache/lod_batch_reader.hpp"

namespace zavrin::desktop {

LodBatchReader::LodBatchReader(PointStreamSource& source, std::uint64_t batch_points, Prepare prepare)
    : source_(source), batch_points_(batch_points), prepare_(std::move(prepare)) {
    thread_ = std::thread([this] { run(); });
}

LodBatchReader::~LodBatchReader() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // stopping_ is looked at only before a read, so this waits for a read or prepare_ already
    // under way.
    thread_.join();
}

void LodBatchReader::run() {
    for (;;) {
        Slot* slot = nullptr;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || produced_ - released_ < slot_count; });
            if (stopping_) return;
            slot = &slots_[produced_ % slot_count];
        }
        // The caller has finished with this slot and takes it again only once it is published below.
        bool finished = false;
        try {
            slot->ok = source_.read_chunk(slot->batch.chunk, batch_points_);
            if (!slot->ok) {
                slot->error = source_.error();
            } else if (!slot->batch.chunk.positions.empty() && prepare_) {
                prepare_(slot->batch);
            }
            finished = !slot->ok || slot->batch.chunk.positions.empty();
        } catch (...) {
            slot->exception = std::current_exception();
            finished = true;
        }
        {
            std::lock_guard lock(mutex_);
            ++produced_;
            done_ = finished;
        }
        changed_.notify_all();
        if (finished) return;
    }
}

const LodBatch* LodBatchReader::next() {
    Slot* slot = nullptr;
    {
        std::unique_lock lock(mutex_);
        // On the third call consumed_ is 2 and released_ 0: released_ becomes 1, batch 0 ends its
        // life and slot 0 may take batch 3.
        if (consumed_ - released_ == most_held) {
            ++released_;
            changed_.notify_all();
        }
        changed_.wait(lock, [this] { return produced_ > consumed_ || done_; });
        if (produced_ == consumed_) {  // asked again after the end or a failure
            error_ = "point source read past its end";
            return nullptr;
        }
        slot = &slots_[consumed_ % slot_count];
        ++consumed_;
    }
    // Read outside the lock: run() cannot refill this slot until a later next() releases it.
    if (slot->exception) std::rethrow_exception(slot->exception);
    if (!slot->ok) {
        error_ = slot->error;
        return nullptr;
    }
    return &slot->batch;
}

}  // namespace zavrin::desktop
