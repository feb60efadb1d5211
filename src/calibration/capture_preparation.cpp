/*
 * Takes a capture through its checks in order: stillness, presence of frames and points, point
 * count, then frame choice, image size and exposure, and last the two edge extractors. One
 * PreparedCapture is filled along the way, and the first failed check returns it with an error and
 * the figures gathered so far, so later figures keep their defaults. The chosen frame's luma feeds
 * both the exposure judgement and the image edges, so the frame must be chosen before either. Only
 * a capture that passes everything gets its edges moved into the scene.
 */
#include "calibration/capture_preparation.hpp"

#include "calibration/depth_edges.hpp"
#include "calibration/frame_quality.hpp"
#include "calibration/image_edges.hpp"
#include "camera/camera_frame_codec.hpp"
#include "platform/text_numbers.hpp"

#include <algorithm>
#include <cmath>

namespace zavrin::desktop {

namespace {

using platform::format_fixed;

// Scores about frames_to_examine evenly spaced frames; the earliest of the sharpest wins.
bool choose_sharpest_frame(const CalibrationCapture& capture, const CalibrationCaptureConfig& config,
                           PreparedCapture& prepared) {
    const std::size_t count = capture.frames.size();
    // Integer division makes the count approximate: 100 frames with 30 to examine gives a step of
    // 3 and 34 frames looked at, while 59 frames gives a step of 1 and all 59. With fewer frames
    // than asked for the quotient is 0, and the floor of 1 keeps the loop moving. A setting of 0
    // examines every frame.
    const std::size_t step =
        config.frames_to_examine == 0 ? 1 : std::max<std::size_t>(1, count / config.frames_to_examine);
    bool chosen = false;
    for (std::size_t index = 0; index < count; index += step) {
        ++prepared.frames_examined;
        auto luma = camera::frame_to_luma(capture.frames[index]);
        // A frame that cannot be decoded still counts as examined and is skipped without a
        // substitute; the capture is refused only when none decodes.
        if (!luma) {
            ++prepared.frames_undecodable;
            continue;
        }
        const double sharpness = frame_sharpness(*luma);
        if (!chosen || sharpness > prepared.sharpness) {
            chosen = true;
            prepared.sharpness = sharpness;
            prepared.chosen_frame = index;
            prepared.luma = std::move(*luma);
        }
    }
    return chosen;
}

// The refusal for the chosen frame's exposure, or empty; adds the advisory notes.
std::string judge_exposure(const CalibrationCaptureConfig& config, PreparedCapture& p) {
    // Written as a negated >= so that a NaN is refused too; the brightness and crushed tests below
    // follow the same form.
    if (!(p.sharpness >= config.min_sharpness))
        return "the camera's sharpest frame has almost no detail in it (" + format_fixed(p.sharpness, 2) +
               ", need " + format_fixed(config.min_sharpness, 2) +
               ") -- the room is too dark, the lens is covered, or the rig is facing a blank surface";
    // Runs only once sharpness has passed, so a frame refused for lack of detail leaves the
    // brightness figures at zero. The bright fraction is recorded but not judged here.
    const LumaStatistics statistics = luma_statistics(p.luma, config.crushed_level, 250.0);
    p.mean_brightness = statistics.mean;
    p.crushed_fraction = statistics.dark_fraction;
    p.bright_fraction = statistics.bright_fraction;
    if (!(p.mean_brightness >= config.min_mean_brightness))
        return "this capture is too dark to calibrate from: mean brightness " +
               format_fixed(p.mean_brightness, 0) + " out of 255, and the floor is " +
               format_fixed(config.min_mean_brightness, 0) +
               ". Turn auto-exposure ON in the camera settings, or raise the exposure and gain for this "
               "room, and "
               "record again.";
    if (!(p.crushed_fraction <= config.max_crushed_fraction))
        return "this capture's shadows are crushed to black: " + format_fixed(p.crushed_fraction * 100.0, 1) +
               "% of the picture carries no detail at all (limit " +
               format_fixed(config.max_crushed_fraction * 100.0, 1) +
               "%). That detail is not dark, it is gone, and no amount of gain brings it back -- the corners "
               "the "
               "calibration needs are in those shadows. Turn auto-exposure ON in the camera settings, or "
               "raise the "
               "exposure for this room, and record again.";
    // Notes are added only after the refusals are past, and they do not stop the capture. The
    // reference ranges they quote are fixed text, so changing the advice thresholds does not
    // change them.
    if (p.mean_brightness < config.dim_brightness_advice)
        p.notes.push_back("dim: mean brightness " + format_fixed(p.mean_brightness, 0) +
                          ", against 91-95 in the captures that produced this rig's tightest calibration. "
                          "Auto-exposure, or more light, would likely help.");
    if (p.sharpness < config.soft_sharpness_advice)
        p.notes.push_back(
            "soft: sharpness " + format_fixed(p.sharpness, 1) +
            ", against 6.5-7.5 in the captures that produced this rig's tightest calibration. A dim "
            "frame reads as a soft one, so this usually follows from the exposure.");
    return {};
}

}  // namespace

PreparedCapture prepare_calibration_capture(const CalibrationCapture& capture,
                                            const camera::CameraModel& camera, const std::string& label,
                                            const CalibrationCaptureConfig& config) {
    PreparedCapture p;
    p.scene.label = label;
    p.scene.camera_model = camera;
    p.lidar_points = capture.points.size();
    // p is captured by reference, so each refusal returns a copy of everything measured up to that
    // moment, with ok still false.
    const auto refuse = [&](std::string error) {
        p.error = std::move(error);
        return p;
    };
    p.stillness = check_rig_stillness(capture.imu, config);
    if (!p.stillness.still) return refuse(p.stillness.message);
    if (capture.frames.empty())
        return refuse(
            "this capture contains no camera frames -- record it with the camera enabled, and check the "
            "camera panel says it is streaming");
    if (capture.points.empty()) return refuse("this capture contains no LiDAR points");
    if (p.lidar_points < config.min_lidar_points)
        return refuse(
            "this capture is too short: " + std::to_string(p.lidar_points) +
            " accumulated LiDAR points, and calibration needs at least " +
            std::to_string(config.min_lidar_points) +
            ". The Avia sweeps a different pattern every instant, so it needs about twenty seconds "
            "standing still to fill the view in densely enough to find corners. Record again and let it "
            "run.");
    if (!choose_sharpest_frame(capture, config, p))
        return refuse("none of this capture's " + std::to_string(p.frames_examined) +
                      " camera frames could be decoded");
    // Intrinsics hold for one image size only: fx is used below to extract this image's edges, so
    // a frame of another size would be judged at the wrong scale.
    const auto& k = camera.intrinsics;
    if (static_cast<std::uint32_t>(p.luma.width) != k.width ||
        static_cast<std::uint32_t>(p.luma.height) != k.height)
        return refuse("this capture's camera frames are " + std::to_string(p.luma.width) + " x " +
                      std::to_string(p.luma.height) + " pixels, but the camera intrinsics describe " +
                      std::to_string(k.width) + " x " + std::to_string(k.height) +
                      " -- record with the camera stream and resolution the intrinsics were measured for, or "
                      "correct camera.width and camera.height in rig-calibration.txt");
    if (std::string error = judge_exposure(config, p); !error.empty()) return refuse(std::move(error));
    PlanePairEdges depth = extract_plane_pair_edges(capture.points, config.plane_edges);
    p.depth_edge_points = depth.points.size();
    p.corner_lines = depth.edge_pairs;
    p.planes = depth.planes;
    // An empty result is refused with the extractor's own message, which says what it did find,
    // before the count test can give its more general one.
    if (depth.points.empty()) return refuse(depth.message);
    if (p.depth_edge_points < config.min_depth_edge_points)
        return refuse(
            "this capture yielded only " + std::to_string(p.depth_edge_points) +
            " points on depth-continuous edges, and calibration needs at least " +
            std::to_string(config.min_depth_edge_points) +
            " (a good capture on this rig gives 13,000 to 27,000). Either the capture was stopped too soon, "
            "or the view has too few places where flat surfaces meet at an angle. Stand still for the full "
            "twenty seconds, facing wall corners, door frames or furniture against walls.");
    // The shortest component kept depends on fx, so the refusal below asks the settings for the
    // length at this same fx.
    ImageEdges edges = extract_image_edges(p.luma, k.fx, config.image_edges);
    p.raw_edge_pixels = edges.raw_edge_pixels;
    p.structure_edge_pixels = edges.kept_edge_pixels;
    if (edges.kept_edge_pixels == 0)
        return refuse(
            "the camera image has no edges long enough to be structure (" +
            std::to_string(edges.raw_edge_pixels) + " raw edge pixels formed " +
            std::to_string(edges.components) + " components, none of them at least " +
            std::to_string(config.image_edges.min_component_length(k.fx)) +
            " pixels long) -- the room is too dark, the lens is covered, or the view is a blank surface "
            "with no straight features in it");
    // The moves come last: the counts were copied out of depth and edges earlier, and ok is set
    // only once the scene has both edge sets.
    p.scene.depth_edges = std::move(depth.points);
    p.scene.edge_grid = std::move(edges.grid);
    p.ok = true;
    return p;
}

}  // namespace zavrin::desktop
