#pragma once

// The live Livox Avia source: discovers the device, configures it over the control channel and
// streams its point and IMU datagrams, byte for byte with the host receive time, into a
// lock-free ring that the capture pump drains.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "domain/packet_ring.hpp"
#include "domain/raw_packet.hpp"
#include "domain/source.hpp"
#include "domain/status_word.hpp"
#include "livox_avia/live_avia_config.hpp"
#include "livox_avia/send_times.hpp"
#include "platform/udp_socket.hpp"

namespace zavrin::livox_avia {

inline constexpr std::uint16_t kHostCommandPort = 55000;
inline constexpr std::uint16_t kDeviceCommandPort = 65000;
inline constexpr int kDataReceiveBufferBytes = 8 * 1024 * 1024;
inline constexpr int kImuReceiveBufferBytes = 1024 * 1024;
// The ring holds 65,536 datagrams: over eight seconds of the device's fastest stream (7,500
// triple-return datagrams and 200 IMU readings a second), so that a consumer held up for seconds
// (a busy window, a slow disk flush) loses nothing. Full, it holds about 90 MB.
inline constexpr std::size_t kLiveRingSlots = 65537;

// The driver's waits and limits. The defaults are the device's working values; tests shorten
// them to keep a run quick.
struct LiveAviaTimings {
    int receive_wait_ms = 200;    // per discovery and reply poll
    int probe_interval_ms = 500;  // first direct-probe interval, doubled after each probe
    int probe_interval_max_ms = 5000;
    // How long discovery listens for broadcasts before it probes the last-known address: the
    // device broadcasts each second, and one found by its broadcast is known by its own code,
    // where one that answers a probe does not say which device it is.
    int broadcast_wait_ms = 1500;
    int handshake_timeout_ms = 3000;
    int command_timeout_ms = 1000;
    int heartbeat_period_ms = 1000;
    int idle_wait_ms = 2;  // on the data socket when a round found nothing
    // How long a stream may stay silent after sampling starts before its first datagram.
    int silence_limit_ms = 6000;
    // How long a stream that flowed may stay silent before it counts as stopped: a point stream
    // that stops ends the attempt and the device is looked for again; an IMU stream that stops
    // while points flow is told.
    int stream_silence_ms = 2000;
    int reconnect_pause_ms = 3000;
    // How long a device whose point stream stopped is listened for on its open connection before
    // it is looked for anew: a stall that ends within it costs no reconnect, and its points are
    // recorded as soon as they flow again. A device that broadcasts meanwhile has dropped the
    // connection and is looked for at once.
    int lost_listen_ms = 3000;
    // Connection attempts per start that may end without the device ever streaming. A device
    // that streamed and was then lost is looked for until the source is stopped.
    int max_attempts = 6;
};

// Since when a stream of the device has been silent: the host time of its last datagram (0 when
// none came since the source started), or nothing while it flows.
// The point stream's silence counts from when the device sent its last datagram, by its stamps
// where they tell it (those the host's socket refused after the last one it read among them).
struct StreamSilence {
    std::optional<std::uint64_t> points;
    std::optional<std::uint64_t> imu;
    // While the point stream is silent: how long the host did not run (its capture thread held,
    // the process stopped, the computer starved or asleep) when the device sent its last
    // datagram. A device that hears no heartbeat for seconds drops the host: the silence is the
    // host's doing. 0 when the host ran.
    std::uint64_t points_host_held_ns = 0;

    bool operator==(const StreamSilence&) const = default;
};

// Whether the data of the device the driver connected to reach this computer.
enum class DataReach : std::uint8_t {
    NotConnected,  // no device has accepted the connection yet
    Awaited,       // a device accepted it; none of its datagrams came yet
    // A device accepted it and was asked to stream, and none of its datagrams came in the time a
    // device takes to start: something between the two (a firewall, most likely) drops them.
    NoneArrived,
    Arrived,  // datagrams of the device came in on the data or the IMU port
};

class LiveAviaSource final : public domain::Source {
public:
    enum class Phase : std::uint8_t {
        Idle = 0,
        AwaitingBroadcast = 1,
        Handshaking = 2,
        Sampling = 3,
        Failed = 4
    };

