pragma Singleton
import QtQuick

// What the window's frame-rate read-outs (the status bar's, each point-cloud view's) share. A
// frame drawn only to show a new reading belongs to the read-outs; none of them counts it.
// Counted, it would change another reading a second later, whose frame would change the first
// again, and a window where nothing else changes would never stop drawing.
QtObject {
    // Changes of any reading so far; a counter compares it with the number it last saw.
    property int changes: 0

    // Called by a read-out whose shown value has just changed.
    function readingChanged() {
        changes += 1
    }
}
