#pragma once

// The photometric calibration one camera pump drives: at most one exposure bracket or one armed
// flat field, the camera exposure to restore afterwards, and the results waiting for the
// operator. No Qt: the caller applies the returned exposure settings and runs the response solve
// of a finished bracket wherever it likes, handing the result back.

#include "calibration/exposure_bracket.hpp"
#include "calibration/flat_field.hpp"

#include <array>
#include <cstdint>
#include <optional>

namespace zavrin::desktop {

struct CameraExposure {
    bool auto_exposure = true;
    std::uint32_t exposure_us = 0;
};

// What a call asks of the caller.
struct PhotometricStep {
    std::optional<CameraExposure> camera;     // set the camera to this
    std::optional<ExposureBracket> finished;  // solve it, then adopt_response(bracket_id, ...)
    std::uint64_t bracket_id = 0;
    bool vignetting_fitted = false;
};

class PhotometricCapture {
public:
    // The first step's manual exposure; nothing while a bracket, a solve or a flat field is busy.
    // Drops both pending results: a vignetting fitted through the old response does not belong
    // beside the new one.
    std::optional<CameraExposure> start_bracket(CameraExposure previous, BracketConfig config = {});
    // now_ns: the caller's steady clock, used only for the stalled-camera time-out.
    PhotometricStep add_frame(const camera::CameraFrame& frame, std::uint64_t now_ns);
    PhotometricStep poll(std::uint64_t now_ns);
    // Ignored unless it answers the latest bracket.
    void adopt_response(std::uint64_t bracket_id, CameraResponseResult result);
    // Fits the next frame through the pending successful response, else `in_effect`. False when
    // busy or there is no response to fit through.
    bool arm_flat_field(const std::optional<std::array<double, 256>>& in_effect);
    // Stops a bracket (its exposure to restore) or disarms the flat field; pending results stay.
    std::optional<CameraExposure> cancel();
    void discard();

    bool bracket_running() const { return bracket_.has_value(); }
    bool flat_field_armed() const { return flat_field_response_.has_value(); }
    bool solving() const { return solving_; }
    const std::optional<ExposureBracket>& bracket() const { return bracket_; }
    const std::optional<CameraResponseResult>& pending_response() const { return response_; }
    const std::optional<FlatFieldResult>& pending_vignetting() const { return vignetting_; }
    // At least one pending result succeeded and none was refused.
    bool acceptable() const;

private:
    PhotometricStep after_bracket_step(std::optional<std::int32_t> pending_before, std::size_t steps_before);

    std::optional<ExposureBracket> bracket_;
    CameraExposure previous_;
    std::uint64_t bracket_id_ = 0;
    bool solving_ = false;
    std::optional<std::array<double, 256>> flat_field_response_;
    std::optional<CameraResponseResult> response_;
    std::optional<FlatFieldResult> vignetting_;
};

}  // namespace zavrin::desktop