    // Finds the local address that routes to a device; replaceable so tests can take the route
    // away. The default asks the system (gnss::local_address_for_route_to).
    using RouteLookup = std::function<std::optional<std::uint32_t>(const gnss::Ipv4Endpoint&)>;

    explicit LiveAviaSource(LiveAviaConfig config, LiveAviaTimings timings = {},
                            RouteLookup route_lookup = {});
    ~LiveAviaSource() override;
    LiveAviaSource(const LiveAviaSource&) = delete;
    LiveAviaSource& operator=(const LiveAviaSource&) = delete;

    void start() override;
    void stop() override;
    bool running() const override;
    bool connected() const override;
    bool is_synthetic() const override;

    Phase phase() const;
    std::uint32_t discovery_retries() const;
    DeviceEndpoint device_endpoint() const;
    std::string broadcast_code() const;
    std::string scan_pattern_status() const;
    // The device scans as it was asked to: the pattern was already set, or was written and read
    // back. False while the status says it was not applied, or not read back.
    bool scan_pattern_applied() const;
    std::string last_error() const;
    std::string device_warnings() const;
    // The streams that stopped after sampling started. While the point stream is silent the
    // device counts as lost: the driver is looking for it again, and clears it when points flow.
    StreamSilence stream_silence() const;
    // The host time the point stream flowed again after its latest silence: the receive time of
    // its first datagram then. 0 before any silence ended.
    std::uint64_t points_back_ns() const;
    // Since the source started.
    DataReach data_reach() const;
    std::uint64_t dropped_packets() const override;
    std::uint64_t waiting_packets() const override;
    std::optional<domain::RawPacket> take_packet() override;

private:
    struct Attempt;
    // How an attempt ends: the thread is done, it asks for a reconnect, or the device it streamed
    // from was lost (a reconnect that does not count against the attempts).
    enum class AttemptEnd { Done, Reconnect, Lost };
    // How a step of an attempt ends: go on with the next step, or end the attempt.
    enum class StepEnd { Continue, Done, Reconnect, Lost };

    void run_capture_thread();
    void run_attempts();
    AttemptEnd run_attempt();
    void record_failure(const std::string& text);
    bool stop_requested() const;
    bool pause_before_reconnect();

    // Steps of one attempt (live_avia_attempt.cpp).
    StepEnd open_command_socket(Attempt& attempt);
    StepEnd discover(Attempt& attempt);
    StepEnd handshake(Attempt& attempt);
    StepEnd configure(Attempt& attempt);
    StepEnd apply_scan_pattern(Attempt& attempt);
    StepEnd open_data_sockets(Attempt& attempt);
    StepEnd stream(Attempt& attempt);
    StepEnd stopped_here();
    void note_point_datagram(std::uint64_t host_time_ns);
    void note_imu_datagram(std::uint64_t host_time_ns);

    // Control-channel exchanges with the device.
    bool send_request(Attempt& attempt, std::uint8_t command_set, std::uint8_t command_id,
                      std::span<const std::uint8_t> payload);
    std::optional<std::vector<std::uint8_t>> wait_for_ack(Attempt& attempt, std::uint8_t command_set,
                                                          std::uint8_t command_id, int timeout_ms);
    std::optional<std::vector<std::uint8_t>> request(Attempt& attempt, std::uint8_t command_set,
                                                     std::uint8_t command_id,
                                                     std::span<const std::uint8_t> payload, int timeout_ms);
    void send_command_with_ack(Attempt& attempt, const char* label, std::uint8_t command_id,
                               std::span<const std::uint8_t> payload);
    std::optional<std::uint8_t> read_scan_pattern(Attempt& attempt);

