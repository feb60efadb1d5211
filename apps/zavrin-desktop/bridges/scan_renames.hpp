#pragma once

// A scan renamed on Home lives on under its new file wherever it is held: the capture that
// recorded it, the Replay screen that shows it and the background jobs that process it. While a
// scan's deliverables are being written (into a folder named after it, from side files named
// after it) Home keeps its name.

#include <QPointer>

#include <functional>
#include <vector>

namespace zavrin::desktop {

class AutoDeliverableJobs;
class CaptureSessionBridge;
class ProjectBridge;
class ReplaySessionBridge;

// The bridges that may hold a scan at the moment of a rename; any of them may be missing.
struct ScanHolders {
    CaptureSessionBridge* capture = nullptr;
    ReplaySessionBridge* replay = nullptr;
    std::vector<QPointer<AutoDeliverableJobs>> jobs;
};

// Wires `project`'s renames to the holders `holders` names when a rename happens.
void follow_scan_renames(ProjectBridge& project, std::function<ScanHolders()> holders);

}  // namespace zavrin::desktop
