/*
 * Runs a receiver on its own thread: it finds and opens a serial port, writes the configuration,
 * then alternates between sending corrections and reading bytes. Bytes are framed into UBX and
 * NMEA messages, and these become fixes and raw packets in ring_, which take_packet empties. What
 * other threads may ask for (message, port, counters, latest fix, baseline, correction source) is
 * guarded by mutex_, while framer_, nmea_, pending_ and watch_ are used without it by the code the
 * thread runs. watch_ gathers the signs of a restarted receiver or of missing raw observations.
 */
#include "ublox_f9p/ublox_receiver.hpp"

#include "domain/packet_encoder.hpp"
#include "gnss/ntrip_correction_source.hpp"
#include "platform/host_clock.hpp"
#include "ublox_f9p/gnss_trace.hpp"
#include "ublox_f9p/receiver_port_search.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string_view>
#include <system_error>

namespace zavrin::ublox_f9p {
namespace {

constexpr std::uint8_t kClassNav = 0x01;
constexpr std::uint8_t kIdNavPvt = 0x07;
constexpr std::uint8_t kIdNavHpposllh = 0x14;
constexpr std::uint8_t kIdNavRelposned = 0x3C;
constexpr std::uint8_t kIdRxmSfrbx = 0x13;
constexpr std::uint8_t kClassCfg = 0x06;
constexpr std::uint8_t kIdCfgValset = 0x8A;

// GGA sentences in a row without any of the UBX output the receiver was configured for: it
// restarted with its defaults. One lost message is no restart.
constexpr int kSentencesToTellRestart = 3;
// Navigation epochs since the last raw observation that tell they stopped: two lost in a row are
// no stop, and a stop is told within five epochs whatever the order of the epoch's messages.
constexpr int kEpochsToTellRawMissing = 4;

}  // namespace

// Touches no port; searching and opening begin on the thread that start() creates.
UbloxReceiver::UbloxReceiver(ReceiverConfig config, ReceiverEnvironment environment)
    : config_(std::move(config)), environment_(std::move(environment)) {}

UbloxReceiver::~UbloxReceiver() {
    stop();
}

void UbloxReceiver::start() {
    // A second start while the thread runs changes nothing.
    if (running_.load()) return;
    if (thread_.joinable()) thread_.join();  // a thread that ended on its own
    stop_requested_.store(false);
    // Set before the thread exists: set afterwards, it could overwrite the false that run() stores
    // when it ends quickly.
    running_.store(true);
    thread_ = std::thread([this] { run(); });
}

// Blocks until the thread has left its current read or wait. It must not be called from on_state,
// which runs on the receiver thread: a thread cannot join itself.
void UbloxReceiver::stop() {
    stop_requested_.store(true);
    if (thread_.joinable()) thread_.join();
    running_.store(false);
    state_.store(ReceiverState::Idle);
}

void UbloxReceiver::set_correction_source(std::shared_ptr<gnss::CorrectionSource> source) {
    std::shared_ptr<gnss::CorrectionSource> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(correction_source_, std::move(source));
    }
    // `previous` is released here, outside the lock: its destructor may stop a stream thread.
}

std::optional<domain::RawPacket> UbloxReceiver::take_packet() {
    return ring_.pop();
}

std::string UbloxReceiver::port_name() const {
    std::lock_guard lock(mutex_);
    return port_name_;
}

std::string UbloxReceiver::port_description() const {
    std::lock_guard lock(mutex_);
    return port_description_;
}

std::string UbloxReceiver::last_error() const {
    std::lock_guard lock(mutex_);
    return message_;
}

std::optional<gnss::GnssFix> UbloxReceiver::latest_fix() const {
    std::lock_guard lock(mutex_);
    return latest_fix_;
}

std::optional<GnssBaseline> UbloxReceiver::baseline() const {
    std::lock_guard lock(mutex_);
    return baseline_;
}

ReceiverCounters UbloxReceiver::counters() const {
    std::lock_guard lock(mutex_);
    ReceiverCounters snapshot = counters_;
    // Taken from the ring, because counters_ is replaced at each open and would lose the total.
    snapshot.dropped_packets = ring_.dropped();
    return snapshot;
}

