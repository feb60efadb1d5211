#pragma once

// The GNSS panel's read-outs as operator texts, without Qt: the receiver link, the correction
// link, the current fix, the lever arm and the georeference. Every function takes what the
// capture bridge holds at the moment of the read and says "—" or "-" where an input is missing.

#include "domain/gnss_fix.hpp"
#include "georef/georeferencer.hpp"
#include "gnss/correction_source.hpp"
#include "gnss/fix_policy.hpp"
#include "gnss/gnss_config.hpp"
#include "gnss/gnss_settings.hpp"
#include "gnss/ntrip_config.hpp"
#include "ublox_f9p/receiver_config.hpp"
#include "ublox_f9p/ubx_decoders.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::capture {

// What the bridge reads of a running receiver: the pump's copy of its counters and the rest
// through the receiver's locked accessors.
struct GnssReceiverReadout {
    std::uint8_t link_state = 0;  // ublox_f9p::ReceiverState
    std::string port_name;
    std::string port_description;
    std::string last_error;
    ublox_f9p::ReceiverCounters counters;
    std::optional<ublox_f9p::GnssBaseline> baseline;
    gnss::CorrectionStatus corrections;

    bool streaming() const;
    // Streaming while its raw observations stopped: the host time of the last one; 0 otherwise.
    std::uint64_t raw_missing_since_ns() const;
    bool operator==(const GnssReceiverReadout&) const = default;
};
using OptionalReceiver = std::optional<GnssReceiverReadout>;

// What the mapping worker's status says about time keeping.
struct GnssTimeSync {
    bool synchronised = false;  // a fix has been placed on the session clock
    bool utc_resolved = false;  // the receiver's UTC, not the arrival time, dated it
    double jitter_ms = 0.0;
};

// "Idle" ... "Failed"; any other value "Unknown".
std::string gnss_link_state_name(std::uint8_t state);

// --- Receiver and link ---
std::string gnss_phase_label(bool enabled, const OptionalReceiver& receiver);
std::string gnss_device_label(const OptionalReceiver& receiver);
std::string gnss_link_text(const OptionalReceiver& receiver);
std::string gnss_config_text(const OptionalReceiver& receiver, const gnss::GnssSettings& settings);
std::string gnss_raw_observations_text(const OptionalReceiver& receiver);
// While a streaming receiver's raw observations have stopped: since when, and what it costs the
// session; empty otherwise.
std::string gnss_raw_missing_sentence(const OptionalReceiver& receiver);
std::string gnss_baseline_text(const OptionalReceiver& receiver);

// --- Correction link ---
// Without a receiver only the standalone choice has something to say about corrections.
std::string gnss_corrections_detail(const OptionalReceiver& receiver, const std::string& correction_source);
std::string gnss_correction_age_text(const OptionalReceiver& receiver);
std::string gnss_correction_messages_text(const OptionalReceiver& receiver);

// --- The current fix: the live fix while streaming, else the mapping worker's last fix ---
// Its position, heights and accuracy are domain/gnss_fix_texts.hpp's, with the capture's decimals.
bool gnss_degraded(bool streaming, const std::optional<gnss::GnssFix>& fix, const gnss::FixPolicy& policy);
std::string gnss_reject_reason(const std::optional<gnss::GnssFix>& fix, const gnss::FixPolicy& policy);
std::string gnss_fix_label(const std::optional<gnss::GnssFix>& fix, bool streaming);
std::string gnss_pdop_text(const std::optional<gnss::GnssFix>& fix);
// GNSS switched on without a receiver means the settings kept it from starting.
std::string gnss_status_text(bool enabled, const OptionalReceiver& receiver,
                             const std::optional<gnss::GnssFix>& fix, const gnss::FixPolicy& policy,
                             const gnss::GeoreferenceStatus& georeference);

// --- Georeference and time ---
std::string gnss_heading_text(const gnss::GeoreferenceResult& result);
std::string gnss_origin_text(const gnss::GeoreferenceStatus& georeference);
std::string gnss_residual_text(const gnss::GeoreferenceResult& result);
std::string gnss_time_sync_text(const GnssTimeSync& sync);

// --- Lever arm ---
std::string gnss_lever_arm_text(const gnss::GnssSettings& settings);
std::string gnss_lever_arm_resolved_text(const gnss::GnssSettings& settings,
                                         const gnss::Transform4& imu_from_lidar);
std::string gnss_lever_arm_warning(const gnss::GnssSettings& settings, std::uint64_t accepted_fixes);
std::string gnss_lever_arm_significance(const gnss::GnssSettings& settings,
                                        const gnss::Transform4& imu_from_lidar,
                                        const std::optional<gnss::GnssFix>& fix);

// --- The NTRIP address as the settings hold it ---
// The held address read back; the defaults (no host, port 2101) when it does not read.
gnss::NtripConfig ntrip_config_from_caster_text(const std::string& held);
// "host:port/mountpoint" for the events; never the user or the password.
std::string caster_address_text(const std::string& held);
// The edit a typed caster address makes to the held configuration, or nothing when its port
// does not read. A new host or port without a user of its own drops the held user and password,
// so that a login meant for one caster is never sent to another.
std::optional<gnss::NtripConfig> edit_caster_address(const gnss::NtripConfig& held, const std::string& typed);
// The typed address as an event may show it: without anything up to an "@".
std::string without_login(const std::string& typed);

}  // namespace zavrin::capture
