#include "shell/process_driver.hpp"

#include "bridges/replay_session_bridge.hpp"

#include <QtDebug>

#include <memory>

namespace zavrin::desktop {

void arm_process_driver(ReplaySessionBridge& replay, std::function<ProcessDestination()> destination,
                        std::function<void(int)> exit) {
    auto started = std::make_shared<bool>(false);
    auto ended = std::make_shared<bool>(false);
    QObject::connect(&replay, &ReplaySessionBridge::changed, &replay,
                     [&replay, started, ended, destination = std::move(destination), exit = std::move(exit)] {
                         if (*ended) return;
                         if (!*started && !replay.loadError().isEmpty()) {
                             *ended = true;
                             qInfo().noquote() << "AUTOPROCESS: load failed:" << replay.loadError();
                             exit(3);
                         } else if (!*started && replay.loaded()) {
                             *started = true;
                             const ProcessDestination target = destination();
                             replay.processToDeliverables(target.exports_folder, target.crs);
                         } else if (*started) {
                             const QString status = replay.processStatus();
                             if (!status.startsWith(QStringLiteral("Processed")) &&
                                 !status.startsWith(QStringLiteral("Processing failed")) &&
                                 !status.startsWith(QStringLiteral("Processing cancelled")))
                                 return;
                             *ended = true;
                             qInfo().noquote() << "AUTOPROCESS:" << status << "->" << replay.processFolder();
                             exit(status.startsWith(QStringLiteral("Processed:")) ? 0 : 2);
                         }
                     });
}

}  // namespace zavrin::desktop
