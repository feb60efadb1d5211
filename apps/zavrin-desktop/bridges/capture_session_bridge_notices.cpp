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
        group.announced = group.read(*this);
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
    for (NoticeGroup& group : notice_groups_) {
        QVariantList now = group.read(*this);
        if (now == group.announced) continue;
        group.announced = std::move(now);
        emit(this->*group.notice)();
    }
}

}  // namespace zavrin::desktop
