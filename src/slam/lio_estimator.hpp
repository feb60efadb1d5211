#pragma once

#include "domain/decoded_packet.hpp"
#include "slam/camera_observation.hpp"
#include "slam/frame_tracking.hpp"
#include "slam/lio_config.hpp"
#include "slam/lio_odometry.hpp"
#include "slam/map_rebuild.hpp"
#include "slam/radiance_map.hpp"
#include "slam/scan_result.hpp"
#include "slam/tracking_start.hpp"
#include "slam/visual_map.hpp"
#include "slam/visual_map_step.hpp"

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace zavrin::slam {

// The one object the mapping pipeline drives: before tracking, IMU samples find the start;
// then IMU samples and point runs go to the odometry, and camera frames wait until the odometry
// has reached their time and then colour the radiance map. Every input returns what became
// final during the call. The mapping pipeline reads and tunes the odometry through these
// operations only. Not synchronised.
class LioEstimator {
public:
    explicit LioEstimator(const LioConfig& config, const TrackingStartParams& start = {});

    // Before tracking: buffers the sample, and once the buffered window allows it starts the
    // odometry (initialise) at the window's newest sample. Returns how it started; None while
    // it waits.
    StartMode addStartSample(const domain::ImuSample& sample);
    std::size_t startBufferSize() const { return start_window.size(); }
    // The accelerometer scale the start found (1 until then); addImu applies it.
    double accelScale() const { return accel_scale; }

    std::vector<ScanResult> addImu(const domain::ImuSample& sample);
    std::vector<ScanResult> addScan(std::span<const domain::DecodedPoint> points);
    std::vector<CameraFrameResult> addCameraFrame(CameraObservation frame);

    // Restarts from the given state (time included): fresh queues and appearance maps. The
    // geometry map is kept.
    void initialise(const LioState& state);

    // Colours the radiance map from one frame at the given state; returns samples added.
    std::uint64_t colouriseFromFrame(const CameraObservation& frame, const LioState& state, double time_s,
                                     CameraFrameResult& result);

    // Moves the estimator into the frame of a solved loop closure (correction: corrected world
    // from old world): the odometry's state and histories follow it, the rebuilt geometry,
    // colour and visual maps replace the live ones, and the tracked features, whose points
    // belong to the old map, are dropped; the camera frames waiting are kept. A colour-map
    // rebuild that failed leaves the live colour map in place and its error is returned (the
    // geometry still moves); an empty text means everything was swapped in.
    std::string applyRebuild(const Eigen::Matrix4d& correction, VoxelMap geometry,
                             RadianceMapRebuild radiance, VisualMap visual);

    // The voxel edge the next scans are thinned to before registration (m).
    void setScanVoxelSize(double metres) { odometry.params.scan_voxel_size = metres; }

    // Read-outs.
    const LioState& state() const { return odometry.state(); }
    const VoxelMap& geometryMap() const { return odometry.map; }
    const RadianceMap& radianceMap() const { return radiance_map; }
    const VisualMap& visualMap() const { return visual_map; }
    // Information of the current pose (position, then rotation; body frame).
    Eigen::Matrix<double, 6, 6> poseInformation() const { return odometry.poseInformation(); }

    LioConfig config;
    LioOdometry odometry;
    VisualMap visual_map;
    RadianceMap radiance_map;
    VisualMapStep visual_step;
    FrameTrackingStep tracking_step;
    std::deque<CameraObservation> pending_frames;
    std::uint64_t dropped_frames = 0;
    std::vector<ScanResult> pending_scan_results;
    std::vector<CameraFrameResult> frame_results;

private:
    bool odometryCoversTime(std::uint64_t t) const;
    void processCameraFrames();
    void runCameraSteps(const CameraObservation& frame, CameraFrameResult& result);
    static void append(std::vector<ScanResult>& to, std::vector<ScanResult>&& from);

    TrackingStartWindow start_window;
    double accel_scale = 1.0;
};

}  // namespace zavrin::slam
