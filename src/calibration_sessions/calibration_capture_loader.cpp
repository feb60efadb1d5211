/*
 * Turns one recording into an in-memory calibration capture, refusing as early and cheaply as it
 * can: path, intrinsics and file size are checked before the session is read whole. The packets
 * are then decoded one by one into IMU samples and a point list, which is thinned once at the end.
 * A refusal returns with its sentence in error and ok still false; ok is set last.
 */
#include "calibration_sessions/calibration_capture_loader.hpp"

#include "domain/packet_decoder.hpp"
#include "platform/text_numbers.hpp"
#include "replay/session_reader.hpp"
#include "rig/camera_sidecar.hpp"

#include <system_error>
#include <type_traits>
#include <variant>

namespace zavrin::desktop {

namespace {

void report(const std::function<void(const std::string&, double)>& progress, const std::string& text,
            double f) {
    // Calling an empty std::function throws, so a caller without a progress display is tested for
    // here.
    if (progress) progress(text, f);
}

void add_packet(const domain::RawPacket& packet, std::vector<CapturePoint>& points,
                CalibrationCapture& capture) {
    const auto decoded = domain::decode_packet(packet.bytes, packet.host_time_ns);
    // A packet that does not decode is skipped and the rest of the recording still counts.
    if (!decoded) return;
    std::visit(
        [&](const auto& item) {
            using Item = std::decay_t<decltype(item)>;
            // The branches must be if constexpr: the visitor is compiled for every alternative,
            // and to_imu_sample would not accept a point list. An item of another type is dropped.
            if constexpr (std::is_same_v<Item, domain::ImuReading>) {
                capture.imu.push_back(domain::to_imu_sample(item));
            } else if constexpr (std::is_same_v<Item, std::vector<domain::DecodedPoint>>) {
                for (const auto& p : item)
                    points.push_back({p.x, p.y, p.z, static_cast<float>(p.reflectivity)});
            }
        },
        *decoded);
}

std::string size_text(std::uint64_t bytes) {
    // Bytes over 2^30, so 6442450944 becomes 6.0.
    return platform::format_fixed(static_cast<double>(bytes) / (1024.0 * 1024.0 * 1024.0), 1);
}

}  // namespace

LoadedCalibrationCapture load_calibration_capture(
    const std::filesystem::path& path, const RigCalibration& rig, double cell_size_m,
    const std::function<void(const std::string&, double)>& progress, std::uint64_t max_session_bytes) {
    LoadedCalibrationCapture loaded;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        loaded.error = "that session file does not exist";
        return loaded;
    }
    if (rig.intrinsics_override) {
        loaded.intrinsics = *rig.intrinsics_override;
        loaded.intrinsics_source = IntrinsicsSource::rig_override;
    } else if (const auto sidecar = read_camera_intrinsics(path)) {
        // intrinsics_source keeps its default here, which already names the sidecar.
        loaded.intrinsics = *sidecar;
    } else {
        loaded.error =
            "this session carries no camera intrinsics -- the \".camera.txt\" record beside it is missing or "
            "incomplete. Record the calibration capture with the camera streaming, or set camera.fx / "
            "camera.fy / "
            "camera.cx / camera.cy in rig-calibration.txt to override them.";
        return loaded;
    }
    const std::uintmax_t bytes =
        std::filesystem::is_regular_file(path, ec) ? std::filesystem::file_size(path, ec) : 0;
    // A failed file_size returns the largest uintmax_t; without the ec test it would be reported
    // as a giant file. A path that is not a regular file counts as 0 bytes and goes on to the
    // reader.
    if (!ec && bytes > max_session_bytes) {
        loaded.error = "that session file is " + size_text(bytes) +
                       " GiB, far longer than a calibration capture (limit " + size_text(max_session_bytes) +
                       " GiB) -- record a capture of about twenty seconds with the rig standing still";
        return loaded;
    }
    report(progress, "Reading the session", 0.0);
    replay::SessionContents session = replay::read_session(path, [&](std::uint64_t packets, std::uint64_t) {
        report(progress, "Reading the session: " + std::to_string(packets) + " packets", 0.0);
    });
    // Filled before the two refusals below, so a refused recording still reports what it held.
    loaded.packets = session.packets.size();
    loaded.camera_frames = session.camera_frames.size();
    if (session.packets.empty()) {
        loaded.error = "that session contains no LiDAR packets";
        return loaded;
    }
    if (session.camera_frames.empty()) {
        loaded.error =
            "that session contains no camera frames -- record the calibration capture with the camera "
            "enabled and streaming";
        return loaded;
    }
    report(progress, "Accumulating the LiDAR cloud", 0.4);
    loaded.capture.frames = std::move(session.camera_frames);
    std::vector<CapturePoint> points;
    for (const auto& packet : session.packets) add_packet(packet, points, loaded.capture);
    // Raw packets and decoded points are both in memory by now. clear() alone keeps the vector's
    // capacity, so shrink_to_fit asks for it back before thinning allocates more.
    session.packets.clear();
    session.packets.shrink_to_fit();
    loaded.capture.points = thin_points_to_cells(points, cell_size_m);
    loaded.ok = true;
    return loaded;
}

}  // namespace zavrin::desktop
