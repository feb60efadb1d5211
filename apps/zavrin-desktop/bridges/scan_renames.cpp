/*
 * Connects a project's scan renames to the objects that hold scans, and answers the project's
 * question whether a scan's deliverables are being written. Both callbacks ask for the holders
 * anew at each call, so a bridge or job list replaced after the setup is still reached.
 */
#include "bridges/scan_renames.hpp"

#include "bridges/auto_deliverable_jobs.hpp"
#include "bridges/capture_session_bridge.hpp"
#include "bridges/project_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"

#include <filesystem>
#include <memory>

namespace zavrin::desktop {

void follow_scan_renames(ProjectBridge& project, std::function<ScanHolders()> holders) {
    // Shared because two callbacks outlive this call and use the one function.
    const auto shared = std::make_shared<std::function<ScanHolders()>>(std::move(holders));
    project.set_scan_renamed_listener([shared](const std::filesystem::path& old_file,
                                               const std::filesystem::path& new_file, const QString& name) {
        const ScanHolders now = (*shared)();
        if (now.capture) now.capture->followRenamedScan(old_file, new_file, name);
        if (now.replay) now.replay->followRenamedScan(old_file, new_file);
        // A QPointer turns null once its object is destroyed, so each is tested before use.
        for (const QPointer<AutoDeliverableJobs>& jobs : now.jobs) {
            if (jobs) jobs->followRenamedScan(old_file, new_file);
        }
    });
    project.set_deliverables_writing_probe([shared](const std::filesystem::path& file) {
        const ScanHolders now = (*shared)();
        if (now.replay && now.replay->writingDeliverablesOf(file)) return true;
        for (const QPointer<AutoDeliverableJobs>& jobs : now.jobs) {
            if (jobs && jobs->writingDeliverablesOf(file)) return true;
        }
        return false;
    });
}

}  // namespace zavrin::desktop
