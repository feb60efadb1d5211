#pragma once

#include "mapping/tracking_health.hpp"

#include <QString>

#include <cmath>
#include <cstdint>

// The mapping read-outs that both session bridges show under the same names, computed from the
// bridge's copy of its mapping worker's status. Written once as templates over the status
// record, so both bridges give the same values for the same status.
namespace zavrin::desktop {

// Weak geometry: tracking, and a constraint figure strictly below 0.33 (NaN is not weak).
inline bool geometry_is_degenerate(bool tracking, double geometry_constraint) {
    return tracking && geometry_constraint < 0.33;
}

template <class Status>
QString loop_status_text(const Status& status) {
    const auto loops = static_cast<std::uint64_t>(status.loopsClosed);
    const auto keyframes = static_cast<std::uint64_t>(status.keyframeCount);
    if (loops > 0 && status.lastKeyframeSigmaM > 0.0) {
        return QStringLiteral("%1 closed / %2 keyframes, graph places the last one to +-%3 m")
            .arg(loops)
            .arg(keyframes)
            .arg(status.lastKeyframeSigmaM, 0, 'f', 3);
    }
    if (loops > 0) {
        return QStringLiteral("%1 closed / %2 keyframes").arg(loops).arg(keyframes);
    }
    if (status.revisitsUnverified > 0) {
        return QStringLiteral("%1 revisits seen, none verified (best fit %2 m) / %3 keyframes")
            .arg(static_cast<std::uint64_t>(status.revisitsSeen))
            .arg(status.bestRevisitFitM, 0, 'f', 2)
            .arg(keyframes);
    }
    return QStringLiteral("no revisit yet / %1 keyframes").arg(keyframes);
}

template <class Status>
QString accumulated_points_warning(const Status& status) {
    const auto dropped = static_cast<std::uint64_t>(status.accumulatedPointsDropped);
    const auto used = static_cast<std::uint64_t>(status.accumulatedPointsUsed);
    const auto budget = static_cast<std::uint64_t>(status.accumulatedPointBudget);
    if (dropped > 0) {
        return QStringLiteral(
                   "Map point budget full: %1 points dropped since -- the export will be sparse from here on")
            .arg(dropped);
    }
    if (budget == 0 || used * 10 < budget * 9) {
        return {};
    }
    const auto percent = static_cast<int>(static_cast<double>(used) * 100.0 / static_cast<double>(budget));
    return QStringLiteral("Map point budget %1% full (%2 of %3)").arg(percent).arg(used).arg(budget);
}

template <class Status>
QString degenerate_scans_text(const Status& status) {
    const auto count = static_cast<std::uint64_t>(status.degenerateScans);
    if (count == 0) {
        return QStringLiteral("0 scans not mapped");
    }
    return QStringLiteral("%1 scans not mapped: geometry did not constrain position").arg(count);
}

template <class Status>
bool geometry_degenerate(const Status& status) {
    return geometry_is_degenerate(status.tracking, status.geometryConstraint);
}

template <class Status>
bool mapping_catching_up(const Status& status) {
    return status.mappingLagCount > 0;
}

// The tracking-health level's name, as the mapping worker names it.
template <class Status>
QString scan_quality_text(const Status& status) {
    return QString::fromLatin1(tracking_health_name(static_cast<std::uint8_t>(status.scanQuality)));
}

template <class Status>
bool scan_quality_actionable(const Status& status) {
    return static_cast<int>(status.scanQuality) != 0;
}

}  // namespace zavrin::desktop
