/*
 * Cuts a mixed byte stream into UBX frames and NMEA sentences, wherever the reads happen to split
 * them. Feeding appends to one buffer and then loops: find the next possible start, let the
 * matching parser take a message or reject the start, and go on from the resume position it sets.
 * A parser that needs more bytes ends the loop, and its unfinished message stays at the front of
 * the buffer for the next call. Bytes skipped on the way are added to a running count.
 */
#include "ublox_f9p/ubx_framer.hpp"

#include "platform/byte_order.hpp"

#include <algorithm>

namespace zavrin::ublox_f9p {
namespace {

bool is_line_end(std::uint8_t byte) {
    return byte == '\r' || byte == '\n';
}

bool is_hex_digit(std::uint8_t byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') || (byte >= 'a' && byte <= 'f');
}

// "$...*hh": the sentence runs up to its two checksum digits.
bool ends_with_checksum(const std::vector<std::uint8_t>& text) {
    // The minimum of 4 keeps the index n - 3 in range. The digits are tested for form, not
    // compared with a computed checksum.
    const std::size_t n = text.size();
    return n >= 4 && text[0] == '$' && text[n - 3] == '*' && is_hex_digit(text[n - 2]) &&
           is_hex_digit(text[n - 1]);
}

}  // namespace

std::size_t UbxFramer::find_sync(std::size_t from) const {
    for (std::size_t i = from; i < buffer_.size(); ++i) {
        if (buffer_[i] == '$') return i;
        if (buffer_[i] == kUbxSync1) {
            // A sync byte at the very end of the buffer counts as a start, since its partner may
            // come with the next read; skipping it would lose that frame.
            if (i + 1 == buffer_.size() || buffer_[i + 1] == kUbxSync2) return i;
        }
    }
    return buffer_.size();
}

UbxFramer::Step UbxFramer::take_ubx(std::size_t start, std::size_t& resume, FramedMessages& out) {
    const std::size_t available = buffer_.size() - start;
    if (available < 6) return Step::Wait;
    const std::size_t length = platform::load_le<std::uint16_t>(buffer_.data() + start + 4);
    // An oversized length marks a false start. Rejecting it here avoids waiting for bytes that may
    // never come, and dropping one byte lets a real message just behind it be found.
    if (length > kUbxMaxPayload) {
        ++discarded_bytes_;
        resume = start + 1;
        return Step::Continue;
    }
    // Six header bytes and two checksum bytes surround the payload: a length of 92 needs 100
    // bytes.
    if (available < length + 8) return Step::Wait;
    const std::uint8_t message_class = buffer_[start + 2];
    const std::uint8_t id = buffer_[start + 3];
    const std::span<const std::uint8_t> payload(buffer_.data() + start + 6, length);
    const auto [a, b] = ubx_checksum(message_class, id, payload);
    if (a != buffer_[start + 6 + length] || b != buffer_[start + 7 + length]) {
        ++discarded_bytes_;
        ++bad_checksums_;
        // The length itself may be damaged, so the scan resumes one byte on instead of jumping
        // over the supposed frame.
        resume = start + 1;
        return Step::Continue;
    }
    // The payload is copied because feed erases these bytes from the buffer before it returns.
    out.ubx.push_back(UbxMessage{message_class, id, {payload.begin(), payload.end()}});
    resume = start + length + 8;
    return Step::Continue;
}

UbxFramer::Step UbxFramer::take_nmea(std::size_t start, std::size_t& resume, FramedMessages& out) {
    const std::size_t window_end = std::min(buffer_.size(), start + kNmeaWindow);
    for (std::size_t i = start + 1; i < window_end; ++i) {
        const std::uint8_t byte = buffer_[i];
        if (is_line_end(byte)) {
            out.nmea.emplace_back(buffer_.begin() + static_cast<std::ptrdiff_t>(start),
                                  buffer_.begin() + static_cast<std::ptrdiff_t>(i));
            while (i < buffer_.size() && is_line_end(buffer_[i])) ++i;
            resume = i;
            return Step::Continue;
        }
        // A new start inside a sentence means the sentence was cut off. Its bytes are dropped, and
        // the scan resumes at the new start without skipping it.
        if (byte == '$' || byte == kUbxSync1) {
            discarded_bytes_ += i - start;
            resume = i;
            return Step::Continue;
        }
    }
    // A window that is not yet full can still receive its line end; a full one without a line end
    // is given up as a false start.
    if (window_end - start < kNmeaWindow) return Step::Wait;
    ++discarded_bytes_;
    resume = start + 1;
    return Step::Continue;
}

void UbxFramer::feed(std::span<const std::uint8_t> bytes, FramedMessages& out) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::size_t scan = 0;
    while (scan < buffer_.size()) {
        const std::size_t sync = find_sync(scan);
        discarded_bytes_ += sync - scan;
        if (sync == buffer_.size()) {
            scan = sync;
            break;
        }
        std::size_t resume = sync;
        const Step step = buffer_[sync] == '$' ? take_nmea(sync, resume, out) : take_ubx(sync, resume, out);
        if (step == Step::Wait) {
            scan = sync;
            break;
        }
        // On Continue, resume lies beyond sync, so the loop advances each time and ends.
        scan = resume;
    }
    // Erasing once after the loop keeps the positions used during the scan valid.
    buffer_.erase(buffer_.begin(),
                  buffer_.begin() + static_cast<std::ptrdiff_t>(std::min(scan, buffer_.size())));
    if (buffer_.size() > kMaxBuffered) {
        discarded_bytes_ += buffer_.size();
        buffer_.clear();
    }
}

void UbxFramer::finish(FramedMessages& out) {
    // A waiting sentence fills the buffer: any line end, "$" or 0xB5 after its "$" would have
    // ended or dropped it.
    if (ends_with_checksum(buffer_)) {
        out.nmea.emplace_back(buffer_.begin(), buffer_.end());
    } else {
        discarded_bytes_ += buffer_.size();
    }
    buffer_.clear();
}

// Unlike finish, this drops leftover bytes without handing out a sentence, and sets both counters
// back to zero.
void UbxFramer::reset() {
    buffer_.clear();
    discarded_bytes_ = 0;
    bad_checksums_ = 0;
}

}  // namespace zavrin::ublox_f9p
