#pragma once

#include <QString>

#include <functional>

namespace zavrin::desktop {

class ReplaySessionBridge;

// Where a processing run puts its deliverables: the exports folder as URL text (empty: beside
// the session) and the coordinate-system definition, read when the session has loaded.
struct ProcessDestination {
    QString exports_folder;
    QString crs;
};

// The "process" word's driver: once the bridge has loaded the session it processes it into
// deliverables, logs "AUTOPROCESS:" lines and ends the run through `exit` with 0 (processed),
// 2 (processing failed, was cancelled or finished with problems) or 3 (the session could not be
// loaded).
void arm_process_driver(ReplaySessionBridge& replay, std::function<ProcessDestination()> destination,
                        std::function<void(int)> exit);

}  // namespace zavrin::desktop