    // Pushes the datagram received at that host time; returns the time.
    std::uint64_t push_datagram(gnss::UdpDatagram&& datagram, std::uint64_t host_time_ns);
    // The point stream fell silent: since when, and whether the host's own hold let the device go.
    void tell_points_silent(Attempt& attempt);
    std::uint64_t host_held_when(std::uint64_t sent_ns) const;
    // Takes what the attempt's data and IMU sockets refused that no datagram told, before they
    // close, for the next datagram to tell.
    void keep_untold_refusals(Attempt& attempt);
    void update_device_status(const std::vector<std::uint8_t>& bytes);
    void store_phase(Phase phase);
    void store_scan_pattern_status(const std::string& status, bool applied);
    std::optional<std::uint32_t> route_to(const gnss::Ipv4Endpoint& destination) const;

    const LiveAviaConfig config_;
    const LiveAviaTimings timings_;
    const RouteLookup route_lookup_;

    std::thread capture_thread_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> running_{false};
    std::atomic<std::uint8_t> phase_{static_cast<std::uint8_t>(Phase::Idle)};

    mutable std::mutex broadcast_code_mutex_;
    std::string broadcast_code_;
    mutable std::mutex failure_mutex_;
    std::string failure_text_;
    mutable std::mutex scan_pattern_status_mutex_;
    std::string scan_pattern_status_;
    bool scan_pattern_applied_ = true;
    mutable std::mutex device_status_mutex_;
    std::optional<domain::StatusFlags> device_status_;
    mutable std::mutex device_address_mutex_;
    DeviceEndpoint device_address_;

    std::atomic<std::uint32_t> discovery_retries_{0};
    // Since the source started: a device acknowledged the handshake; an attempt that sampled
    // ended as none of its data came; a datagram of the device came in.
    std::atomic<bool> accepted_{false};
    std::atomic<bool> sampled_in_vain_{false};
    std::atomic<bool> data_arrived_{false};
    bool pattern_change_pending_ = false;  // capture thread only
    // The last broadcast of a wanted device heard since the device was last connected: its
    // address and code (capture thread only). A device found by a probe of its address is named
    // by it, or not named at all: the device at an address may not be the one that was there.
    struct HeardBroadcast {
        std::uint32_t address = 0;
        std::string code;
    };
    std::optional<HeardBroadcast> heard_broadcast_;
    // Reads a broadcast frame; true when it came from a wanted device, whose code it records.
    bool hear_broadcast(const gnss::UdpDatagram& datagram);

    // The streams' silence (kNotSilent while one flows) and their last datagrams' host times,
    // the latter of the capture thread alone.
    static constexpr std::uint64_t kNotSilent = ~std::uint64_t{0};
    std::atomic<std::uint64_t> points_silent_since_{kNotSilent};
    std::atomic<std::uint64_t> imu_silent_since_{kNotSilent};
    std::uint64_t last_imu_ns_ = 0;
    // How long the host left the point stream's silence unanswered when it began (see
    // StreamSilence), and when the stream flowed again.
    std::atomic<std::uint64_t> points_host_held_ns_{0};
    std::atomic<std::uint64_t> points_back_ns_{0};
    // When the device sent its point datagrams, and the last span of the streaming loop in which
    // the capture thread did not run for long (capture thread only).
    SendTimes point_send_times_;
    struct HostHold {
        std::uint64_t from_ns = 0;
        std::uint64_t to_ns = 0;
    };
    std::optional<HostHold> host_hold_;

    // Lets stop() cut the reconnect pause short.
    std::mutex pause_mutex_;
    std::condition_variable pause_wake_;

    // On the heap: its slots alone are 2 MiB, too much for a stack that holds a source.
    std::unique_ptr<domain::PacketRing<kLiveRingSlots>> ring_ =
        std::make_unique<domain::PacketRing<kLiveRingSlots>>();
    // What the sockets refused before datagrams the full ring dropped, told with the next one kept.
    std::uint32_t refused_not_told_ = 0;
};

}  // namespace zavrin::livox_avia
