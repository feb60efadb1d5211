/*
 * Judges whether a capture can start and words the result as cards, one gate for each device and
 * one for the recorder. Each gate function works from its own inputs alone: it decides the verdict
 * first, then picks a status and a hint by a chain of cases, and last fills four facts. Only the
 * LiDAR and the recorder are marked as blocking. readiness_gates gathers the cards in a fixed
 * order, and device_inspector_rows lists the live source's settings separately. No state is kept
 * between calls, so they may come in any order.
 */
#include "capture/readiness_gates.hpp"

#include <cmath>
#include <cstdio>

namespace zavrin::capture {
namespace {

const char* const kPass = "PASS";
const char* const kNotSelected = "NOT SELECTED";
const char* const kNotApplicable = "n/a";

std::string or_else(const std::string& text, const char* fallback) {
    return text.empty() ? std::string(fallback) : text;
}

// Half up, as the operator reads a rate: 199.5 Hz shows as 200 Hz.
long long rounded_half_up(double value) {
    return static_cast<long long>(std::floor(value + 0.5));
}

std::string one_decimal(double value) {
    char text[48];
    // Rounds before printing, because printf alone may take a tie down: 0.25 would print as 0.2,
    // while here it becomes 0.3.
    std::snprintf(text, sizeof text, "%.1f", std::floor(value * 10.0 + 0.5) / 10.0);
    return text;
}

bool has_rate_above_zero(const ImuGateInputs& in) {
    // An absent rate and a rate of 0 are the same to the verdict; the first test also guards the
    // dereference.
    return in.rate && *in.rate > 0.0;
}

// A gate not judged yet: it fails until its inputs say otherwise.
ReadinessGate unjudged_gate(std::string name, std::string id, bool blocking) {
    // Callers set the verdict and the status themselves; the action is filled only in the cases
    // that have a hint to give.
    ReadinessGate gate;
    gate.name = std::move(name);
    gate.id = std::move(id);
    gate.blocking = blocking;
    return gate;
}

}  // namespace

// Only the ASCII letters a to z change, whatever the locale, so the bytes of a UTF-8 character in
// a label pass through intact.
std::string status_from_label(std::string label) {
    for (char& c : label) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return label;
}

ReadinessGate lidar_gate(const LidarGateInputs& in) {
    ReadinessGate gate = unjudged_gate("Livox Avia link", "GATE.LIDAR", true);
    // A capture's stop closes the link with it; that is not a device to wait for, and Start
    // Capture opens the link again, so the gate does not hold the next capture back.
    const bool idle_after_capture = in.using_live_source && !in.live_ready && in.closed_by_stop;
    // There are two ways to pass: the driver streams, or the last stop closed the link. Both need
    // the live source to be selected.
    gate.pass = in.using_live_source && (in.live_ready || idle_after_capture);
    if (!in.using_live_source) {
        gate.status = kNotSelected;
        gate.action = "Select Livox Avia (live) in the Capture workspace's Sources & Layers panel.";
    } else if (idle_after_capture) {
        // This case stands before the plain pass because it passes too: tested later, it would
        // read "PASS" and lose the hint. The card therefore shows the driver's phase as its status
        // although the gate is open.
        gate.status = status_from_label(in.phase_label);
        gate.action =
            "The link closed with the last capture. Start Capture opens it again and records as soon as "
            "the Avia streams.";
    } else if (gate.pass) {
        gate.status = kPass;
    } else {
        gate.status = status_from_label(in.phase_label);
        gate.action =
            "Waiting for device broadcast on UDP port 55000. Verify the Avia is powered, cabled, and on the "
            "same subnet as this host. If more than one device is present, set its broadcast code in the "
            "Capture workspace's device settings.";
    }
    gate.facts = {{"Phase", in.using_live_source ? in.phase_label : kNotApplicable},
                  {"Broadcast code", or_else(in.broadcast_code, kNotApplicable)},
                  {"Data port", std::to_string(in.data_port)},
                  {"Protocol", "Livox SDK1 (Avia)"}};
    return gate;
}

ReadinessGate imu_gate(const ImuGateInputs& in) {
    ReadinessGate gate = unjudged_gate("Avia IMU", "GATE.IMU", false);
    // Judged by the measured rate, not by the link, so a LiDAR that streams points without IMU
    // samples still fails here. The gate does not block, so that failure leaves raw capture
    // possible.
    gate.pass = in.using_live_source && has_rate_above_zero(in);
    if (!in.using_live_source) {
        gate.status = kNotSelected;
    } else if (gate.pass) {
        gate.status = kPass;
    } else if (in.closed_by_stop) {
        // After a stop the silence is expected, so the hint points to Start Capture and not to the
        // port. Unlike the LiDAR's gate, this one still fails while idle.
        gate.status = "IDLE";
        gate.action = "The IMU streams again once Start Capture opens the LiDAR link.";
    } else {
        gate.status = "NO DATA";
        gate.action =
            "No IMU samples yet: mapping waits for them; raw capture is still allowed. Check the IMU port in "
            "the device settings.";
    }
    // A measured rate of 0 shows as "0 Hz", while no measurement at all shows as "n/a".
    gate.facts = {{"Rate", in.rate ? std::to_string(rounded_half_up(*in.rate)) + " Hz" : kNotApplicable},
                  {"Port", std::to_string(in.imu_port)},
                  {"Mapping", in.mapping_initialized ? "initialised" : "waiting"},
                  {"Policy", "mapping only"}};
    return gate;
}

// Free space that could not be read counts as not enough. Exactly the minimum is enough: with a
// minimum of 1000 bytes, 1000 pass and 999 fail.
bool recorder_can_record(const RecorderGateInputs& in) {
    return in.recorder_ready && in.folder_writable && in.free_bytes &&
           *in.free_bytes >= in.minimum_free_bytes;
}

ReadinessGate recorder_gate(const RecorderGateInputs& in) {
    ReadinessGate gate = unjudged_gate("Session recorder", "GATE.RECORDER", true);
    // A sink that is open is not enough on its own: the file is made at the first write, so a
    // folder that refuses it or a disk without room would fail the capture only once it runs.
    gate.pass = recorder_can_record(in);
    gate.status = gate.pass ? kPass : "NOT READY";
    if (!gate.pass) {
        gate.action =
            "The recording cannot be written. Check free space and permissions in the project folder (Home), "
            "or open a project on another drive.";
    }
    // "Ready" repeats the whole verdict, not recorder_ready alone, so an open sink on a disk
    // without room reads "no".
    gate.facts = {{"Sink", "MCAP, LZ4"},
                  {"Ready", gate.pass ? "yes" : "no"},
                  {"Project", in.project_open ? in.project_name : "none"},
                  {"Free space", in.storage_text}};
    return gate;
}

ReadinessGate gnss_gate(const GnssGateInputs& in) {
    ReadinessGate gate = unjudged_gate("GNSS receiver", "GATE.GNSS", false);
    // A receiver that streams is not enough: a fix refused by the policy fails the gate, though
    // without blocking the capture.
    gate.pass = in.enabled && in.streaming && !in.degraded;
    if (!in.enabled) {
        gate.status = "OFF";
        gate.action =
            "Optional. Select the u-blox receiver in the Capture workspace's Sources & Layers panel to "
            "connect "
            "one.";
    } else if (in.degraded) {
        // Tested before streaming, since a degraded receiver may well be streaming and would
        // otherwise read "PASS" on a failing card.
        gate.status = "DEGRADED";
        gate.action =
            "Fix refused by the quality policy: " + in.reject_reason +
            ". Capture continues in local ENU; global constraints withheld until a better fix arrives.";
    } else if (in.streaming) {
        gate.status = kPass;
    } else {
        gate.status = status_from_label(in.phase_label);
        gate.action =
            "Waiting for the receiver to stream. Verify the serial port and baud rate in the Capture "
            "workspace's "
            "GNSS settings.";
    }
    // With GNSS off, the facts ignore whatever the inputs hold, so no satellites or accuracy
    // appear for a receiver that is not in use.
    if (!in.enabled) {
        gate.facts = {{"Port", kNotApplicable},
                      {"Fix type", kNotApplicable},
                      {"Satellites", kNotApplicable},
                      {"Accuracy", kNotApplicable}};
    } else {
        // The name of the device found comes first, then the configured port; with neither, the
        // port is left to detection.
        const std::string port = !in.device_label.empty() ? in.device_label : or_else(in.port, "auto-detect");
        gate.facts = {{"Port", port},
                      {"Fix type", in.fix_label},
                      {"Satellites", std::to_string(in.satellites)},
                      {"Accuracy", in.accuracy_text}};
    }
    return gate;
}

ReadinessGate camera_gate(const CameraGateInputs& in) {
    ReadinessGate gate = unjudged_gate("RealSense camera", "GATE.CAMERA", false);
    gate.pass = in.streaming;
    // A streaming camera passes even when the device list has not caught up with it yet; the
    // status follows the verdict so the card never says both.
    if (gate.pass) {
        gate.status = kPass;
    } else if (!in.attached) {
        gate.status = "NOT ATTACHED";
        gate.action = "Optional. Plug the D455 into a USB-A 3.x port for colour.";
    } else if (in.enabled) {
        // Attached and switched on but not streaming: the camera's own status text gives the
        // reason, so it becomes the hint.
        gate.status = "REFUSED";
        gate.action = in.status_text;
    } else {
        gate.status = "OFF";
        gate.action = "Optional. Turn the camera on in the Capture workspace's camera settings for colour.";
    }
    std::string contribution = "none";
    if (in.streaming) {
        // Steering the pose outranks colouring, and its text names both without looking at
        // colouring_map. A camera that streams but does neither is "recorded only"; one that does
        // not stream contributes "none".
        contribution = in.steering_pose ? "colour + pose" : in.colouring_map ? "colour" : "recorded only";
    }
    gate.facts = {{"Device", in.attached ? or_else(in.serial, "attached") : "none"},
                  {"Calibration", in.calibrated ? "validated" : "none"},
                  {"Frames", std::to_string(in.frames_recorded)},
                  {"Contribution", contribution}};
    return gate;
}

ReadinessGate sequoia_gate(const SequoiaGateInputs& in) {
    ReadinessGate gate = unjudged_gate("Parrot Sequoia", "GATE.SEQUOIA", false);
    // The attached flag takes no part in the verdict; it only chooses the wording of a failure.
    gate.pass = in.connected && in.clock_synced && in.enabled && in.mounted;
    // The verdict needs the clock; a camera that is ready but for its clock says so instead of
    // reading "PASS" on a failing card.
    if (gate.pass) {
        gate.status = kPass;
    } else if (!in.attached) {
        gate.status = "NOT ATTACHED";
        gate.action = "Optional. Connect the Sequoia by USB for multispectral bands.";
    } else if (!in.connected) {
        gate.status = "NOT CONNECTED";
        gate.action = "Connect it in the Capture workspace (Sources, Parrot Sequoia) to set its clock.";
    } else if (!in.enabled) {
        gate.status = "OFF";
        gate.action = "Turn on \"Record with scan\" to take stills during the recording.";
    } else if (!in.mounted) {
        gate.status = "NO MOUNT";
        gate.action =
            "Stills will be kept, but describe the mount in Calibration before processing, or they cannot be "
            "placed.";
    } else {
        // Reached only when the camera is attached, connected, switched on and mounted, so the
        // clock is the one condition left that can have failed. A new condition in the verdict
        // needs its own case above this one, or it would be reported as a clock problem.
        gate.status = "CLOCK NOT SET";
        gate.action = "Connect it in the Capture workspace (Sources, Parrot Sequoia) to set its clock.";
    }
    // Connected is tested first as the stronger state, so a camera that is both reads "connected".
    gate.facts = {{"Camera", in.connected  ? "connected"
                             : in.attached ? "attached"
                                           : "none"},
                  {"Clock", in.clock_text},
                  {"Interval", one_decimal(in.interval_seconds) + " s"},
                  {"Mount", in.mounted ? in.mount_facing + ", measured" : "not described"}};
    return gate;
}

// The first three gates are always present and keep their places. An optional device without
// inputs gets no card at all, which differs from a card that reads "OFF" or "NOT ATTACHED".
std::vector<ReadinessGate> readiness_gates(const ReadinessInputs& in) {
    std::vector<ReadinessGate> gates{lidar_gate(in.lidar), imu_gate(in.imu), recorder_gate(in.recorder)};
    if (in.gnss) gates.push_back(gnss_gate(*in.gnss));
    if (in.camera) gates.push_back(camera_gate(*in.camera));
    if (in.sequoia) gates.push_back(sequoia_gate(*in.sequoia));
    return gates;
}

// Without a live source a single row replaces the table. The listen port, command port, protocol
// and heartbeat are fixed texts, not read from the inputs, so a change to those values must be
// made here too; the LiDAR gate's hint also names port 55000.
std::vector<GateFact> device_inspector_rows(const DeviceInspectorInputs& in) {
    if (!in.using_live_source) return {{"Status", "no live source selected"}};
    return {{"Phase", in.phase_label},
            {"Broadcast code", or_else(in.broadcast_code, "\u2014")},
            {"Ready", in.live_ready ? "yes" : "no"},
            {"Data port", std::to_string(in.data_port)},
            {"IMU port", std::to_string(in.imu_port)},
            {"Host IP", or_else(in.host_ip, "auto (OS route)")},
            {"Discovery timeout", std::to_string(in.discovery_timeout_ms) + " ms"},
            {"Return mode", in.return_mode_label},
            {"Scan pattern", in.scan_pattern_label},
            {"Broadcast listen port", "55000"},
            {"Device command port", "65000"},
            {"Protocol", "Livox SDK1"},
            {"Heartbeat interval", "1000 ms"}};
}

}  // namespace zavrin::capture
