/*
 * Runs a u-blox receiver together with its correction source and turns their polled state into
 * operator events. open() builds both and starts the receiver last; step() then compares what the
 * receiver says now with what was last told, and reports only the differences. The last_ and told_
 * members are that memory: they make a lasting condition one event instead of one for each step.
 * Within a step the order counts, because the link state, the counters and the fix feed the checks
 * and the read-out that follow them.
 */
#include "capture/gnss_link.hpp"

#include "gnss/correction_source_factory.hpp"
#include "gnss/fix_acceptance.hpp"
#include "gnss/ntrip_correction_source.hpp"
#include "platform/host_clock.hpp"
#include "ublox_f9p/ublox_receiver.hpp"

#include <cstdio>
#include <utility>

namespace zavrin::capture {

namespace {

// Held as bytes because the read-outs carry the state as a std::uint8_t, which
// gnss_link_state_name() turns into words.
constexpr auto kStreaming = static_cast<std::uint8_t>(ublox_f9p::ReceiverState::Streaming);
constexpr auto kFailed = static_cast<std::uint8_t>(ublox_f9p::ReceiverState::Failed);

// A receiver sends its solution at least once a second: this long without a byte, it is silent.
constexpr std::int64_t kReceiverSilenceNs = 3'000'000'000;

std::string seconds_text(std::int64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ns) / 1e9);
    return text;
}

}  // namespace

// Constructor and destructor are defined here because the header only forward-declares
// UbloxReceiver, and the unique_ptr needs the complete type to destroy it.
GnssLink::GnssLink() = default;

// Members are destroyed in reverse order of declaration, so corrections_ is released before
// receiver_; the receiver is stopped ahead of both.
GnssLink::~GnssLink() {
    if (receiver_) {
        receiver_->stop();
    }
}

// The new receiver is constructed before the old one is given up, so an exception from its
// construction leaves the running one in place. The counters and the fix of a replaced receiver
// stay readable until the next step() overwrites them.
std::vector<std::string> GnssLink::open(const gnss::GnssSettings& settings) {
    std::vector<std::string> events;
    auto receiver = std::make_unique<ublox_f9p::UbloxReceiver>(ublox_f9p::make_receiver_config(settings));
    // The old receiver's thread is joined before its replacement starts.
    receiver_ = std::move(receiver);
    corrections_ = gnss::make_correction_source(settings);
    caster_text_ = settings.ntripUrl;
    // Only an NTRIP source has a connection to start here; for another kind, or none, the cast
    // gives null and no event is noted.
    if (auto* ntrip = dynamic_cast<gnss::NtripCorrectionSource*>(corrections_.get())) {
        ntrip->start();
        events.push_back("NTRIP: connecting to " + caster_address_text(caster_text_));
    }
    // Handed over before start(), so the receiver has its corrections from the moment it runs.
    receiver_->set_correction_source(corrections_);
    // State 0 reads "Idle", so the first step tells the move away from it. A bytes_moved_at_ns_
    // left over from the old receiver would make watch_silence() call the new one silent before it
    // had ever streamed.
    last_link_state_ = 0;
    last_bytes_read_ = 0;
    bytes_moved_at_ns_ = 0;
    silence_told_ = false;
    restarts_told_ = 0;
    raw_missing_told_ns_ = 0;
    receiver_->start();
    events.push_back(settings.port.empty()
                         ? std::string("GNSS: searching for a u-blox receiver on any serial port")
                         : "GNSS: opening " + settings.port);
    return events;
}

// The receiver stops while its correction source still exists. A second call finds both pointers
// null and returns no events.
std::vector<std::string> GnssLink::close() {
    std::vector<std::string> events;
    if (receiver_) {
        receiver_->stop();
        receiver_.reset();
        events.emplace_back("GNSS receiver disconnected");
    }
    if (auto* ntrip = dynamic_cast<gnss::NtripCorrectionSource*>(corrections_.get())) {
        ntrip->stop();
        events.push_back("NTRIP: disconnected from " + caster_address_text(caster_text_));
    }
    corrections_.reset();
    counters_ = {};
    live_fix_.reset();
    stepped_.reset();
    raw_missing_told_ns_ = 0;
    return events;
}

// A borrowed pointer: the next open() or close() destroys the receiver behind it.
domain::Source* GnssLink::source() const {
    return receiver_.get();
}

bool GnssLink::streaming() const {
    return receiver_ && receiver_->state() == ublox_f9p::ReceiverState::Streaming;
}

