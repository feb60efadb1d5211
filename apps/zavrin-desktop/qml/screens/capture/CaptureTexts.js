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

// The export family and the call it leads to, from the filter chosen in the list the dialog
// opened with. `geoCount` is how many georeferenced filters lead that list (0 when there were
// none). Returns "geoTrajectory", "geoMap", "trajectory" or "map".
function exportCall(filterIndex, geoCount, lowerPath) {
    if (filterIndex < geoCount)
        return lowerPath.endsWith(".csv") ? "geoTrajectory" : "geoMap"
    return lowerPath.endsWith(".tum") ? "trajectory" : "map"
}
