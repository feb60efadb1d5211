#include "livox_avia/live_avia_source.hpp"

#include <chrono>
#include <exception>
#include <utility>

#include "livox_avia/live_avia_messages.hpp"
#include "livox_avia/live_trace.hpp"
#include "platform/host_clock.hpp"

namespace zavrin::livox_avia {

LiveAviaSource::LiveAviaSource(LiveAviaConfig config, LiveAviaTimings timings, RouteLookup route_lookup)
    : config_(std::move(config)), timings_(timings), route_lookup_(std::move(route_lookup)) {}

LiveAviaSource::~LiveAviaSource() {
    stop();
}

void LiveAviaSource::start() {
    if (running_.load()) {
        return;
    }
    // A thread that ended on its own (a failure) is joined before a new one starts.
    if (capture_thread_.joinable()) {
        capture_thread_.join();
    }
    stop_requested_.exchange(false);
    running_.exchange(true);
    phase_.exchange(static_cast<std::uint8_t>(Phase::AwaitingBroadcast));
    {
        std::lock_guard lock(failure_mutex_);
        failure_text_.clear();
    }
    capture_thread_ = std::thread([this] { run_capture_thread(); });
}

void LiveAviaSource::stop() {
    stop_requested_.exchange(true);
    {
        // Taking the pause lock orders this wake-up after the thread's predicate check.
        std::lock_guard lock(pause_mutex_);
    }
    pause_wake_.notify_all();
    if (capture_thread_.joinable()) {
        capture_thread_.join();
    }
    running_.exchange(false);
    phase_.exchange(static_cast<std::uint8_t>(Phase::Idle));
}

bool LiveAviaSource::running() const {
    return running_.load();
}

bool LiveAviaSource::connected() const {
    // A lost device keeps its connection for a while, in case its stream flows on; it streams
    // nothing to record meanwhile.
    return phase() == Phase::Sampling && points_silent_since_.load() == kNotSilent;
}

bool LiveAviaSource::is_synthetic() const {
    return false;
}

LiveAviaSource::Phase LiveAviaSource::phase() const {
    return static_cast<Phase>(phase_.load());
}

std::uint32_t LiveAviaSource::discovery_retries() const {
    return discovery_retries_.load();
}

DeviceEndpoint LiveAviaSource::device_endpoint() const {
    std::lock_guard lock(device_address_mutex_);
    return device_address_;
}

std::string LiveAviaSource::broadcast_code() const {
    std::lock_guard lock(broadcast_code_mutex_);
    return broadcast_code_;
}

std::string LiveAviaSource::scan_pattern_status() const {
    std::lock_guard lock(scan_pattern_status_mutex_);
    return scan_pattern_status_;
}

bool LiveAviaSource::scan_pattern_applied() const {
    std::lock_guard lock(scan_pattern_status_mutex_);
    return scan_pattern_applied_;
}

std::string LiveAviaSource::last_error() const {
    std::lock_guard lock(failure_mutex_);
    return failure_text_;
}

std::string LiveAviaSource::device_warnings() const {
    std::optional<domain::StatusFlags> status;
    {
        std::lock_guard lock(device_status_mutex_);
        status = device_status_;
    }
    return status ? domain::packet_status_warnings(*status) : std::string();
}

StreamSilence LiveAviaSource::stream_silence() const {
    const auto since = [](const std::atomic<std::uint64_t>& silent_since) -> std::optional<std::uint64_t> {
        const std::uint64_t value = silent_since.load();
        return value == kNotSilent ? std::nullopt : std::optional(value);
    };
    StreamSilence silence{since(points_silent_since_), since(imu_silent_since_)};
    // Stored before the silence it goes with, so read after it.
    if (silence.points) {
        silence.points_host_held_ns = points_host_held_ns_.load();
    }
    return silence;
}

std::uint64_t LiveAviaSource::points_back_ns() const {
    return points_back_ns_.load();
}

DataReach LiveAviaSource::data_reach() const {
    if (data_arrived_.load()) return DataReach::Arrived;
    if (sampled_in_vain_.load()) return DataReach::NoneArrived;
    return accepted_.load() ? DataReach::Awaited : DataReach::NotConnected;
}

std::uint64_t LiveAviaSource::dropped_packets() const {
    return ring_->dropped();
}

std::uint64_t LiveAviaSource::waiting_packets() const {
    return ring_->waiting();
}

std::optional<domain::RawPacket> LiveAviaSource::take_packet() {
    return ring_->pop();
}

void LiveAviaSource::run_capture_thread() {
    try {
        run_attempts();
    } catch (const std::exception& error) {
        record_failure(capture_thread_failure_text(error.what()));
    } catch (...) {
        record_failure(capture_thread_failure_text("unknown error"));
    }
}

void LiveAviaSource::run_attempts() {
    const int attempts = timings_.max_attempts > 0 ? timings_.max_attempts : 1;
    int attempts_without_data = 1;
    while (true) {
        const AttemptEnd end = run_attempt();
        if (end == AttemptEnd::Done) {
            return;
        }
        if (stop_requested()) {
            store_phase(Phase::Idle);
            return;
        }
        // A device that streamed and was lost (a knocked cable, a power dip) is looked for until
        // the source is stopped: the capture waits for it. One that never streams is given up on,
        // since waiting on for ever would leave the operator with a source that never streams.
        const bool looking_for_lost_device = stream_silence().points.has_value();
        if (end == AttemptEnd::Reconnect && !looking_for_lost_device && attempts_without_data++ == attempts) {
            record_failure(
                data_reach() == DataReach::NoneArrived
                    ? data_never_arrived_failure_text(attempts, config_.data_port, config_.imu_port)
                    : reconnects_exhausted_failure_text(attempts));
            return;
        }
        store_phase(Phase::AwaitingBroadcast);
        // A lost device was listened for already; it is looked for at once.
        if (end != AttemptEnd::Lost && !pause_before_reconnect()) {
            store_phase(Phase::Idle);
            return;
        }
    }
}

bool LiveAviaSource::pause_before_reconnect() {
    std::unique_lock lock(pause_mutex_);
    return !pause_wake_.wait_for(lock, std::chrono::milliseconds(timings_.reconnect_pause_ms),
                                 [this] { return stop_requested(); });
}

void LiveAviaSource::record_failure(const std::string& text) {
    live_trace(text);
    {
        std::lock_guard lock(failure_mutex_);
        failure_text_ = text;
    }
    store_phase(Phase::Failed);
    running_.exchange(false);
}

bool LiveAviaSource::stop_requested() const {
    return stop_requested_.load();
}

void LiveAviaSource::store_phase(Phase phase) {
    phase_.exchange(static_cast<std::uint8_t>(phase));
}

void LiveAviaSource::store_scan_pattern_status(const std::string& status, bool applied) {
    std::lock_guard lock(scan_pattern_status_mutex_);
    scan_pattern_status_ = status;
    scan_pattern_applied_ = applied;
}

std::optional<std::uint32_t> LiveAviaSource::route_to(const gnss::Ipv4Endpoint& destination) const {
    return route_lookup_ ? route_lookup_(destination) : gnss::local_address_for_route_to(destination);
}

std::uint64_t LiveAviaSource::push_datagram(gnss::UdpDatagram&& datagram, std::uint64_t host_time_ns) {
    refused_not_told_ += datagram.refused_before;
    domain::RawPacket packet{std::move(datagram.bytes), host_time_ns, refused_not_told_};
    if (ring_->push(std::move(packet))) {
        refused_not_told_ = 0;
    }
    return host_time_ns;
}

void LiveAviaSource::note_point_datagram(std::uint64_t host_time_ns) {
    data_arrived_.exchange(true);
    if (points_silent_since_.load() != kNotSilent) {
        points_back_ns_.exchange(host_time_ns);
        points_silent_since_.exchange(kNotSilent);
        live_trace("point stream flowing again");
    }
}

void LiveAviaSource::note_imu_datagram(std::uint64_t host_time_ns) {
    last_imu_ns_ = host_time_ns;
    data_arrived_.exchange(true);
    if (imu_silent_since_.load() != kNotSilent) {
        imu_silent_since_.exchange(kNotSilent);
        live_trace("IMU stream flowing again");
    }
}

void LiveAviaSource::update_device_status(const std::vector<std::uint8_t>& bytes) {
    const std::optional<domain::StatusFlags> status = domain::decode_status_word(bytes);
    if (!status) {
        return;
    }
    bool changed = false;
    {
        std::lock_guard lock(device_status_mutex_);
        // Every field is cut from the whole word, so comparing the word compares them all.
        if (!device_status_ || device_status_->word != status->word) {
            device_status_ = status;
            changed = true;
        }
    }
    if (changed && live_trace_enabled()) {
        const std::string warnings = domain::packet_status_warnings(*status);
        live_trace("device status changed: raw=" + std::to_string(status->word) + " -> " +
                   (warnings.empty() ? std::string("normal") : warnings));
    }
}

}  // namespace zavrin::livox_avia