GnssStepReport GnssLink::step(std::int64_t now_ns) {
    GnssStepReport report;
    if (!receiver_) {
        return report;
    }
    // Runs before the link state is compared, so when a stream is lost the silence is listed ahead
    // of "GNSS link: Streaming -> Searching".
    watch_silence(now_ns, report);
    const auto state = static_cast<std::uint8_t>(receiver_->state());
    if (state != last_link_state_) {
        // Only a receiver given up on is a fault; leaving that state is a return to a good one.
        report.events.push_back(
            {"GNSS link: " + gnss_link_state_name(last_link_state_) + " -> " + gnss_link_state_name(state),
             {},
             state == kFailed ? EventLevel::Error : EventLevel::Info});
        last_link_state_ = state;
        if (state == kStreaming) {
            const std::string description = receiver_->port_description();
            report.events.push_back({"GNSS receiver on " + receiver_->port_name() +
                                         (description.empty() ? "" : " (" + description + ")"),
                                     {}});
        }
        report.changed = true;
    }

    // Remembered before live_fix_ is overwritten: the read-out compared below carries no fix, so
    // one that appears or goes has to be noticed separately.
    const bool had_fix = live_fix_.has_value();
    counters_ = receiver_->counters();
    live_fix_ = streaming() ? receiver_->latest_fix() : std::nullopt;
    watch_receiver_output(report);

    // No fix counts as type 0, so losing a type 3 fix is announced as "GNSS fix: no fix".
    const std::uint8_t fix_type = live_fix_ ? live_fix_->fix_type : 0;
    if (fix_type != last_fix_type_) {
        last_fix_type_ = fix_type;
        report.events.push_back(
            {"GNSS fix: " + (live_fix_ ? gnss::fix_quality_label(*live_fix_) : std::string("no fix")),
             "gnss"});
    }
    OptionalReceiver now = readout();
    report.changed = report.changed || now != stepped_ || live_fix_.has_value() != had_fix;
    stepped_ = std::move(now);
    return report;
}

// Silence is measured by the bytes the receiver reads: a port that stays open while its device
// stopped (a loose cable, a receiver that lost power) reads nothing, and the receiver's own search
// starts only after many empty reads.
void GnssLink::watch_silence(std::int64_t now_ns, GnssStepReport& report) {
    const bool streaming_now = streaming();
    const std::uint64_t bytes = receiver_->counters().bytes_read;
    // Compared with != so that a byte count that starts over also counts as movement. The first
    // streaming step sets the time even when no byte has been read, which starts the silence
    // clock.
    if (streaming_now && (bytes != last_bytes_read_ || bytes_moved_at_ns_ == 0)) {
        if (silence_told_) {
            report.events.push_back({"GNSS receiver back: data flows again from " + receiver_->port_name() +
                                         " after " + seconds_text(now_ns - bytes_moved_at_ns_) +
                                         " s of silence",
                                     "track"});
            silence_told_ = false;
        }
        last_bytes_read_ = bytes;
        bytes_moved_at_ns_ = now_ns;
        return;
    }
    // Nothing is told before the first streaming, twice for one silence, or within the limit while
    // streaming. With the last bytes at 10.0 s, a step at 12.9 s is quiet and one at 13.0 s tells
    // 3.0 s; a receiver that has left Streaming is told at once.
    if (bytes_moved_at_ns_ == 0 || silence_told_ ||
        (streaming_now && now_ns - bytes_moved_at_ns_ < kReceiverSilenceNs)) {
        return;
    }
    silence_told_ = true;
    report.events.push_back({"GNSS receiver silent: no data from " + receiver_->port_name() + " for " +
                                 seconds_text(now_ns - bytes_moved_at_ns_) + " s" +
                                 (streaming_now ? "" : "; searching for it again"),
                             "warn"});
}

// A receiver that restarted and was configured again, and raw observations that stop while the
// receiver is still heard and arrive again, as the driver's counters tell them.
void GnssLink::watch_receiver_output(GnssStepReport& report) {
    // With 2 restarts told, a count of 1 can only come from a new connection: the memory drops to
    // 0 and that restart is told below.
    if (counters_.receiver_restarts < restarts_told_) {
        restarts_told_ = 0;  // a new connection counts from 0
    }
    if (counters_.receiver_restarts > restarts_told_) {
        restarts_told_ = counters_.receiver_restarts;
        report.events.push_back({kReceiverRestartedText, "warn"});
    }
    const std::uint64_t missing_since = streaming() ? counters_.raw_missing_since_ns : 0;
    if (missing_since == raw_missing_told_ns_) {
        return;
    }
    report.changed = true;
    // The old time is kept for the duration while the member takes the new one. Going from 0 to a
    // time tells the stop, and from a time to 0 the return, but only while streaming: if the link
    // was lost instead, its state change already says so.
    const std::uint64_t told_since = std::exchange(raw_missing_told_ns_, missing_since);
    if (told_since == 0) {
        report.events.push_back(
            {"GNSS raw observations (RXM-RAWX) stopped: none from " + receiver_->port_name() + " since " +
                 platform::local_clock_text(missing_since) + ", while the receiver is still heard",
             "warn"});
    } else if (missing_since == 0 && streaming()) {
        report.events.push_back(
            {"GNSS raw observations (RXM-RAWX) arrive again from " + receiver_->port_name() + " after " +
                 seconds_text(static_cast<std::int64_t>(platform::host_now_ns() - told_since)) + " s without",
             "track"});
    }
}

// The counters are the copy taken by the last step, while the other fields are read from the
// receiver at the moment of the call.
OptionalReceiver GnssLink::readout() const {
    if (!receiver_) {
        return std::nullopt;
    }
    GnssReceiverReadout readout;
    readout.link_state = static_cast<std::uint8_t>(receiver_->state());
    readout.port_name = receiver_->port_name();
    readout.port_description = receiver_->port_description();
    readout.last_error = receiver_->last_error();
    readout.counters = counters_;
    readout.baseline = receiver_->baseline();
    readout.corrections = receiver_->correction_status();
    return readout;
}

}  // namespace zavrin::capture
