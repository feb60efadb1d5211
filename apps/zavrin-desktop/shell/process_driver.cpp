#include "shell/process_driver.hpp"

#include "bridges/replay_session_bridge.hpp"

#include <QtDebug>

#include <memory>

namespace zavrin::desktop {

namespace {

int exit_code_of(const ReplaySessionBridge& replay, bool ok) {
    if (ok) return kProcessedExitCode;
    return replay.processedInPart() ? kProcessedInPartExitCode : kProcessingFailedExitCode;
}

void report_end(const ReplaySessionBridge& replay) {
    qInfo().noquote() << "AUTOPROCESS:" << replay.processStatus() << "->" << replay.processFolder();
}

}  // namespace

void arm_process_driver(ReplaySessionBridge& replay, std::function<ProcessDestination()> destination,
                        std::function<void(int)> exit) {
    // A run that only processes the session has no use for it whole: it is mapped as it is read,
    // in memory bounded by the mapping rather than by the recording's length.
    replay.setStreamedProcessing(true);
    auto started = std::make_shared<bool>(false);
    auto ended = std::make_shared<bool>(false);
    QObject::connect(&replay, &ReplaySessionBridge::changed, &replay,
                     [&replay, started, ended, destination = std::move(destination), exit] {
                         if (*ended || *started) return;
                         if (!replay.loaded() && !replay.loadError().isEmpty()) {
                             *ended = true;
                             qInfo().noquote() << "AUTOPROCESS: load failed:" << replay.loadError();
                             exit(kNotLoadedExitCode);
                         } else if (replay.loaded()) {
                             *started = true;
                             const ProcessDestination target = destination();
                             replay.processToDeliverables(target.exports_folder, target.crs);
                             // Refused before it began (too little memory for it): no end will follow.
                             if (!replay.processing() && !*ended) {
                                 *ended = true;
                                 report_end(replay);
                                 exit(kProcessingFailedExitCode);
                             }
                         }
                     });
    QObject::connect(&replay, &ReplaySessionBridge::processingFinished, &replay,
                     [&replay, started, ended, exit = std::move(exit)](bool ok) {
                         if (*ended || !*started) return;
                         *ended = true;
                         report_end(replay);
                         exit(exit_code_of(replay, ok));
                     });
}

}  // namespace zavrin::desktop
