import QtQuick

// The window's screens, in the rail's order: the one list that the rail, the View menu and the
// window's screen area read. The window hands in the components of the screens that exist.
QtObject {
    id: table

    property Component captureComponent: null
    property Component editorComponent: null
    property Component readinessComponent: null
    property Component diagComponent: null
    property Component settingsComponent: null
    property Component replayComponent: null
    property Component calibComponent: null
    property Component homeComponent: null

    readonly property list<ScreenEntry> entries: [
        ScreenEntry {
            key: "home"; railLabel: "Home"; menuTitle: "Home"; menuPosition: 0
            icon: "M3 8.6 10 3l7 5.6V17H3z"
            component: table.homeComponent
        },
        ScreenEntry {
            key: "readiness"; railLabel: "Readiness"; menuTitle: "Readiness"; menuPosition: 1
            icon: "M10 2.6 16.5 5v5.4c0 3.3-2.6 5.8-6.5 7-3.9-1.2-6.5-3.7-6.5-7V5z"
            component: table.readinessComponent
        },
        ScreenEntry {
            key: "capture"; railLabel: "Capture"; menuTitle: "Capture"; menuPosition: 2
            icon: "M10 2.5 17.4 6v8L10 17.5 2.6 14V6zM10 10 17.4 6M10 10v7.5M10 10 2.6 6"
            component: table.captureComponent
        },
        ScreenEntry {
            key: "replay"; railLabel: "Replay"; menuTitle: "Replay"; menuPosition: 3
            icon: "M10 2.8a7.2 7.2 0 1 1-6.8 4.8M3.2 3.2v4.4h4.4M8.6 7.2l4.4 2.8-4.4 2.8z"
            component: table.replayComponent
        },
        ScreenEntry {
            key: "calib"; railLabel: "Calibrate"; menuTitle: "Calibration"; menuPosition: 7
            menuSecondGroup: true; needsOptionalHardware: true
            icon: "M3 15.5 8.5 10M11 4.5l4.5 4.5-3 3-4.5-4.5zM2.5 17.5l1.2-3 2 2z"
            component: table.calibComponent
        },
        ScreenEntry {
            key: "ai"; railLabel: "SAM 2"; menuTitle: "SAM 2 / Detection"; menuPosition: 8
            menuSecondGroup: true
            icon: "M4 4h5v5H4zM11 11h5v5h-5zM9 6.5h2v6h-2z"
            placeholderReason: "The camera is wired and streaming — what is missing is the SAM 2 "
                               + "segmentation model and the worker that would run it. Nothing here would "
                               + "be real until that exists, so nothing is shown."
        },
        ScreenEntry {
            key: "editor"; railLabel: "Editor"; menuTitle: "Editor"; menuPosition: 4
            icon: "M3 14.5 8 9.5M10.5 3.5h6v6h-6zM2.5 12l3.5-1.5L4.5 14zM12 12.5l4.5 4.5"
            component: table.editorComponent
        },
        ScreenEntry {
            key: "diag"; railLabel: "Diagnostics"; menuTitle: "Diagnostics"; menuPosition: 5
            icon: "M2.5 11h3l2-5 3 8 2.2-5h4.8"
            component: table.diagComponent
        },
        ScreenEntry {
            key: "settings"; railLabel: "Adapters"; menuTitle: "Adapters"; menuPosition: 6
            icon: "M10 7a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM10 2v2.6M10 15.4V18M2 10h2.6M15.4 10H18M4.3 4.3l1.9 1.9M13.8 13.8l1.9 1.9M15.7 4.3l-1.9 1.9M6.2 13.8l-1.9 1.9"
            component: table.settingsComponent
        },
        ScreenEntry {
            key: "onboard"; railLabel: "First run"; menuTitle: "First Run"; screenTitle: "First run"
            menuPosition: 9; menuSecondGroup: true
            icon: "M10 3v9m0 0 3.2-3.2M10 12 6.8 8.8M3.5 14.5v2h13v-2"
            placeholderReason: "A guided first-run tour is not implemented yet. Use the left rail to reach "
                               + "Readiness, then Capture."
        }
    ]

    // The entries in the View menu's order.
    readonly property var menuEntries: {
        const sorted = []
        for (let i = 0; i < entries.length; ++i)
            sorted.push(entries[i])
        sorted.sort((a, b) => a.menuPosition - b.menuPosition)
        return sorted
    }

    function entry(key: string): ScreenEntry {
        for (let i = 0; i < entries.length; ++i) {
            if (entries[i].key === key)
                return entries[i]
        }
        return null
    }

    // The entry's place in the table; -1 for a key that names no screen.
    function indexOf(key: string): int {
        for (let i = 0; i < entries.length; ++i) {
            if (entries[i].key === key)
                return i
        }
        return -1
    }

    function available(key: string): bool {
        const found = entry(key)
        return found !== null && found.available
    }
}
