#pragma once

// Whether one receiver fix passes the operator's quality policy, and the short texts that name
// fixes and refusals. Pure functions, callable from any thread.

#include "domain/gnss_fix.hpp"
#include "gnss/fix_policy.hpp"

#include <cstdint>
#include <string>

namespace zavrin::gnss {

enum class FixRejection : std::uint8_t {
    Accepted = 0,
    NoFix = 1,
    FixTypeBelowPolicy = 2,
    CarrierBelowPolicy = 3,
    NoDifferential = 4,
    NotValid = 5,
    NoAccuracy = 6,
    HorizontalAccuracyAbovePolicy = 7,
    PdopAbovePolicy = 8,
    TooFewSatellites = 9,
};

// The first failing test, or Accepted. A position that is not finite counts as no fix; an
// accuracy or PDOP that is not a number fails its limit instead of slipping past it.
FixRejection check_fix(const GnssFix& fix, const FixPolicy& policy);

int fix_type_rank(std::uint8_t fix_type);
std::string fix_type_name(std::uint8_t fix_type);
std::string carrier_solution_name(std::uint8_t carrier_solution);
std::string fix_quality_label(const GnssFix& fix);
std::string fix_rejection_text(FixRejection rejection);

}  // namespace zavrin::gnss
