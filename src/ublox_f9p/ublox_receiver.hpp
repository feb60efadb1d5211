#pragma once

// One u-blox ZED-F9P receiver on a serial port, read on a thread of its own. Fixes become
// 0xF1 packets and raw measurement frames 0xF2 packets in a lock-free ring of 257 slots that
// one consumer drains; correction frames from the shared correction source are written to the
// receiver between reads. The configuration lives in the receiver's RAM: a receiver that
// restarts while its port stays open (a brown-out behind a USB serial adapter) is configured
// again, and raw observations that stop while the receiver is still heard are told.

#include "domain/gnss_fix.hpp"
#include "domain/packet_ring.hpp"
#include "domain/raw_packet.hpp"
#include "domain/source.hpp"
#include "gnss/correction_source.hpp"
#include "platform/serial_port.hpp"
#include "ublox_f9p/nmea_decoder.hpp"
#include "ublox_f9p/receiver_config.hpp"
#include "ublox_f9p/ubx_decoders.hpp"
#include "ublox_f9p/ubx_framer.hpp"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zavrin::ublox_f9p {

// What the driver takes from its surroundings; the defaults are the real machine and timing.
struct ReceiverEnvironment {
    std::function<std::vector<gnss::SerialPortInfo>()> list_ports = gnss::enumerate_serial_ports;
    // Called on the receiver thread at every state change (tests watch the path through it).
    std::function<void(ReceiverState)> on_state;
    int read_timeout_ms = 200;
    int retry_wait_ms = 2000;
    int max_empty_reads = 50;  // one more empty read in a row closes the port and searches again
};

class UbloxReceiver final : public domain::Source {
public:
    explicit UbloxReceiver(ReceiverConfig config, ReceiverEnvironment environment = {});
    ~UbloxReceiver() override;
    UbloxReceiver(const UbloxReceiver&) = delete;
    UbloxReceiver& operator=(const UbloxReceiver&) = delete;

    void start() override;
    // Returns within about one read time-out (200 ms) or one 100 ms wait step.
    void stop() override;
    bool running() const override { return running_.load(); }
    // Streaming: a port is open and configured.
    bool connected() const override { return state() == ReceiverState::Streaming; }
    bool is_synthetic() const override { return false; }
    // The single consumer's side of the ring.
    std::optional<domain::RawPacket> take_packet() override;
    std::uint64_t dropped_packets() const override { return ring_.dropped(); }

    void set_correction_source(std::shared_ptr<gnss::CorrectionSource> source);

    ReceiverState state() const { return state_.load(); }
    std::string port_name() const;
    std::string port_description() const;
    std::string last_error() const;
    std::optional<gnss::GnssFix> latest_fix() const;
    std::optional<GnssBaseline> baseline() const;
    ReceiverCounters counters() const;
    gnss::CorrectionStatus correction_status() const;

    static constexpr std::size_t kRingSlots = 257;
    static constexpr std::size_t kReadSize = 4096;

private:
    struct PendingFix {
        gnss::GnssFix fix;
        std::uint64_t host_time_ns = 0;
        std::optional<std::uint32_t> itow_ms;
        bool refined = false;
    };

    void run();
    void run_outer_loop();
    // The port to open and its description; empty name when the search found nothing.
    std::pair<std::string, std::string> choose_port();
    void stream(gnss::SerialPort& port, const std::string& name);
    void forward_corrections(gnss::SerialPort& port);
    void handle_read(std::span<const std::uint8_t> bytes);
    // The port's stream ended: what the framer still holds is taken as far as it is complete.
    void handle_stream_end();
    void handle_framed(const FramedMessages& framed, std::uint64_t host_time_ns, std::size_t bytes_read);
    void handle_ubx(const UbxMessage& message, std::uint64_t host_time_ns);
    // Writes the configuration message and waits for its acknowledgement anew; false when the
    // write failed (the message says so).
    bool write_configuration(gnss::SerialPort& port, const std::string& name);
    void watch_sentence(std::string_view sentence);
    void watch_ubx_output();
    void note_epoch();
    void note_raw_observation(std::uint64_t host_time_ns);
    void note_restart(const char* how);
    void tell_raw_missing(const std::string& why);
    void publish_pending();
    void push_packet(std::vector<std::uint8_t> bytes, std::uint64_t host_time_ns);
    void set_state(ReceiverState state);
    void set_message(std::string text);
    void wait_before_retry();

    const ReceiverConfig config_;
    const ReceiverEnvironment environment_;
    std::thread thread_;
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> running_{false};
    std::atomic<ReceiverState> state_{ReceiverState::Idle};

    mutable std::mutex mutex_;
    std::string port_name_;
    std::string port_description_;
    std::string message_;
    ReceiverCounters counters_;
    std::optional<gnss::GnssFix> latest_fix_;
    std::optional<GnssBaseline> baseline_;
    std::shared_ptr<gnss::CorrectionSource> correction_source_;

    domain::PacketRing<kRingSlots> ring_;

    // Receiver-thread state.
    UbxFramer framer_;
    NmeaDecoder nmea_;
    std::optional<PendingFix> pending_;
    std::array<std::uint8_t, kReadSize> read_buffer_{};

    // What the stream says of the receiver itself, reset at each open. UBX and NMEA of one read
    // come out of the framer apart, so their order within a read is not known: a read that holds
    // a NAV-PVT or an RXM-RAWX counts as UBX output for all its sentences.
    struct StreamWatch {
        std::string port_name;
        // The configuration written last was acknowledged, and NAV-PVT or RXM-RAWX arrived since.
        bool acknowledged = false;
        bool periodic_ubx = false;
        // GGA sentences since the last read that held NAV-PVT or RXM-RAWX.
        int gga_without_ubx = 0;
        // The read being handled held a NAV-PVT or an RXM-RAWX.
        bool periodic_ubx_in_read = false;
        // NAV-PVT messages and GGA sentences since the last raw observation, and the host time of
        // that one (0: none on this connection yet).
        int pvt_since_raw = 0;
        int gga_since_raw = 0;
        std::uint64_t last_raw_ns = 0;
        bool raw_missing = false;
        std::string raw_message;  // the message set while they are missing
        // A restart seen in the read being handled: the configuration is written after it.
        bool restart_seen = false;
    };
    StreamWatch watch_;
};

}  // namespace zavrin::ublox_f9p
