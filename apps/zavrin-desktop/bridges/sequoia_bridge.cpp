/*
 * Fills the state map once with an idle phase and a status text, then raises the change signal
 * only when the enabled flag or the interval really changes; the camera actions and recording
 * slots have empty bodies.
 */
#include "bridges/sequoia_bridge.hpp"

#include <cmath>

namespace zavrin::desktop {

SequoiaBridge::SequoiaBridge(QObject* parent) : QObject(parent) {
    state_.insert(QStringLiteral("phase"), QStringLiteral("idle"));
    state_.insert(QStringLiteral("status"), QStringLiteral("Not built into this edition."));
}

void SequoiaBridge::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    emit changed();
}

void SequoiaBridge::setIntervalSeconds(double seconds) {
    // Compared with a tolerance, so writing the same value back raises no signal.
    if (std::abs(seconds - interval_seconds_) <= 1e-9) {
        return;
    }
    interval_seconds_ = seconds;
    emit changed();
}

void SequoiaBridge::connectCamera() {}

void SequoiaBridge::disconnectCamera() {}

void SequoiaBridge::testCapture() {}

void SequoiaBridge::onRecordingStarted(const QString& /*sessionPath*/) {}

void SequoiaBridge::onRecordingStopped(const QString& /*sessionPath*/, bool /*saved*/) {}

}  // namespace zavrin::desktop
