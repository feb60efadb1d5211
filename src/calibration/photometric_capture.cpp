/*
 * Drives a camera through an exposure bracket and then a flat-field frame, telling the caller
 * after each step which exposure to set. A finished bracket is handed out for solving elsewhere,
 * and its response comes back through adopt_response, matched by bracket id. That response, or one
 * already in effect, is needed before a flat field can be armed. A bracket, a pending solve and an
 * armed flat field exclude one another when new work is started.
 */
#include "calibration/photometric_capture.hpp"

#include <utility>

namespace zavrin::desktop {

std::optional<CameraExposure> PhotometricCapture::start_bracket(CameraExposure previous,
                                                                BracketConfig config) {
    if (bracket_ || solving_ || flat_field_armed()) {
        return std::nullopt;
    }
    response_.reset();
    vignetting_.reset();
    previous_ = previous;
    bracket_.emplace(std::move(config));
    // A new id makes a result from an earlier bracket fail the match in adopt_response.
    ++bracket_id_;
    const std::optional<std::int32_t> first = bracket_->pending_exposure();
    if (!first) {
        // Refused at construction: finished on the next frame or poll.
        return previous;
    }
    return CameraExposure{false, std::uint32_t(*first)};
}

// Compares against the pending exposure and step count read before the bracket advanced, so a
// camera order goes out only when something changed. With nothing pending, the bracket is over and
// the previous exposure is restored.
PhotometricStep PhotometricCapture::after_bracket_step(std::optional<std::int32_t> pending_before,
                                                       std::size_t steps_before) {
    PhotometricStep step;
    step.bracket_id = bracket_id_;
    const std::optional<std::int32_t> pending = bracket_->pending_exposure();
    if (!pending) {
        step.camera = previous_;
        step.finished = std::move(bracket_);
        // Moving from an optional leaves it engaged, so without this reset the bracket would still
        // count as running.
        bracket_.reset();
        solving_ = true;
    } else if (bracket_->steps().size() != steps_before || pending != pending_before) {
        step.camera = CameraExposure{false, std::uint32_t(*pending)};
    }
    return step;
}

PhotometricStep PhotometricCapture::add_frame(const camera::CameraFrame& frame, std::uint64_t now_ns) {
    if (bracket_) {
        const std::optional<std::int32_t> before = bracket_->pending_exposure();
        const std::size_t steps = bracket_->steps().size();
        bracket_->add_frame(frame);
        bracket_->poll(now_ns);
        return after_bracket_step(before, steps);
    }
    PhotometricStep step;
    if (flat_field_response_) {
        vignetting_ = fit_flat_field(frame, *flat_field_response_);
        // The armed response serves a single frame, whether or not the fit succeeds.
        flat_field_response_.reset();
        step.vignetting_fitted = true;
    }
    return step;
}

PhotometricStep PhotometricCapture::poll(std::uint64_t now_ns) {
    if (!bracket_) {
        return {};
    }
    const std::optional<std::int32_t> before = bracket_->pending_exposure();
    const std::size_t steps = bracket_->steps().size();
    bracket_->poll(now_ns);
    return after_bracket_step(before, steps);
}

void PhotometricCapture::adopt_response(std::uint64_t bracket_id, CameraResponseResult result) {
    if (bracket_id != bracket_id_ || !solving_) {
        return;
    }
    solving_ = false;
    response_ = std::move(result);
}

bool PhotometricCapture::arm_flat_field(const std::optional<std::array<double, 256>>& in_effect) {
    if (bracket_ || solving_ || flat_field_armed()) {
        return false;
    }
    // A response from this session wins over the one in effect; a refused one falls through to it.
    if (response_ && response_->ok) {
        flat_field_response_ = response_->inverse_response;
    } else if (in_effect) {
        flat_field_response_ = in_effect;
    } else {
        return false;
    }
    // Cleared only once arming has succeeded, so a refused call keeps the earlier fit.
    vignetting_.reset();
    return true;
}

// Returns the exposure to restore, or nothing when no bracket was running.
std::optional<CameraExposure> PhotometricCapture::cancel() {
    flat_field_response_.reset();
    if (!bracket_) {
        return std::nullopt;
    }
    bracket_.reset();
    ++bracket_id_;
    return previous_;
}

void PhotometricCapture::discard() {
    response_.reset();
    vignetting_.reset();
}

// One good result is enough, but a refused one blocks acceptance: a good response without a flat
// field passes, a good response with a refused flat field does not.
bool PhotometricCapture::acceptable() const {
    const bool response_refused = response_ && !response_->ok;
    const bool vignetting_refused = vignetting_ && !vignetting_->ok;
    const bool any_ok = (response_ && response_->ok) || (vignetting_ && vignetting_->ok);
    return any_ok && !response_refused && !vignetting_refused;
}

}  // namespace zavrin::desktop
