.pragma library

// The capture screen's number texts, kept apart from the items so each rule reads on its own and
// is tested with a table of cases. A value the telemetry map does not hold arrives as undefined.

const emDash = "\u2014"

// A rate: "—" without a value, "240.0k/s" from 1000 on, "512.0 /s" or "5.00 /s" below. The
// threshold is tested on the unrounded value.
function rateText(v, unit) {
    if (v === undefined || v === null)
        return emDash
    if (v >= 1000)
        return (v / 1000).toFixed(1) + "k" + unit
    return v.toFixed(v < 10 ? 2 : 1) + " " + unit
}

function countText(n) {
    if (n >= 1000000)
        return (n / 1000000).toFixed(1) + " M"
    if (n >= 10000)
        return (n / 1000).toFixed(0) + " k"
    return String(n)
}

// Decimal units, as the disk's maker counts them.
function bytesText(b) {
    if (b >= 1e9)
        return (b / 1e9).toFixed(2) + " GB"
    if (b >= 1e6)
        return (b / 1e6).toFixed(1) + " MB"
    return (b / 1000).toFixed(0) + " kB"
}

// The LiDAR row's point rate: as rateText, with a blank between "k" and the unit as well.
function treePointRateText(v) {
    if (v >= 1000)
        return (v / 1000).toFixed(1) + "k pt/s"
    return rateText(v, "pt/s")
}

function imuLabel(imuRate) {
    return "imu \u00b7 " + (imuRate > 0 ? imuRate.toFixed(0) + " Hz" : "no data")
}

const colorMapNames = ["intensity", "height", "range", "time", "flat", "camera RGB"]

function colorMapName(mode) {
    return mode >= 0 && mode < colorMapNames.length ? colorMapNames[mode] : "mode " + mode
}

// The decay row: the number as the script prints it, then " s"; nothing above 0 accumulates.
function decayText(seconds) {
    return seconds > 0 ? String(seconds) + " s" : "off (accumulate)"
}

// True when the word stands alone among the command-line arguments, in that case.
function hasWord(args, word) {
    for (let i = 0; i < args.length; ++i) {
        if (args[i] === word)
            return true
    }
    return false
}

const deviceKeys = ["live", "synthetic", "gnss", "camera", "sequoia"]

function isDeviceKey(key) {
    return deviceKeys.indexOf(key) >= 0
}

const nodeTitles = {
    "live": "LIVOX AVIA", "synthetic": "SYNTHETIC FIXTURE", "gnss": "GNSS RECEIVER",
    "camera": "CAMERA", "sequoia": "PARROT SEQUOIA", "cloud": "LIVE CLOUD",
    "trajectory": "TRAJECTORY", "grid": "GROUND GRID", "axes": "FRAME AXES"
}

function propertiesTitle(key) {
    const title = nodeTitles[key]
    return "PROPERTIES \u2014 " + (title === undefined ? "" : title)
}

// The toolbar's read-outs: a missing value reads as zero there, not as a dash.
function toolbarPointRate(r) {
    if (r === undefined || r === null)
        return "0 pt/s"
    if (r >= 1000)
        return (r / 1000).toFixed(1) + "k pt/s"
    return r.toFixed(0) + " pt/s"
}

function toolbarWriteRate(w) {
    return "write " + (w === undefined || w === null ? "0.0" : w.toFixed(1)) + " MB/s"
}

function lossText(percent) {
    return "loss " + percent.toFixed(3) + "%"
}

// The GNSS banner's evidence: both parts joined as given, an empty one as the empty text.
function gnssEvidence(fixLabel, rejectReason) {
    return fixLabel + ", " + rejectReason
            + " \u00b7 the local map continues on the LiDAR-inertial estimator alone \u00b7 interval marked on the timeline"
}

function bannerKind(calibrationError, actionable, gnssDegraded) {
    if (calibrationError.length > 0)
        return "calibration"
    if (actionable)
        return "quality"
    if (gnssDegraded)
        return "gnss"
    return ""
}

// The call an accepted export name leads to within its family: the trajectory's extension picks
// the trajectory, any other the map, whose export reads its format from the extension. Returns
// "geoTrajectory", "geoMap", "trajectory" or "map".
function exportCall(georeferenced, lowerPath) {
    if (georeferenced)
        return lowerPath.endsWith(".csv") ? "geoTrajectory" : "geoMap"
    return lowerPath.endsWith(".tum") ? "trajectory" : "map"
}

// --- Bottom strip, timeline and health column ---

