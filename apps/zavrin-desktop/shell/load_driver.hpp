#pragma once

namespace zavrin::desktop {

class ReplaySessionBridge;

// The automatic load's and import's driver: whenever the bridge holds a session, is not playing
// and its cursor is before the last packet, it plays on. So a session loaded at start plays
// through to its end, restarting whenever playback stops early; the program keeps running.
void arm_load_driver(ReplaySessionBridge& replay);

}  // namespace zavrin::desktop
