.pragma library

// The records of the adapters page: the driver adapter rows of this edition, the policy cards
// and the section descriptions. Colours are names of Theme colours.

const sections = ["Driver adapters", "Capture & queues", "Time & clocks", "Recording & storage", "Settings"]

// Column width fractions of PRI, DEVICE FAMILY, TRANSPORT, ADAPTER, CAPABILITIES, EVIDENCE, STATE.
const fractions = [0.06, 0.2, 0.1, 0.11, 0.16, 0.24, 0.13]

// The adapters of the edition: optional hardware only when the build has it.
function adapters(hasGnss, hasRealSense, hasSequoia, sequoiaConnected) {
    const rows = [{pri: "P0", name: "Livox Avia", transport: "UDP", adapter: "native", caps: "pts imu time cfg diag",
                   evidence: "0 drops at 240k pt/s, 45 s (2026-09-17)", state: "ENABLED", c: "ok"}]
    if (hasGnss)
        rows.push({pri: "P0", name: "u-blox ZED-F9P", transport: "USB serial", adapter: "native",
                   caps: "fix raw rtcm rtk", evidence: "RTK FIXED 1.4 cm (2026-09-23); PPP-verified",
                   state: "ENABLED", c: "ok"})
    if (hasRealSense)
        rows.push({pri: "P1", name: "Intel RealSense D455", transport: "USB3", adapter: "librealsense2",
                   caps: "color ir meta", evidence: "1,360 frames, 0 dropped (2026-09-17)", state: "ENABLED",
                   c: "ok"})
    rows.push({pri: "P1", name: "ROS 2 bag import", transport: "file", adapter: "rosbag2 CDR",
               caps: "pts imu gnss img", evidence: "R3LIVE, garden and car bags replayed", state: "ENABLED",
               c: "ok"})
    if (hasSequoia)
        rows.push({pri: "P1", name: "Parrot Sequoia", transport: "USB MTP / PTP", adapter: "native (WPD)",
                   caps: "4 bands + rgb, trigger, clock",
                   evidence: "triggered, clock synced to 0.8 ms, stills pulled (2026-09-24)",
                   state: sequoiaConnected ? "CONNECTED" : "ENABLED", c: "ok"})
    rows.push({pri: "\u2014", name: "Livox MID-360", transport: "UDP", adapter: "\u2014", caps: "\u2014",
               evidence: "no hardware on the rig", state: "NOT INSTALLED", c: "textDim"})
    rows.push({pri: "\u2014", name: "Ouster / Hesai / Velodyne", transport: "UDP", adapter: "\u2014",
               caps: "\u2014", evidence: "no hardware on the rig", state: "NOT INSTALLED", c: "textDim"})
    return rows
}

// The camera offset without its leading "In effect: ".
function cameraOffset(storedText) {
    const prefix = "In effect: "
    return storedText.startsWith(prefix) ? storedText.substring(prefix.length) : storedText
}

// The three policy cards; `v` holds the live values they show, and the separator of folder names
// on this platform.
function policyCards(section, v) {
    return [
        {title: "CAPTURE & QUEUES", show: section === 0 || section === 1, rows: [
            ["Raw writer priority", "protected \u2014 runs before mapping", "ok"],
            ["Recorder queue", "8,192 packets, own thread", "textPrimary"],
            ["Capture pump", "every 15 ms", "textPrimary"],
            ["Overflow policy", "count, timestamp, show", "accent"],
            ["Disk full", "stops the capture, keeps the file", "ok"]]},
        {title: "TIME & CLOCKS", show: section === 0 || section === 2, rows: [
            ["Common domain", "host receive time", "textPrimary"],
            ["GNSS time", v.gnssTimeSyncText, "textPrimary"],
            ["PPS discipline", "not wired (Avia PPS modes refused)", "warn"],
            ["Camera offset", cameraOffset(v.timeOffsetStoredText), "textPrimary"],
            ["Clock fingerprint (bags)", "checked per recording", "ok"]]},
        {title: "RECORDING & STORAGE", show: section === 3, rows: [
            ["Project", v.projectOpen ? v.projectName : "none", "textPrimary"],
            ["Scans folder", v.projectOpen ? v.projectRoot + v.separator + "sessions" : "\u2014", "textSecondary"],
            ["Free space", v.storageText, v.storageSufficient ? "ok" : "warn"],
            ["Format", "MCAP, LZ4 chunks, raw packets", "textPrimary"],
            ["After a crash", "listed Interrupted; Repair on Home", "textPrimary"]]}
    ]
}

function description(section) {
    switch (section) {
    case 0:
        return "A device is marked ENABLED only when its driver is in this build and it has run on real hardware; "
               + "the evidence column says what was measured and when."
    case 1:
        return "The recorder runs first and is never throttled by mapping: a slow filter costs the live preview, "
               + "never the recording."
    case 2:
        return "Every stream is placed on one common host clock at arrival; device and GNSS times are kept "
               + "alongside, not substituted."
    case 3:
        return "Where scans are written, and what is checked before and during a capture."
    default:
        return "The on-screen distance unit, and exporting/importing this app's own settings (never the NTRIP "
               + "password/credential, and never file coordinates)."
    }
}

// One line of the pending import: key: old → new.
function diffLine(entry) {
    return entry.key + ": " + entry.oldValue + " \u2192 " + entry.newValue
}