// A session time: MM:SS under an hour, HH:MM:SS from one hour on.
function timeText(seconds) {
    let s = Math.floor(Number(seconds) + 0.5)
    if (!(s > 0))
        s = 0
    const h = Math.floor(s / 3600)
    const m = Math.floor((s % 3600) / 60)
    const r = s % 60
    const two = n => (n < 10 ? "0" : "") + n
    return (h > 0 ? two(h) + ":" : "") + two(m) + ":" + two(r)
}

// The colour role of a timeline mark's kind.
function markRole(kind) {
    if (kind === "loop")
        return "ok"
    if (kind === "warn" || kind === "gnss")
        return "warn"
    if (kind === "error")
        return "error"
    return "accent"
}

// The timeline's length in seconds: never below 1.
function durationSeconds(tel, sessionSeconds) {
    const seconds = tel.seconds !== undefined ? Number(tel.seconds) : 0
    return Math.max(1, seconds, Number(sessionSeconds))
}

function pointLaneRate(tel) {
    return tel.pointRate > 0 ? (tel.pointRate / 1000).toFixed(0) + "k" : ""
}

function imuLaneRate(tel) {
    return tel.imuRate > 0 ? Number(tel.imuRate).toFixed(0) + "Hz" : ""
}

// The segments of the telemetry lane with this key, or none.
function laneSegments(lanes, key) {
    if (!lanes)
        return []
    for (let i = 0; i < lanes.length; ++i) {
        if (lanes[i].key === key)
            return lanes[i].segments
    }
    return []
}

function transportCounters(packets, bytes, dropped) {
    return packets + " packets \u00b7 " + bytesText(bytes) + " written \u00b7 dropped " + dropped
}

// An operator event "[HH:mm:ss] text" as its time and its message; a line of another form is all
// message.
function eventParts(line) {
    const close = line.indexOf("]")
    if (close > 0)
        return {time: line.substring(1, close), message: line.substring(close + 2)}
    return {time: "", message: line}
}

// The colour role of a log line "yyyy-MM-dd HH:mm:ss.zzz  LEVEL  message", read from its level
// field only, so a message that quotes another level does not recolour the line. A line of
// another form is plain.
function consoleRole(line) {
    if (line.length < 32 || line.substring(23, 25) !== "  " || line.substring(30, 32) !== "  ")
        return "textSecondary"
    const level = line.substring(25, 30)
    if (level === "WARN ")
        return "warn"
    if (level === "ERROR" || level === "FATAL")
        return "error"
    return "textSecondary"
}

// How a list supplied whole differs from the one before it, for a list that grows at one end and
// loses lines at the other: {front, back} lines to remove, the lines to put at the front and at
// the back; null when the new list is not of that form and has to replace the old one.
function listChange(oldList, newList) {
    const n = oldList.length
    const m = newList.length
    if (n === 0)
        return {removeFront: 0, removeBack: 0, prepend: [], append: newList.slice()}
    if (m === 0)
        return {removeFront: n, removeBack: 0, prepend: [], append: []}
    // Lines appended at the back, the oldest dropped from the front.
    for (let d = 0; d < n; ++d) {
        if (oldList[d] !== newList[0])
            continue
        const kept = n - d
        if (kept > m)
            continue
        let same = true
        for (let i = 1; i < kept && same; ++i)
            same = oldList[d + i] === newList[i]
        if (same)
            return {removeFront: d, removeBack: 0, prepend: [], append: newList.slice(kept)}
    }
    // Lines put at the front, the oldest dropped from the back.
    for (let k = 1; k < m; ++k) {
        if (newList[k] !== oldList[0])
            continue
        const kept = m - k
        if (kept > n)
            continue
        let same = true
        for (let i = 1; i < kept && same; ++i)
            same = newList[k + i] === oldList[i]
        if (same)
            return {removeFront: 0, removeBack: n - kept, prepend: newList.slice(0, k), append: []}
    }
    return null
}

// The antenna lever arm in centimetres, the sign decided on the metre value.
function leverArmText(x, y, z) {
    const part = v => (v >= 0 ? "+" : "") + (v * 100).toFixed(1)
    return "(" + part(x) + ", " + part(y) + ", " + part(z) + ") cm"
}

// The operation a job card's cancel key stops: "remap", "autoprocess" or "export"; any other
// key, the empty one included, stops nothing.
function cancelTarget(key) {
    return key === "remap" || key === "autoprocess" || key === "export" ? key : ""
}

// The bottom tab the workspace opens on: a tab's key among the command-line words, else the
// timeline.
function startTab(args) {
    const keys = ["diagnostics", "jobs", "console"]
    for (let i = 0; i < keys.length; ++i) {
        if (hasWord(args, keys[i]))
            return keys[i]
    }
    return "timeline"
}
