#pragma once

// A GNSS fix's position, heights and accuracies as the operator reads them, written once for
// every screen that shows a fix. Each screen says how many decimals its metres carry; degrees
// always have eight. "—" stands for a value the fix does not give.

#include "domain/gnss_fix.hpp"

#include <optional>
#include <string>

namespace zavrin::gnss {

// The live capture shows its metres to the millimetre, the replay of a recording to the centimetre.
inline constexpr int kCaptureFixMetreDecimals = 3;
inline constexpr int kReplayFixMetreDecimals = 2;

// A fix with a fix type (0 is "no fix").
bool has_position(const std::optional<GnssFix>& fix);

// "%1, %2": latitude and longitude in degrees; "—" without a position.
std::string fix_position_text(const std::optional<GnssFix>& fix);
// "%1 m ellipsoid / %2 m MSL"; "—" without a position.
std::string fix_heights_text(const std::optional<GnssFix>& fix, int metre_decimals);
// "%1 m H / %2 m V"; "not reported by this stream" when the fix carries no accuracy; "—"
// without a fix.
std::string fix_accuracy_text(const std::optional<GnssFix>& fix, int metre_decimals);

}  // namespace zavrin::gnss
