#pragma once

#include "gnss/gnss_settings.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace zavrin::desktop {

// Loads "gnss/" from the application settings. The caster password comes from the credential
// store, and only when it was stored for the same caster host and user. A stored field that is
// unreadable or breaks its rule is reset to its default alone, and a sentence saying so is
// appended to `operator_events` (which never echo stored values). `enabled` is always false.
zavrin::gnss::GnssSettings load_gnss_settings(std::vector<std::string>* operator_events = nullptr);

// Writes all 22 keys; the password goes to the credential store (deleted when empty) and never
// into the settings.
void save_gnss_settings(const zavrin::gnss::GnssSettings& settings);

// The caster address without its password. An address that does not parse loses everything
// before its last "@" (user and password), since its shape cannot be trusted.
std::string strip_ntrip_password(const std::string& address);

std::filesystem::path rig_calibration_path();
std::filesystem::path legacy_rig_calibration_path();
// Copies the earlier rig-calibration.txt into place when there is none yet. True when copied.
bool migrate_rig_calibration();

}  // namespace zavrin::desktop
