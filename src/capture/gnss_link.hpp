#pragma once

// The capture's GNSS receiver and its correction link, without Qt: opened from the GNSS settings
// together or not at all, stepped once a pump period, and read back as the panel's read-outs.
// The capture session owns one and uses it from one thread only.

#include "capture/event_level.hpp"
#include "capture/gnss_readout_texts.hpp"
#include "domain/gnss_fix.hpp"
#include "domain/source.hpp"
#include "gnss/correction_source.hpp"
#include "gnss/gnss_settings.hpp"
#include "ublox_f9p/receiver_config.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::ublox_f9p {
class UbloxReceiver;
}

namespace zavrin::capture {

// One thing a device step has to tell the operator; with a timeline kind it also marks the
// capture timeline at the moment it is reported.
struct DeviceEvent {
    std::string text;
    std::string timeline_kind;  // empty: an operator event only
    // The level of an event that marks no timeline; a marked one is at its kind's level.
    EventLevel level = EventLevel::Info;

    bool operator==(const DeviceEvent&) const = default;
};

// The event of a receiver that started again on an open port and was configured again.
inline constexpr const char* kReceiverRestartedText =
    "the GNSS receiver restarted; its configuration was written again";

struct GnssStepReport {
    std::vector<DeviceEvent> events;
    bool changed = false;  // a read-out the operator sees may have changed
};

class GnssLink {
public:
    GnssLink();
    ~GnssLink();
    GnssLink(const GnssLink&) = delete;
    GnssLink& operator=(const GnssLink&) = delete;

    // A new receiver and correction link from the settings; a running pair is replaced (its
    // thread joined) without a disconnect event. Returns the operator events of the opening.
    std::vector<std::string> open(const gnss::GnssSettings& settings);
    // Closes both and forgets the readings; the events say what was closed (none when nothing ran).
    std::vector<std::string> close();
    // Link state changes, and whether any read-out moved since the last step: the counters, the
    // fix, the correction link's status, the baseline or the receiver's error. A receiver that
    // streamed and sends nothing for a few seconds of `now_ns` (the monotonic clock) is told as
    // silent, and its data flowing again as back.
    GnssStepReport step(std::int64_t now_ns);

    bool open_now() const { return receiver_ != nullptr; }
    // The receiver as a packet source for the pump; null while none runs.
    domain::Source* source() const;
    bool streaming() const;
    // What the panel reads of the running receiver, nothing while none runs.
    OptionalReceiver readout() const;
    // The receiver's newest fix as last stepped, only while it streams.
    const std::optional<gnss::GnssFix>& live_fix() const { return live_fix_; }
    const ublox_f9p::ReceiverCounters& counters() const { return counters_; }
    // While the streaming receiver's raw observations have stopped, as last stepped: the host
    // time of the last one; 0 while they arrive.
    std::uint64_t raw_missing_since_ns() const { return raw_missing_told_ns_; }

private:
    void watch_silence(std::int64_t now_ns, GnssStepReport& report);
    void watch_receiver_output(GnssStepReport& report);

    std::unique_ptr<ublox_f9p::UbloxReceiver> receiver_;
    std::shared_ptr<gnss::CorrectionSource> corrections_;
    std::string caster_text_;  // the held NTRIP address the link was opened with
    std::uint8_t last_link_state_ = 0;
    // The fix type last announced; kept across re-openings, so a new receiver with the same
    // kind of fix is not announced again.
    std::uint8_t last_fix_type_ = 0;
    ublox_f9p::ReceiverCounters counters_;
    std::optional<gnss::GnssFix> live_fix_;
    // When the receiver's byte count last moved while it streamed (0: it has not streamed since
    // it was opened), and whether its silence has been told.
    std::uint64_t last_bytes_read_ = 0;
    std::int64_t bytes_moved_at_ns_ = 0;
    bool silence_told_ = false;
    // The receiver's restarts told on its present connection, and since when its raw
    // observations were told missing (0: they were not).
    std::uint64_t restarts_told_ = 0;
    std::uint64_t raw_missing_told_ns_ = 0;
    // The read-outs as the last step saw them: the correction link and the receiver move on
    // threads of their own, and a change of theirs is told at the next step.
    OptionalReceiver stepped_;
};

}  // namespace zavrin::capture
