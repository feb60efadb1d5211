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
                     [&replay, started, ended, destination = std::move(destination), exit] {
                         if (*ended || *started) return;
                         if (!replay.loadError().isEmpty()) {
                             *ended = true;
                             qInfo().noquote() << "AUTOPROCESS: load failed:" << replay.loadError();
                             exit(3);
                         } else if (replay.loaded()) {
                             *started = true;
                             const ProcessDestination target = destination();
                             replay.processToDeliverables(target.exports_folder, target.crs);
                         }
                     });
    QObject::connect(&replay, &ReplaySessionBridge::processingFinished, &replay,
                     [&replay, started, ended, exit = std::move(exit)](bool ok) {
                         if (*ended || !*started) return;
                         *ended = true;
                         qInfo().noquote()
                             << "AUTOPROCESS:" << replay.processStatus() << "->" << replay.processFolder();
                         exit(ok ? 0 : 2);
                     });
}

}  // namespace zavrin::desktop
