/*
 * Builds the camera's operator sentences from plain values, keeping no state. The two longer
 * functions are chains of early returns, where the first condition that holds picks the sentence,
 * so the order of the checks is part of their meaning. The rest format one event or read-out and
 * put fixed wording in place of a missing reason or lens.
 */
#include "capture/camera_readout_texts.hpp"

#include "platform/text_numbers.hpp"

namespace zavrin::capture {

namespace {

// " <count><sentence>" on the end of the text, for a count above zero. Appended piece by piece:
// GCC 12 at -O3 reads the temporary of `" " + std::to_string(count)` as a copy onto itself.
void append_count(std::string& text, std::uint64_t count, const char* sentence) {
    // A zero count adds nothing, so an untroubled run gets no list of zero losses.
    if (count == 0) return;
    text += ' ';
    text += std::to_string(count);
    text += sentence;
}

}  // namespace

std::string camera_status_text(bool enabled, bool device_listed, const std::string& error,
                               const std::optional<CameraSourceView>& source) {
    if (!enabled) return "Camera off. The LiDAR path is unchanged.";
    // Tested before the source, so an unlisted device hides whatever an open source would say. A
    // held error "the camera was disconnected" gives "the camera was disconnected. Reconnect it
    // and press Rescan."
    if (!device_listed)
        return error.empty() ? "No camera attached." : error + ". Reconnect it and press Rescan.";
    // With no source, a held error is the only trace of a failed start and is shown as a refusal.
    if (!source) return error.empty() ? "Camera not streaming." : "Camera refused: " + error;
    if (source->failed)
        return "Camera refused: " + (error.empty() ? std::string("no reason reported") : error);
    if (!source->opened) {
        return "Camera opening. The D455 takes several seconds to deliver its first frame; the window stays "
               "responsive while it does.";
    }
    if (source->disconnected) return "Camera disconnected mid-session. LiDAR capture unaffected.";
    // With 120 frames seen and 90 recorded this reads "Streaming: 120 frames seen, 90 recorded";
    // at zero seen it falls through to the waiting sentence.
    if (source->frames_seen > 0) {
        return "Streaming: " + std::to_string(source->frames_seen) + " frames seen, " +
               std::to_string(source->frames_recorded) + " recorded";
    }
    return "Camera started, waiting for its first frame.";
}

std::string camera_mapping_summary(bool enabled, bool live_source, const CameraMappingCounts& c,
                                   bool extrinsic_validated) {
    // Comes before the counts, since with this LiDAR source they would not explain why nothing is
    // mapped.
    if (enabled && !live_source) {
        return "Camera frames are recorded but not mapped: the Synthetic fixture LiDAR has no real clock to "
               "place them on. Connect the Avia to map in colour.";
    }
    if (c.frames_in == 0) return enabled ? "No camera frames have reached the map yet." : "Camera off.";
    // Reached only with at least one frame in, so a missing lens is not blamed before a frame has
    // arrived.
    if (!c.intrinsics_known) {
        return std::to_string(c.frames_in) +
               " frames arrived but the camera reported no lens, so none could be used. Without intrinsics a "
               "frame would be mapped through a lens that does not exist.";
    }
    // For 50 frames in, 45 used, 1200 coloured points and 5 dropped: "50 frames in, 45 used,
    // colour on 1200 map points. 5 dropped keeping up.", then the extrinsic sentence.
    std::string text = std::to_string(c.frames_in) + " frames in, " + std::to_string(c.frames_used) +
                       " used, colour on " + std::to_string(c.coloured_points) + " map points.";
    append_count(text, c.undecodable, " could not be decoded.");
    append_count(text, c.before_lidar,
                 " arrived before any LiDAR packet, so there was no clock to date them against.");
    append_count(text, c.dropped, " dropped keeping up.");
    append_count(text, c.refused, " refused by the estimator.");
    text += extrinsic_validated
                ? " The extrinsic is validated, so the camera also corrects the pose."
                : " Colour only: the camera cannot correct the pose until this rig's extrinsic is validated.";
    return text;
}

std::string camera_refused_event(const std::string& status) {
    return "Camera refused to start: " + (status.empty() ? std::string("no reason reported") : status);
}

std::string camera_intrinsics_text(const camera::CameraIntrinsics& k) {
    using platform::format_fixed;
    // Focal lengths and centre are rounded to two decimals for reading, so this text is no source
    // for calculations.
    return std::to_string(k.width) + "x" + std::to_string(k.height) + "  fx " + format_fixed(k.fx, 2) +
           "  fy " + format_fixed(k.fy, 2) + "  cx " + format_fixed(k.cx, 2) + "  cy " +
           format_fixed(k.cy, 2) + " (device-reported)";
}

std::string camera_streaming_event(const std::string& intrinsics_text) {
    return "Camera streaming: " +
           (intrinsics_text.empty() ? std::string("device reported no intrinsics") : intrinsics_text);
}

std::string camera_preview_status(const camera::CameraFrame& frame) {
    return std::to_string(frame.width) + "x" + std::to_string(frame.height) + ", " +
           camera::timestamp_source_text(frame.timestamp_source);
}

}  // namespace zavrin::capture
