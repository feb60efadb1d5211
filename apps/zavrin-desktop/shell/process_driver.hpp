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

// How a "process" run ends.
inline constexpr int kProcessedExitCode = 0;         // every deliverable, from the whole session
inline constexpr int kProcessingFailedExitCode = 2;  // failed, refused, cancelled, files not written
inline constexpr int kNotLoadedExitCode = 3;         // the session could not be loaded
// Every deliverable, from the part of a session that could not be read whole.
inline constexpr int kProcessedInPartExitCode = 4;

// The "process" word's driver: once the bridge has loaded the session it processes it into
// deliverables as a stream (the bridge does not hold it whole), logs "AUTOPROCESS:" lines and
// ends the run through `exit` with one of the codes above.
void arm_process_driver(ReplaySessionBridge& replay, std::function<ProcessDestination()> destination,
                        std::function<void(int)> exit);

}  // namespace zavrin::desktop
