/*
 * The bridge's own change signal restarts playback of a loaded session: with 10 packets it plays
 * on from index 8 but not from 9.
 */
#include "shell/load_driver.hpp"

#include "bridges/replay_session_bridge.hpp"

#include <QObject>

namespace zavrin::desktop {

void arm_load_driver(ReplaySessionBridge& replay) {
    QObject::connect(&replay, &ReplaySessionBridge::changed, &replay, [bridge = &replay] {
        if (bridge->loaded() && !bridge->playing() && bridge->currentIndex() + 1 < bridge->packetCount()) {
            bridge->play();
        }
    });
}

}  // namespace zavrin::desktop