gnss::CorrectionStatus UbloxReceiver::correction_status() const {
    std::shared_ptr<gnss::CorrectionSource> source;
    std::uint64_t write_failures = 0;
    {
        std::lock_guard lock(mutex_);
        // Copying the pointer keeps the source alive while status() runs without the lock, even if
        // set_correction_source replaces it meanwhile.
        source = correction_source_;
        write_failures = counters_.correction_write_failures;
    }
    if (!source) {
        gnss::CorrectionStatus status;
        status.text = gnss::kStandaloneStatusText;
        return status;
    }
    gnss::CorrectionStatus status = source->status();
    // Failed writes are mentioned only when the source has nothing to say itself, so its own text
    // is never hidden.
    if (write_failures > 0 && status.text.empty()) {
        status.text = "corrections are arriving but " + std::to_string(write_failures) +
                      " could not be written to the receiver";
    }
    return status;
}

// Called without mutex_ held, so that the callback can use the getters, which lock it.
void UbloxReceiver::set_state(ReceiverState state) {
    state_.store(state);
    if (environment_.on_state) environment_.on_state(state);
}

void UbloxReceiver::set_message(std::string text) {
    std::lock_guard lock(mutex_);
    message_ = std::move(text);
}

void UbloxReceiver::wait_before_retry() {
    // Sleeps in slices of 100 ms so that stop() is noticed soon. The wait is rounded up to whole
    // slices: 250 ms becomes three, 300 ms.
    for (int waited = 0; waited < environment_.retry_wait_ms && !stop_requested_.load(); waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void UbloxReceiver::run() {
    // An exception leaving a thread function would end the process, so it becomes a message and
    // the Failed state instead.
    try {
        run_outer_loop();
        state_.store(ReceiverState::Idle);
        if (environment_.on_state) environment_.on_state(ReceiverState::Idle);
    } catch (const std::exception& error) {
        set_message(std::string("receiver thread stopped: ") + error.what());
        set_state(ReceiverState::Failed);
    } catch (...) {
        set_message("receiver thread stopped: unknown error");
        set_state(ReceiverState::Failed);
    }
    // Comes last on every path, so that start() can launch a new thread once this one has ended on
    // its own.
    running_.store(false);
}

// Returns the port's name and description; an empty name means that no port qualified.
std::pair<std::string, std::string> UbloxReceiver::choose_port() {
    if (!config_.port.empty()) {
        for (const auto& port : environment_.list_ports()) {
            if (port.port_name == config_.port) return {config_.port, port.friendly_name};
        }
        // A configured port is tried even when the listing lacks it; only its description is then
        // empty.
        return {config_.port, {}};
    }
    set_state(ReceiverState::SearchingDevice);
    int best_score = 0;
    const gnss::SerialPortInfo* best = nullptr;
    // Held in a variable because `best` points into it until the return copies the strings.
    const auto ports = environment_.list_ports();
    for (const auto& port : ports) {
        const int score = score_receiver_port(port);
        // The strict comparison leaves out ports scoring 0 and keeps the first listed among
        // equals.
        if (score > best_score) {
            best_score = score;
            best = &port;
        }
    }
    if (best == nullptr) return {};
    return {best->port_name, best->friendly_name};
}

// One pass is one connection attempt, from choosing the port to closing it. It ends only on a stop
// request; failures lead to another pass, so a receiver plugged in later is found.
void UbloxReceiver::run_outer_loop() {
    while (!stop_requested_.load()) {
        const auto [name, description] = choose_port();
        if (name.empty()) {
            {
                std::lock_guard lock(mutex_);
                message_ = "No u-blox receiver found on any serial port.";
                port_name_.clear();
                port_description_.clear();
            }
            wait_before_retry();
            continue;
        }
        gnss_trace("selected port %s (%s)", name.c_str(), description.c_str());
        set_state(ReceiverState::Opening);
        gnss::SerialPort port;
        if (!port.open(name, config_.baud_rate)) {
            gnss_trace("open failed, os error %lu", static_cast<unsigned long>(port.last_error()));
            {
                std::lock_guard lock(mutex_);
                port_name_ = name;
                port_description_ = description;
                message_ =
                    "Could not open " + name +
                    ". It may be held by another application, or the receiver may have been unplugged.";
            }
            set_state(ReceiverState::Failed);
            wait_before_retry();
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            port_name_ = name;
            port_description_ = description;
            message_.clear();
            // The counters and the latest fix describe one connection. Clearing the fix also keeps
            // forward_corrections from handing an old position to the correction source.
            counters_ = ReceiverCounters{};
            latest_fix_.reset();
        }
        // Without these resets, half a message or a remembered date from the previous connection
        // could be joined to the first bytes of the new one.
        framer_.reset();
        nmea_.reset();
        pending_.reset();
        watch_ = StreamWatch{};
        watch_.port_name = name;
        if (config_.configure_receiver) {
            set_state(ReceiverState::Configuring);
            // Streaming follows even when this write fails, since the receiver may already be
            // sending usable output.
            write_configuration(port, name);
        }
        set_state(ReceiverState::Streaming);
        stream(port, name);
        // Hands on what the framer still holds, then publishes a fix left waiting, before the next
        // pass resets both.
        handle_stream_end();
        publish_pending();
        port.close();
        if (stop_requested_.load()) break;
        if (port.gone()) {
            // Like a failed open: the device must come back before a retry can succeed.
            set_state(ReceiverState::Failed);
            wait_before_retry();
            continue;
        }
        // The port fell silent but was not lost, so the search starts again without a wait.
        set_state(ReceiverState::SearchingDevice);
    }
}

void UbloxReceiver::forward_corrections(gnss::SerialPort& port) {
    std::shared_ptr<gnss::CorrectionSource> source;
    std::optional<gnss::GnssFix> latest;
    {
        // Source and fix are copied so that the lock is not held during serial writes, which would
        // block the getters; the shared pointer keeps a replaced source alive to the end of this
        // call.
        std::lock_guard lock(mutex_);
        source = correction_source_;
        latest = latest_fix_;
    }
    if (!source) return;
    if (latest) {
        if (auto* ntrip = dynamic_cast<gnss::NtripCorrectionSource*>(source.get()))
            ntrip->set_position(*latest);
    }
    for (const auto& frame : source->read()) {
        const bool written = port.write_all(frame.bytes);
        // Locked per frame and only after the write, for the counters alone.
        std::lock_guard lock(mutex_);
        if (written) {
            ++counters_.correction_frames_written;
            counters_.correction_bytes_written += frame.bytes.size();
        } else {
            ++counters_.correction_write_failures;
        }
    }
}

// Returns on a stop request, a lost port or too long a silence; run_outer_loop decides what
// follows.
void UbloxReceiver::stream(gnss::SerialPort& port, const std::string& name) {
    int empty_reads = 0;
    while (!stop_requested_.load()) {
        // Corrections go out once per pass, before the read, so a quiet receiver delays them by
        // about one read timeout.
        forward_corrections(port);
        const std::size_t count = port.read(read_buffer_, environment_.read_timeout_ms);
        gnss_trace("read %zu bytes (os error %lu)", count, static_cast<unsigned long>(port.last_error()));
        if (port.gone()) {
            const std::string reason = std::system_category().message(static_cast<int>(port.last_error()));
            set_message("Lost " + name + " (" + reason +
                        "). The receiver may have been unplugged; re-scanning for the receiver.");
            return;
        }
        if (count == 0) {
            // Only empty reads in a row count, as data sets the number back to 0. With a limit of
            // 3, the fourth empty read ends the stream.
            if (++empty_reads > environment_.max_empty_reads) {
                set_message("No data on " + name + " for 10 s; re-scanning for the receiver.");
                return;
            }
            continue;
        }
        empty_reads = 0;
        handle_read(std::span<const std::uint8_t>(read_buffer_.data(), count));
        // Handled here because the port is at hand, and only after the whole read was processed,
        // so several signs of a restart in one read cause a single write.
        if (watch_.restart_seen) {
            // Configured as at the open: the same bytes, the same acknowledgement awaited.
            watch_.restart_seen = false;
            if (write_configuration(port, name)) {
                std::lock_guard lock(mutex_);
                ++counters_.receiver_restarts;
            }
        }
    }
}

// Returns once the bytes are written, without waiting for the answer, which reaches handle_ubx in
// a later read.
bool UbloxReceiver::write_configuration(gnss::SerialPort& port, const std::string& name) {
    const auto frame = build_receiver_configuration(config_.rate_hz, config_.set_measurement_rate);
    gnss_trace("writing %zu configuration bytes", frame.size());
    // Forgets the evidence gathered under the previous configuration. watch_ubx_output can then
    // report a restart only after a new acknowledgement and new periodic output; without this, the
    // silence before the receiver answers could pass for another restart.
    watch_.acknowledged = false;
    watch_.periodic_ubx = false;
    watch_.gga_without_ubx = 0;
    {
        std::lock_guard lock(mutex_);
        counters_.configuration_accepted = 0;
    }
    if (!port.write_all(frame)) {
        set_message("Wrote no bytes to " + name + "; using whatever the receiver already emits.");
        return false;
    }
    return true;
}

void UbloxReceiver::handle_read(std::span<const std::uint8_t> bytes) {
    FramedMessages framed;
    framer_.feed(bytes, framed);
    // One host time serves all messages of a read, so their packets carry equal stamps.
    handle_framed(framed, platform::host_now_ns(), bytes.size());
}

void UbloxReceiver::handle_stream_end() {
    FramedMessages framed;
    framer_.finish(framed);
    handle_framed(framed, platform::host_now_ns(), 0);
}

void UbloxReceiver::handle_framed(const FramedMessages& framed, std::uint64_t host_time,
                                  std::size_t bytes_read) {
    if (!framed.ubx.empty() || !framed.nmea.empty()) {
        gnss_trace("decoded %zu ubx, %zu nmea (discarded %llu, bad checksums %llu)", framed.ubx.size(),
                   framed.nmea.size(), static_cast<unsigned long long>(framer_.discarded_bytes()),
                   static_cast<unsigned long long>(framer_.bad_checksums()));
    }
    // Starts afresh for each read. UBX messages are handled before the sentences, so
    // watch_sentence already knows whether this read held periodic output, whichever came first in
    // the bytes.
    watch_.periodic_ubx_in_read = false;
    for (const auto& message : framed.ubx) handle_ubx(message, host_time);
    for (const auto& sentence : framed.nmea) {
        watch_sentence(sentence);
        // Decoded even while a UBX fix is pending, since RMC, GSA and GST must still update what
        // the decoder remembers.
        auto fix = nmea_.decode(sentence);
        // A pending NAV-PVT fix wins over a GGA of the same read, so one epoch is not published
        // twice. Without one, each GGA is published at once.
        if (fix && !pending_) {
            pending_ = PendingFix{*fix, host_time, std::nullopt, false};
            publish_pending();
        }
    }
    watch_ubx_output();
    // A fix does not wait for the next read, so a NAV-HPPOSLLH can refine only a NAV-PVT framed in
    // the same batch.
    publish_pending();
    std::lock_guard lock(mutex_);
    counters_.bytes_read += bytes_read;
    counters_.ubx_messages += framed.ubx.size();
    counters_.nmea_sentences += framed.nmea.size();
    // The framer keeps running totals, so these two are copied, while the counts above are added
    // up.
    counters_.bad_checksums = framer_.bad_checksums();
    counters_.discarded_bytes = framer_.discarded_bytes();
}

void UbloxReceiver::handle_ubx(const UbxMessage& message, std::uint64_t host_time_ns) {
    gnss_trace("ubx class 0x%02X id 0x%02X len %zu", message.message_class, message.id,
               message.payload.size());
    if (message.message_class == kClassNav && message.id == kIdNavPvt) {
        // Counted before decoding: even a NAV-PVT whose payload is refused shows that the
        // configured output still arrives.
        watch_.periodic_ubx_in_read = true;
        watch_.periodic_ubx = true;
        ++watch_.pvt_since_raw;
        note_epoch();
        // Sends the previous epoch's fix before this one takes its place; otherwise a read holding
        // two epochs would lose the first.
        publish_pending();
        if (auto fix = decode_nav_pvt(message.payload)) {
            pending_ = PendingFix{*fix, host_time_ns, nav_pvt_itow(message.payload), false};
        }
    } else if (message.message_class == kClassNav && message.id == kIdNavHpposllh) {
        const auto hp = decode_nav_hpposllh(message.payload);
        // The time of week must be equal, or a high-precision position would be mixed into the fix
        // of another epoch. Fixes from NMEA have no such time and are never refined.
        if (hp && pending_ && pending_->itow_ms && *pending_->itow_ms == hp->itow_ms) {
            auto& fix = pending_->fix;
            fix.latitude_deg = hp->latitude_deg;
            fix.longitude_deg = hp->longitude_deg;
            fix.height_m = hp->height_m;
            fix.height_msl_m = hp->height_msl_m;
            fix.horizontal_accuracy_m = hp->horizontal_accuracy_m;
            fix.vertical_accuracy_m = hp->vertical_accuracy_m;
            pending_->refined = true;
        }
    } else if (message.message_class == kClassNav && message.id == kIdNavRelposned) {
        if (auto baseline = decode_nav_relposned(message.payload)) {
            std::lock_guard lock(mutex_);
            baseline_ = *baseline;
        }
    } else if (message.message_class == kUbxClassRxm &&
               (message.id == kUbxIdRxmRawx || message.id == kIdRxmSfrbx)) {
        // The message holds only class, id and payload, so the frame is rebuilt for the packet to
        // carry the raw data in the receiver's own format.
        const auto frame = build_ubx_frame(message.message_class, message.id, message.payload);
        push_packet(domain::encode_gnss_raw_packet(frame, host_time_ns), host_time_ns);
        // Only RAWX counts as periodic output; SFRBX messages are stored but prove nothing to the
        // watch.
        if (message.id == kUbxIdRxmRawx) {
            watch_.periodic_ubx_in_read = true;
            watch_.periodic_ubx = true;
            note_raw_observation(host_time_ns);
        }
        std::lock_guard lock(mutex_);
        ++(message.id == kUbxIdRxmRawx ? counters_.rawx_messages : counters_.sfrbx_messages);
    } else if (const auto ack = decode_ubx_ack(message);
               ack && ack->message_class == kClassCfg && ack->id == kIdCfgValset) {
        // A refusal leaves this false, so the absence of output that was never granted is not
        // taken for a restart.
        watch_.acknowledged = ack->accepted;
        std::lock_guard lock(mutex_);
        counters_.configuration_accepted = ack->accepted ? 1 : 0;
        if (!ack->accepted) {
            message_ =
                "The receiver rejected this app's message-rate request; reading its existing output instead.";
        }
    }
}

// A receiver that starts again prints its start-up text before anything else; one whose start-up
// text was lost shows its restart by sending only its default NMEA where the UBX output it was
// configured for came. Only a configuration the receiver acknowledged promises that output.
void UbloxReceiver::watch_sentence(std::string_view sentence) {
    if (config_.configure_receiver && is_receiver_boot_text(sentence)) {
        note_restart("start-up text");
        return;
    }
    if (!is_gga_sentence(sentence)) return;
    // Counted for the raw-data watch in any case, but toward a restart only when the read held no
    // periodic UBX.
    ++watch_.gga_since_raw;
    note_epoch();
    if (!watch_.periodic_ubx_in_read) ++watch_.gga_without_ubx;
}

void UbloxReceiver::watch_ubx_output() {
    // Any periodic output in the read breaks the run of lone GGA sentences: after two such reads
    // and one with a NAV-PVT, the count begins again at 0.
    if (watch_.periodic_ubx_in_read) watch_.gga_without_ubx = 0;
    if (config_.configure_receiver && watch_.acknowledged && watch_.periodic_ubx &&
        watch_.gga_without_ubx >= kSentencesToTellRestart) {
        note_restart("UBX output stopped while NMEA goes on");
    }
}

// A receiver sends a NAV-PVT, a GGA or both each epoch: the more of the two counts the epochs,
// so neither the order of an epoch's messages nor how the reads split them counts one twice.
void UbloxReceiver::note_epoch() {
    // With 4 NAV-PVT and 3 GGA since the last raw observation this gives 4 epochs, not 7, and 4 is
    // enough to report the stop. Before the first raw observation there is nothing to miss, and a
    // gap already reported is not reported again.
    const int epochs = std::max(watch_.pvt_since_raw, watch_.gga_since_raw);
    if (watch_.last_raw_ns != 0 && !watch_.raw_missing && epochs >= kEpochsToTellRawMissing) {
        tell_raw_missing(", while the receiver is still heard.");
    }
}

void UbloxReceiver::note_raw_observation(std::uint64_t host_time_ns) {
    watch_.pvt_since_raw = 0;
    watch_.gga_since_raw = 0;
    watch_.last_raw_ns = host_time_ns;
    // The rest runs only at the end of a gap, so ordinary observations take no lock here.
    if (!watch_.raw_missing) return;
    watch_.raw_missing = false;
    gnss_trace("raw observations arrive again");
    std::lock_guard lock(mutex_);
    counters_.raw_missing_since_ns = 0;
    // Clears only the text that reported the gap; a message set since then stays.
    if (message_ == watch_.raw_message) message_.clear();
}

void UbloxReceiver::note_restart(const char* how) {
    // The flag holds until stream() has dealt with it, so further signs in the same read are
    // ignored.
    if (watch_.restart_seen) return;
    watch_.restart_seen = true;
    gnss_trace("receiver restarted (%s)", how);
    // Its raw output is gone with its configuration, however soon it comes back.
    if (watch_.last_raw_ns != 0) {
        tell_raw_missing(": the receiver restarted, and its configuration was written again.");
    }
}

void UbloxReceiver::tell_raw_missing(const std::string& why) {
    const std::string message = "No raw observations (RXM-RAWX) from " + watch_.port_name + " since " +
                                platform::local_clock_text(watch_.last_raw_ns) + why;
    gnss_trace("raw observations missing for %d epochs",
               std::max(watch_.pvt_since_raw, watch_.gga_since_raw));
    std::lock_guard lock(mutex_);
    // Only the start of a gap raises the counter and sets its time. A later reason, such as a
    // restart found during the gap, changes just the text, and only where the gap's own text is
    // still shown.
    if (!watch_.raw_missing) {
        ++counters_.raw_observation_gaps;
        counters_.raw_missing_since_ns = watch_.last_raw_ns;
        message_ = message;
    } else if (message_ == watch_.raw_message) {
        message_ = message;
    }
    watch_.raw_missing = true;
    // Stored after the comparison above, which needs the previous text.
    watch_.raw_message = message;
}

// Does nothing without a pending fix, so callers need not check first.
void UbloxReceiver::publish_pending() {
    if (!pending_) return;
    const auto& fix = pending_->fix;
    gnss_trace("fix: type %u carrier %u sats %d hAcc %.3f lat %.8f lon %.8f", fix.fix_type,
               fix.carrier_solution, fix.satellites, fix.horizontal_accuracy_m, fix.latitude_deg,
               fix.longitude_deg);
    // Encoded and queued before the lock is taken, which keeps the locked part short.
    push_packet(domain::encode_gnss_fix_packet(fix, pending_->host_time_ns), pending_->host_time_ns);
    {
        std::lock_guard lock(mutex_);
        ++counters_.fixes;
        if (pending_->refined) ++counters_.high_precision_fixes;
        counters_.last_fix_host_time_ns = pending_->host_time_ns;
        latest_fix_ = fix;
    }
    // Must stay last, because `fix` refers into pending_.
    pending_.reset();
}

void UbloxReceiver::push_packet(std::vector<std::uint8_t> bytes, std::uint64_t host_time_ns) {
    ring_.push(domain::RawPacket{std::move(bytes), host_time_ns});
}

}  // namespace zavrin::ublox_f9p
