#pragma once

// Waits for what the event loop delivers: for tests of objects that live on the GUI thread.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <functional>

namespace zavrin::test_support {

// Runs the event loop until `condition` holds (true) or `deadline_ms` pass (false). A nested loop
// that a short timer ends wakes at least every 5 ms, so conditions that other threads set without
// an event are seen too, and objects deleted later are deleted meanwhile.
inline bool run_events_until(const std::function<bool()>& condition, int deadline_ms = 60'000) {
    QDeadlineTimer deadline(deadline_ms);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

}  // namespace zavrin::test_support
