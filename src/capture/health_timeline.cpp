/*
 * Turns successive snapshots of running counters into a history of samples with rates and lane
 * states. Each push measures against the snapshot kept from the call before, so snapshots must
 * come in time order. For a long silence the caller can ask repeats_silence first and then call
 * skip instead of push, which moves the reference on without adding a sample. The reading methods
 * work on the stored samples alone.
 */
#include "capture/health_timeline.hpp"

#include <algorithm>

namespace zavrin::capture {

namespace {

// Unsigned subtraction would wrap to a huge number when a counter restarts, so a fall from 500 to
// 20 gives 0.
std::uint64_t increase(std::uint64_t before, std::uint64_t now) {
    return now > before ? now - before : 0;
}

// Compares for equality, so a counter that fell is a change here, although increase() gives 0 for
// it.
bool same_counts(const TelemetrySnapshot& a, const TelemetrySnapshot& b) {
    return a.points == b.points && a.imu == b.imu && a.gnss == b.gnss && a.camera == b.camera &&
           a.map == b.map && a.events == b.events && a.dropped == b.dropped && a.bytes == b.bytes;
}

// The device's stamps still give a rate for a while after its last datagram: until it reads 0,
// a second is no silence, or the last rate would stay on screen for as long as the silence.
bool silent_since(const TelemetrySnapshot& before, const TelemetrySnapshot& now) {
    // An absent device rate counts as 0, which leaves the decision to the counters alone.
    return same_counts(before, now) && now.point_rate.value_or(0.0) == 0.0 &&
           now.imu_rate.value_or(0.0) == 0.0;
}

}  // namespace

void HealthTimeline::push(const TelemetrySnapshot& snapshot) {
    if (!previous_) {
        previous_ = snapshot;
        return;
    }
    const TelemetrySnapshot& old = *previous_;
    // This also keeps the divisor below above zero. The old reference stays, so the next later
    // snapshot is measured from it.
    if (snapshot.steady_ns <= old.steady_ns) {
        return;
    }
    const double seconds = static_cast<double>(snapshot.steady_ns - old.steady_ns) * 1e-9;
    // Must run before previous_ is replaced at the end, since `old` refers to it.
    last_sample_silent_ = silent_since(old, snapshot);
    const std::uint64_t points = increase(old.points, snapshot.points);
    const std::array<std::uint64_t, 4> stream_increases{
        increase(old.imu, snapshot.imu), increase(old.gnss, snapshot.gnss),
        increase(old.camera, snapshot.camera), increase(old.map, snapshot.map)};

    HealthSample sample;
    // The device's rate wins; otherwise 240,000 more points over 1.2 s give 200,000 per second.
    sample.values[0] = snapshot.point_rate.value_or(static_cast<double>(points) / seconds);
    sample.values[1] = snapshot.imu_rate.value_or(static_cast<double>(stream_increases[0]) / seconds);
    sample.values[2] = static_cast<double>(increase(old.bytes, snapshot.bytes)) / 1'000'000.0 / seconds;
    sample.values[3] = snapshot.correspondences;
    sample.values[4] = snapshot.residual;
    sample.values[5] = snapshot.h_accuracy;

    // Silence is a gap only for a stream that has delivered since the last clear and is expected
    // to flow; a sensor that never sent stays at NoData.
    const auto stream_lane = [this, &snapshot](std::size_t lane, std::uint64_t delta) {
        if (delta > 0) {
            seen_[lane] = true;
            return LaneState::Flowing;
        }
        return seen_[lane] && snapshot.streams_expected ? LaneState::Gap : LaneState::NoData;
    };
    sample.lanes[0] =
        increase(old.dropped, snapshot.dropped) > 0 ? LaneState::Warning : stream_lane(0, points);
    for (std::size_t i = 0; i < stream_increases.size(); ++i) {
        sample.lanes[i + 1] = stream_lane(i + 1, stream_increases[i]);
    }
    // Diagnostics is no stream: it has no slot in seen_ and never shows a gap.
    sample.lanes[5] = increase(old.events, snapshot.events) > 0 ? LaneState::Warning : LaneState::NoData;

    samples_.push_back(sample);
    previous_ = snapshot;
}

std::vector<LaneSegment> HealthTimeline::segments(std::size_t lane, std::size_t buckets) const {
    std::vector<LaneSegment> out;
    const std::size_t n = samples_.size();
    if (n == 0 || buckets == 0 || lane >= kLaneCount) {
        return out;
    }
    const std::size_t k = std::min(n, buckets);
    for (std::size_t i = 0; i < k; ++i) {
        // Since k is at most n, no bucket is empty. Ten samples in four buckets split at 0, 2, 5,
        // 7 and 10, so sizes differ by at most one and no sample is lost.
        const std::size_t first = i * n / k;
        const std::size_t end = (i + 1) * n / k;
        LaneState state = LaneState::NoData;
        for (std::size_t s = first; s < end; ++s) {
            state = std::max(state, samples_[s].lanes[lane]);
        }
        const double width = static_cast<double>(end - first) / static_cast<double>(n);
        if (!out.empty() && out.back().state == state) {
            out.back().width += width;
        } else {
            out.push_back({static_cast<double>(first) / static_cast<double>(n), width, state});
        }
    }
    return out;
}

std::optional<double> HealthTimeline::latest(std::size_t value_index) const {
    if (value_index >= kValueCount) {
        return std::nullopt;
    }
    for (auto it = samples_.rbegin(); it != samples_.rend(); ++it) {
        if (it->values[value_index]) {
            return it->values[value_index];
        }
    }
    return std::nullopt;
}

std::vector<double> HealthTimeline::recent_values(std::size_t value_index) const {
    std::vector<double> out;
    if (value_index >= kValueCount) {
        return out;
    }
    // The comparison keeps the unsigned subtraction from wrapping; 20 samples start at index 6.
    const std::size_t first = samples_.size() > kRecentValueCount ? samples_.size() - kRecentValueCount : 0;
    for (std::size_t s = first; s < samples_.size(); ++s) {
        out.push_back(samples_[s].values[value_index].value_or(0.0));
    }
    return out;
}

// Needs a silent sample already stored, so the first second of a silence is always recorded.
bool HealthTimeline::repeats_silence(const TelemetrySnapshot& snapshot) const {
    return previous_ && !samples_.empty() && last_sample_silent_ && silent_since(*previous_, snapshot);
}

// last_sample_silent_ stays as it is, so a run of silent seconds can be skipped one after another.
void HealthTimeline::skip(const TelemetrySnapshot& snapshot) {
    if (previous_ && snapshot.steady_ns > previous_->steady_ns) {
        previous_ = snapshot;
    }
}

// Forgetting seen_ means each stream must deliver again before its silence counts as a gap.
void HealthTimeline::clear() {
    previous_.reset();
    last_sample_silent_ = false;
    seen_ = {};
    samples_.clear();
}

}  // namespace zavrin::capture
