/*
 * Words the replay screen's messages from counts, reasons and times, fitting the grammar to the
 * numbers. The functions keep no state and share `fixed` for decimals, and both kinds of load
 * failure go through could_not_read_text. Several return an empty string when there is nothing to
 * report, so a caller can test for that. The raw frame check stands apart: it compares a frame's
 * byte count with its declared size.
 */
#include "replay/replay_texts.hpp"

#include <cstdio>

namespace zavrin::replay {

namespace {

std::string fixed(double value, int decimals) {
    char buffer[64];
    // The buffer size bounds the write, so a very large value is cut at 63 characters.
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

std::string could_not_read_text(const std::string& reason) {
    if (reason.empty()) return "Could not read this session: unknown error.";
    return "Could not read this session: " + reason;
}

std::string load_progress_text(std::uint64_t packets, std::uint64_t bytes) {
    return std::string(reading_session_text) + " " + std::to_string(packets) + " packets, " +
           fixed(static_cast<double>(bytes) / 1048576.0, 0) + " MB";
}

std::string load_error_text(const LoadOutcome& outcome) {
    // A throw comes first: the load counts as failed even when some packets had been read.
    if (outcome.threw) return could_not_read_text(outcome.exception_text);
    // Once there are packets, a reader problem is no load error; partial_read_text has the wording
    // for a session read in part.
    if (outcome.packets != 0) return {};
    if (outcome.reader_problem.empty()) return no_raw_packets_text;
    return could_not_read_text(outcome.reader_problem);
}

std::string partial_read_text(const PartialRead& read) {
    std::string text = "the session could not be read whole (" + read.problem + "): ";
    // The summary's count is used only when it exceeds what was read. With 5 listed and 5 read,
    // the text is "5 packets were read", since "5 of its 5" would hide that something was lost.
    if (read.packets_listed && *read.packets_listed > read.packets_read) {
        text += std::to_string(read.packets_read) + " of its " + std::to_string(*read.packets_listed) +
                " packets were read";
    } else {
        text += std::to_string(read.packets_read) +
                (read.packets_read == 1 ? " packet was" : " packets were") + " read";
    }
    return text + ", " + fixed(read.seconds_read, 1) + " s of recording";
}

std::string read_in_part_pill_text(std::uint64_t packets_read, std::optional<std::uint64_t> packets_listed) {
    const std::string opening = "READ IN PART \u2014 ";
    if (packets_listed && *packets_listed > packets_read)
        return opening + std::to_string(packets_read) + " OF " + std::to_string(*packets_listed) + " PACKETS";
    return opening + "DAMAGED DATA SKIPPED";
}

std::string packets_left_out_text(std::uint64_t left_out, std::uint64_t window) {
    if (left_out == 0) return {};
    return std::to_string(left_out) + (left_out == 1 ? " packet lay" : " packets lay") +
           " further out of time order than the " + std::to_string(window) + " the stream sorts and " +
           (left_out == 1 ? "was" : "were") + " left out";
}

std::string undatable_points_text(const domain::ClockModeTally& tally) {
    const std::uint64_t undatable = tally.undatable_point_packets;
    if (undatable == 0) return {};
    // The verb follows the undatable count, not the total: 1 of 40 reads "1 of its 40 point
    // packets is" and ends in "it cannot be mapped".
    const std::string how_many = undatable == tally.point_packets
                                     ? "all " + std::to_string(undatable) + " of its point packets are"
                                     : std::to_string(undatable) + " of its " +
                                           std::to_string(tally.point_packets) +
                                           (undatable == 1 ? " point packets is" : " point packets are");
    return how_many + " stamped in the device's clock mode " +
           std::string(domain::timestamp_type_name(tally.undatable_type)) +
           ", which is not supported: " + (undatable == 1 ? "it cannot" : "they cannot") + " be mapped";
}

std::string elapsed_text(double position_s, double duration_s) {
    return fixed(position_s, 1) + " / " + fixed(duration_s, 1) + " s";
}

bool raw_frame_complete(const camera::CameraFrame& frame) {
    if (frame.pixel_format == camera::PixelFormat::Jpeg || frame.pixel_format == camera::PixelFormat::Png)
        return true;
    if (frame.bytes.empty()) return true;
    // Any format that is not Grey8, Jpeg or Png is counted at three bytes per pixel.
    const std::uint64_t per_pixel = frame.pixel_format == camera::PixelFormat::Grey8 ? 1 : 3;
    // Widening the first factor makes the whole product 64-bit. A 640x480 colour frame needs
    // 921,600 bytes.
    const std::uint64_t needed = std::uint64_t{frame.width} * frame.height * per_pixel;
    // A zero width or height makes `needed` 0, which any buffer would satisfy, so both are tested
    // separately. Bytes beyond the needed size are accepted.
    return frame.width != 0 && frame.height != 0 && frame.bytes.size() >= needed;
}

std::string frame_shown_text(std::uint64_t index, std::uint64_t retained, int width, int height) {
    // `index` counts from 0 and the text from 1, so index 0 of 300 reads "frame 1 of 300".
    return "frame " + std::to_string(index + 1) + " of " + std::to_string(retained) + ", " +
           std::to_string(width) + "x" + std::to_string(height);
}

std::string frame_not_decoded_text(std::uint64_t index) {
    return "frame " + std::to_string(index + 1) + " would not decode";
}

std::string camera_status_text(const CameraFrameIndex& frames, std::uint64_t browse_failures,
                               const std::string& frame_line) {
    // Without frames there is nothing to browse, so `browse_failures` and `frame_line` are left
    // out of both sentences.
    if (frames.total_frames == 0) {
        if (frames.undecodable_messages != 0)
            return "This recording's " + std::to_string(frames.undecodable_messages) +
                   " camera messages could not be decoded.";
        return "This recording carries no camera frames.";
    }
    // With 900 frames thinned to 300 and 2 undecodable messages: "900 frames, showing 300 to stay
    // inside the frame budget; 2 more would not decode".
    std::string text = std::to_string(frames.total_frames) + " frames";
    if (frames.thinned)
        text += ", showing " + std::to_string(frames.kept_frames) + " to stay inside the frame budget";
    if (frames.undecodable_messages != 0)
        text += "; " + std::to_string(frames.undecodable_messages) + " more would not decode";
    if (browse_failures != 0)
        text += "; " + std::to_string(browse_failures) + " failed to decode while browsing";
    if (!frame_line.empty()) text += "\n" + frame_line;
    return text;
}

}  // namespace zavrin::replay
