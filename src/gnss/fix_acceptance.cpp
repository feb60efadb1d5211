/*
 * Tests a receiver fix against the quality policy and turns fix codes and refusals into short
 * texts. The checks run in a fixed order and stop at the first failure, so the order decides which
 * reason is reported when several apply. Fix types are compared through a rank, not by their raw
 * codes.
 */
#include "gnss/fix_acceptance.hpp"

#include <cmath>

namespace zavrin::gnss {
namespace {

// Zero is an ordinary coordinate here; only non-finite or out-of-range values are refused, with
// the limits themselves allowed.
bool position_usable(const GnssFix& fix) {
    return std::isfinite(fix.latitude_deg) && std::isfinite(fix.longitude_deg) &&
           std::isfinite(fix.height_m) && std::fabs(fix.latitude_deg) <= 90.0 &&
           std::fabs(fix.longitude_deg) <= 180.0;
}

}  // namespace

// Raw codes do not rise with quality: time only is 5 but ranks 1, so a minimum of 3 (rank 4)
// refuses it although 5 > 3. Unknown codes share rank 0 with no fix.
int fix_type_rank(std::uint8_t fix_type) {
    switch (fix_type) {
    case 5:
        return 1;
    case 1:
        return 2;
    case 2:
        return 3;
    case 3:
        return 4;
    case 4:
        return 5;
    default:
        return 0;
    }
}

FixRejection check_fix(const GnssFix& fix, const FixPolicy& policy) {
    // Comes first because the later tests mean little without a position.
    if (fix.fix_type == 0 || !position_usable(fix)) return FixRejection::NoFix;
    if (fix_type_rank(fix.fix_type) < fix_type_rank(policy.min_fix_type))
        return FixRejection::FixTypeBelowPolicy;
    // Carrier codes do rise with quality (none 0, float 1, fixed 2), so they compare directly.
    if (fix.carrier_solution < policy.min_carrier_solution) return FixRejection::CarrierBelowPolicy;
    if (policy.require_differential && !fix.differential) return FixRejection::NoDifferential;
    if (policy.require_fix_ok && !fix.fix_ok) return FixRejection::NotValid;
    // When the accuracy is not valid and the policy does not require one, the accuracy limit is
    // skipped altogether.
    if (fix.accuracy_valid) {
        // Written so that NaN fails: only a finite value within the limit passes.
        if (!(fix.horizontal_accuracy_m <= policy.max_horizontal_accuracy_m) ||
            !std::isfinite(fix.horizontal_accuracy_m)) {
            return FixRejection::HorizontalAccuracyAbovePolicy;
        }
    } else if (policy.require_accuracy) {
        return FixRejection::NoAccuracy;
    }
    // A PDOP of 0 or less means "not reported" and passes; NaN and infinity do not.
    if (!std::isfinite(fix.pdop) || (fix.pdop > 0.0 && fix.pdop > policy.max_pdop)) {
        return FixRejection::PdopAbovePolicy;
    }
    if (fix.satellites < policy.min_satellites) return FixRejection::TooFewSatellites;
    return FixRejection::Accepted;
}

std::string fix_type_name(std::uint8_t fix_type) {
    switch (fix_type) {
    case 0:
        return "NO FIX";
    case 1:
        return "DEAD RECKONING";
    case 2:
        return "2D";
    case 3:
        return "3D";
    case 4:
        return "3D + DR";
    case 5:
        return "TIME ONLY";
    default:
        return "UNKNOWN";
    }
}

std::string carrier_solution_name(std::uint8_t carrier_solution) {
    switch (carrier_solution) {
    case 0:
        return "NONE";
    case 1:
        return "RTK FLOAT";
    case 2:
        return "RTK FIXED";
    default:
        return "UNKNOWN";
    }
}

// The carrier solution is named before differential, and differential before fix type: a 3D fix
// with carrier 2 reads "RTK FIXED" even if it is also differential.
std::string fix_quality_label(const GnssFix& fix) {
    if (fix.fix_type == 0) return "NO FIX";
    if (fix.carrier_solution != 0) return carrier_solution_name(fix.carrier_solution);
    if (fix.differential) return "DGNSS";
    return fix_type_name(fix.fix_type);
}

std::string fix_rejection_text(FixRejection rejection) {
    switch (rejection) {
    case FixRejection::Accepted:
        return "accepted";
    case FixRejection::NoFix:
        return "no fix";
    case FixRejection::FixTypeBelowPolicy:
        return "fix type below policy";
    case FixRejection::CarrierBelowPolicy:
        return "carrier solution below policy";
    case FixRejection::NoDifferential:
        return "no differential correction reaching the receiver";
    case FixRejection::NotValid:
        return "receiver reports the solution as not valid";
    case FixRejection::NoAccuracy:
        return "no accuracy estimate in this stream";
    case FixRejection::HorizontalAccuracyAbovePolicy:
        return "horizontal accuracy above policy";
    case FixRejection::PdopAbovePolicy:
        return "PDOP above policy";
    case FixRejection::TooFewSatellites:
        return "too few satellites";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

}  // namespace zavrin::gnss
