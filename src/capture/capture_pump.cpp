#include "capture/capture_pump.hpp"

#include "mapping/mapping_worker.hpp"

#include <utility>

namespace zavrin::capture {

CapturePump::CapturePump(domain::Source& source, desktop::MappingWorker* mapping, PumpLimits limits)
    : source_(source), mapping_(mapping), limits_(limits) {}

TickReport CapturePump::tick() {
    TickReport report;
    report.receiver_packets_moved = move_receiver_packets();
    if (recorder_ != nullptr) {
        if (recorder_->out_of_space()) {
            recorder_ = nullptr;
            report.out_of_space = true;
            return report;
        }
        report.loss_started = note_first_loss();
    } else if (source_.is_synthetic() || !source_.connected()) {
        return report;
    }
    report.packets_moved = move_source_packets();
    return report;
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
    const std::size_t limit =
        source_.is_synthetic() ? limits_.synthetic_packets_per_tick : limits_.live_packets_per_tick;
    const std::size_t moved = move_from(source_, limit, false);
    counters_.packets_moved += moved;
    return moved;
}

std::size_t CapturePump::move_from(domain::Source& from, std::size_t limit, bool from_receiver) {
    std::size_t moved = 0;
    while (moved < limit) {
        std::optional<domain::RawPacket> packet = from.take_packet();
        if (!packet) {
            break;
        }
        hand_on(std::move(*packet), from_receiver);
        ++moved;
    }
    return moved;
}

std::optional<PacketLoss> CapturePump::note_first_loss() {
    if (loss_noted_) {
        return std::nullopt;
    }
    const PacketLoss loss{recorder_->dropped(), source_.dropped_packets()};
    if (loss.recorder_dropped == 0 && loss.source_dropped == 0) {
        return std::nullopt;
    }
    loss_noted_ = true;
    return loss;
}

void CapturePump::hand_on(domain::RawPacket packet, bool from_receiver) {
    if (recorder_ != nullptr && recorder_->write_packet(packet)) {
        ++counters_.packets_recorded;
        counters_.bytes_recorded += packet.bytes.size();
        if (from_receiver) {
            ++counters_.receiver_packets_recorded;
        }
    }
    if (mapping_ != nullptr) {
        mapping_->submitPacket(std::move(packet));
    }
}

}  // namespace zavrin::capture
