// The announcements of the bridge's read-outs. The properties are grouped by what changes
// together, each group with its own signal, and a group is announced only when one of its values
// differs from what it last announced: a capture tick that moves the counters then re-runs the
// bindings on the counters alone, not those on the GNSS, camera and calibration read-outs, the
// source status and the event lists beside them, which most ticks leave as they were.

#include "bridges/capture_session_bridge.hpp"

#include <QMetaMethod>
#include <QMetaProperty>

#include <array>
#include <utility>

namespace zavrin::desktop {

namespace {

using Notice = void (CaptureSessionBridge::*)();

// In the order they are announced: the state first, so a handler of a later group that reads the
// state finds it already told.
constexpr std::array<Notice, 9> kNotices = {
    &CaptureSessionBridge::captureStateChanged,
    &CaptureSessionBridge::sourceStatusChanged,
    &CaptureSessionBridge::countersChanged,
    &CaptureSessionBridge::storageChanged,
    &CaptureSessionBridge::eventsChanged,
    &CaptureSessionBridge::mappingChanged,
    &CaptureSessionBridge::calibrationStatusChanged,
    &CaptureSessionBridge::cameraStatusChanged,
    &CaptureSessionBridge::gnssStatusChanged,
};

// The room left for recordings asks the file system and the settings, and the name offered for an
// export reads the local time: each reading costs more than all the other read-outs together,
// and none of them moves faster than once a second. They are read again once a second while the
// capture runs, and at once when its state changes.
constexpr qint64 kStorageIntervalMs = 1000;

// The counters move on every pump tick of a capture. Each announcement that changes a text on
// screen is a frame of the whole window, and frames asked for every 15 ms keep the render thread
// drawing without pause, so that a click's own frame always waits behind another; four readings
// a second are more than a person reads, and a change of state still tells them at once.
constexpr qint64 kCountersIntervalMs = 250;

// Read-outs told with a settings group whose value also follows the capture: the recordings a
// calibration solves default to the capture just completed.
constexpr std::array<std::pair<Notice, const char*>, 1> kFollowers = {{
    {&CaptureSessionBridge::calibrationChanged, "calibrationSessionPaths"},
}};

}  // namespace

QVariantList CaptureSessionBridge::NoticeGroup::read(const CaptureSessionBridge& bridge) const {
    QVariantList values;
    values.reserve(static_cast<qsizetype>(properties.size()));
    for (const int index : properties) {
        values.append(CaptureSessionBridge::staticMetaObject.property(index).read(&bridge));
    }
    return values;
}

void CaptureSessionBridge::takeNoticeBaseline() {
    const QMetaObject& meta = staticMetaObject;
    notice_groups_.clear();
    for (const Notice notice : kNotices) {
        NoticeGroup group;
        group.notice = notice;
        const int signal_index = QMetaMethod::fromSignal(notice).methodIndex();
        for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
            if (meta.property(index).notifySignalIndex() == signal_index) group.properties.push_back(index);
        }
        if (notice == &CaptureSessionBridge::storageChanged) group.interval_ms = kStorageIntervalMs;
        if (notice == &CaptureSessionBridge::countersChanged) group.interval_ms = kCountersIntervalMs;
        group.announced = group.read(*this);
        group.last_read.start();
        notice_groups_.push_back(std::move(group));
    }
    for (const auto& [notice, name] : kFollowers) {
        NoticeGroup group;
        group.notice = notice;
        group.properties.push_back(meta.indexOfProperty(name));
        group.announced = group.read(*this);
        notice_groups_.push_back(std::move(group));
    }
}

void CaptureSessionBridge::announceChanges() {
    // A handler may change the bridge and announce again from inside an emission; the values are
    // stored before each signal, so the inner call tells only what is new to it.
    bool state_moved = false;
    const bool folder_moved = std::exchange(capture_folder_moved_, false);
    for (NoticeGroup& group : notice_groups_) {
        const bool due = state_moved ||
                         (folder_moved && group.notice == &CaptureSessionBridge::storageChanged) ||
                         group.last_read.hasExpired(group.interval_ms);
        if (group.interval_ms > 0 && !due) continue;
        QVariantList now = group.read(*this);
        group.last_read.start();
        if (now == group.announced) continue;
        group.announced = std::move(now);
        state_moved = state_moved || group.notice == &CaptureSessionBridge::captureStateChanged;
        emit(this->*group.notice)();
    }
}

}  // namespace zavrin::desktop
