/*
 * Counts and frames the bytes of a correction link and explains a stream that yields no RTCM 3.
 * Each chunk goes to the RTCM 3 framer, and to the RTCM 2 detector only until a first frame
 * appears. The status call combines the counters, link text and diagnosis into one snapshot.
 */
#include "gnss/correction_stream_monitor.hpp"

namespace zavrin::gnss {
namespace {

constexpr const char* kFixOnTheBase =
    "Fix it on the base: set its correction (differential) output to RTCM 3.2 or 3.3 with MSM4 or MSM7 "
    "observations and the 1005/1006 base position -- GPS, GLONASS, Galileo and BeiDou if it offers them.";

// Bit n stands for message type n, so a mask with bits 1 and 3 set gives "1, 3".
std::string type_list(std::uint64_t mask) {
    std::string text;
    for (int type = 0; type < 64; ++type) {
        if ((mask >> type) & 1u) {
            if (!text.empty()) text += ", ";
            text += std::to_string(type);
        }
    }
    return text;
}

}  // namespace

std::vector<RtcmFrame> CorrectionStreamMonitor::feed(std::span<const std::uint8_t> bytes) {
    bytes_ += bytes.size();
    std::vector<RtcmFrame> frames = framer_.feed(bytes);
    // After the first RTCM 3 frame the diagnosis stays empty, so the detector's counts are no
    // longer needed.
    if (messages_ == 0 && frames.empty()) rtcm2_.feed(bytes);
    if (!frames.empty()) {
        messages_ += frames.size();
        last_message_type_ = frames.back().message_type;
        for (const auto& frame : frames) {
            if (frame.message_type == 1005 || frame.message_type == 1006) base_position_seen_ = true;
        }
        last_message_time_ = std::chrono::steady_clock::now();
        has_message_ = true;
    }
    return frames;
}

// Only partial data and the link text are dropped; the counters and last message time carry on
// across reconnects.
void CorrectionStreamMonitor::mark_connected() {
    framer_.discard_partial_frame();
    rtcm2_.discard_partial_message();
    connected_ = true;
    text_.clear();
}

void CorrectionStreamMonitor::mark_disconnected(std::string text) {
    connected_ = false;
    text_ = std::move(text);
}

std::string CorrectionStreamMonitor::diagnosis() const {
    if (messages_ != 0) return {};
    // Integer form of a 90 percent share: 950 of 1000 bytes passes (9500 >= 9000), 850 does not.
    // Requiring three messages as well keeps a chance match from deciding.
    if (rtcm2_.messages() >= 3 && 10 * rtcm2_.six_of_eight_bytes() >= 9 * rtcm2_.bytes_offered()) {
        return "The base is sending RTCM 2 (message types " + type_list(rtcm2_.type_mask()) +
               "), not RTCM 3. The u-blox receiver accepts RTCM 3 only, so it discards every one of these "
               "and can "
               "never reach RTK. " +
               kFixOnTheBase;
    }
    // Below this many bytes no verdict is given, as a frame may still be on its way.
    if (bytes_ >= 4096) {
        return std::to_string(bytes_) +
               " bytes of corrections arrived and none of it is RTCM 3 (CMR, RTCM 2 or a proprietary "
               "format?), so "
               "the receiver cannot use any of it. " +
               kFixOnTheBase;
    }
    return {};
}

CorrectionStatus CorrectionStreamMonitor::status() const {
    CorrectionStatus status;
    status.expects_corrections = true;
    status.age_measurable = true;
    status.connected = connected_;
    status.text = text_;
    status.messages = messages_;
    status.bytes = bytes_;
    status.corrupt_frames = framer_.corrupt_frames();
    status.last_message_type = last_message_type_;
    status.base_position_seen = base_position_seen_;
    status.has_message = has_message_;
    status.diagnosis = diagnosis();
    // A disconnect reason takes precedence; the diagnosis fills the text only when it is empty.
    if (status.text.empty() && !status.diagnosis.empty()) status.text = status.diagnosis;
    // Without a message the age stays 0, so readers must check has_message first.
    if (has_message_) {
        const auto age = std::chrono::steady_clock::now() - last_message_time_;
        status.last_message_age_s = std::chrono::duration<double>(age).count();
    }
    return status;
}

}  // namespace zavrin::gnss
