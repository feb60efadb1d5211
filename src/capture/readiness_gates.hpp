#pragma once

// The checks before a capture: one gate per thing a capture depends on (the LiDAR link, its IMU
// stream, the session recorder and the optional hardware an edition builds), each with its
// verdict, a status word, four facts and the action the operator must take, and the rows of the
// LiDAR link's inspector. Plain values in, plain records out: the readiness screen shows them as
// they come.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::capture {

struct LidarGateInputs {
    bool using_live_source = false;
    bool live_ready = false;
    std::string phase_label;
    std::string broadcast_code;
    int data_port = 0;
    // The link was closed by the end of the last capture; the next start opens it again.
    bool closed_by_stop = false;
};

struct ImuGateInputs {
    bool using_live_source = false;
    // IMU samples of the last telemetry interval; empty until the telemetry has a rate.
    std::optional<double> rate;
    int imu_port = 0;
    bool mapping_initialized = false;
    // The LiDAR link, and with it the IMU stream, was closed by the end of the last capture.
    bool closed_by_stop = false;
};

// Room a capture needs where its session is written before it starts.
inline constexpr std::uint64_t kCaptureMinimumFreeBytes = 2'147'483'648ull;

struct RecorderGateInputs {
    bool recorder_ready = false;
    // The session file can be created in the capture folder.
    bool folder_writable = false;
    // Bytes free where sessions are written; empty when they cannot be read.
    std::optional<std::uint64_t> free_bytes;
    std::uint64_t minimum_free_bytes = 0;
    std::string storage_text;
    bool project_open = false;
    std::string project_name;
};

struct GnssGateInputs {
    bool enabled = false;
    bool streaming = false;
    bool degraded = false;
    std::string phase_label;
    std::string reject_reason;
    std::string device_label;
    std::string port;
    std::string fix_label;
    int satellites = 0;
    std::string accuracy_text;
};

struct CameraGateInputs {
    bool attached = false;
    bool streaming = false;
    bool enabled = false;
    std::string status_text;
    std::string serial;
    bool calibrated = false;
    std::int64_t frames_recorded = 0;
    bool steering_pose = false;
    bool colouring_map = false;
};

struct SequoiaGateInputs {
    bool attached = false;
    bool connected = false;
    bool clock_synced = false;
    bool enabled = false;
    bool mounted = false;
    std::string clock_text;
    double interval_seconds = 0.0;
    std::string mount_facing;
};

struct ReadinessInputs {
    LidarGateInputs lidar;
    ImuGateInputs imu;
    RecorderGateInputs recorder;
    // Present only in editions that build the hardware.
    std::optional<GnssGateInputs> gnss;
    std::optional<CameraGateInputs> camera;
    std::optional<SequoiaGateInputs> sequoia;
};

struct GateFact {
    std::string key;
    std::string value;
    bool operator==(const GateFact&) const = default;
};

struct ReadinessGate {
    std::string name;
    std::string id;
    // A failure is shown as one that holds the capture back.
    bool blocking = false;
    bool pass = false;
    // In capitals; "PASS" when the gate passes, but for the LiDAR link that the last capture
    // closed, which passes as "IDLE" (the next start opens it again).
    std::string status;
    // Empty when nothing is required.
    std::string action;
    std::vector<GateFact> facts;
    bool operator==(const ReadinessGate&) const = default;
};

ReadinessGate lidar_gate(const LidarGateInputs& in);
ReadinessGate imu_gate(const ImuGateInputs& in);
ReadinessGate recorder_gate(const RecorderGateInputs& in);
// The one verdict on the session recorder, which its gate, the capture screen and Start Capture
// all take: a recorder that is ready, a folder that accepts the file and the room it needs. Free
// space that cannot be read is not enough: nothing vouches for room it cannot see.
bool recorder_can_record(const RecorderGateInputs& in);
ReadinessGate gnss_gate(const GnssGateInputs& in);
ReadinessGate camera_gate(const CameraGateInputs& in);
ReadinessGate sequoia_gate(const SequoiaGateInputs& in);

// The three gates of every edition, then those of the optional hardware present, in that order.
std::vector<ReadinessGate> readiness_gates(const ReadinessInputs& in);

struct DeviceInspectorInputs {
    bool using_live_source = false;
    std::string phase_label;
    std::string broadcast_code;
    bool live_ready = false;
    int data_port = 0;
    int imu_port = 0;
    std::string host_ip;
    int discovery_timeout_ms = 0;
    std::string return_mode_label;
    std::string scan_pattern_label;
};

// The link's state and settings, then its fixed constants; one row while the live source is not
// the selected one.
std::vector<GateFact> device_inspector_rows(const DeviceInspectorInputs& in);

// A driver label in capitals: ASCII letters raised, every other character (the ellipsis, the
// em dash) kept.
std::string status_from_label(std::string label);

}  // namespace zavrin::capture
