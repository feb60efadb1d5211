.pragma library

// The replay screen's texts and small calculations, kept apart from the layout so that they can
// be checked case by case.

function twoDigits(n) {
    return n < 10 ? "0" + n : String(n)
}

// Seconds as mm:ss, with hours in front from one hour on; halves round up and hours never wrap
// into days.
function clock(seconds) {
    const s = Math.max(0, Math.round(seconds))
    const h = Math.floor(s / 3600)
    const m = Math.floor((s % 3600) / 60)
    const r = s % 60
    return (h > 0 ? twoDigits(h) + ":" : "") + twoDigits(m) + ":" + twoDigits(r)
}

// A number in its shortest decimal form that reads back as the same number: 1, 0.25, 10.
function shortNumber(value) {
    return String(Number(value))
}

function sessionChip(speed, playing) {
    return "replay · " + shortNumber(speed) + "× · " + (playing ? "playing" : "paused")
}

// What the viewport says while no session is loaded: what runs, else why the last import or
// load came to nothing (an import's failure is newer than any load error it left standing),
// else how to open one.
function emptyStateText(loading, progressText, importing, importStatus, importFailure, loadError) {
    if (loading)
        return progressText
    if (importing)
        return importStatus
    if (importFailure.length > 0)
        return importFailure
    if (loadError.length > 0)
        return loadError
    return "No session open. Open a scan from the project (Home lists them), or import a ROS 2 bag."
}

// The PROCESSING status line: a remap's own sentence wins while it runs or left mapping to
// recover, then the last processing, then the forest analysis.
function processingLine(remapActive, recoveryRequired, remapStatus, processStatus, forestStatus) {
    if (remapActive || recoveryRequired)
        return remapStatus
    if (processStatus.length > 0)
        return processStatus
    return forestStatus
}

// Only a processing that wrote every file reads as good news.
function processingLineIsGood(remapActive, recoveryRequired, processStatus) {
    return !remapActive && !recoveryRequired && processStatus.startsWith("Processed:")
}

// Which export the accepted dialog asks for: the filter chooses between the georeferenced and the
// local branch, the typed extension (in any case) picks the call within it.
function exportCall(georeferenced, filterIndex, geoFilterCount, path) {
    const lower = path.toLowerCase()
    const georef = georeferenced && filterIndex >= 0 && filterIndex < geoFilterCount
    if (georef)
        return lower.endsWith(".csv") ? "georeferencedTrajectory" : "georeferencedMap"
    if (lower.endsWith(".tum"))
        return "trajectory"
    if (lower.endsWith(".ubx"))
        return "gnssRaw"
    if (lower.endsWith(".obs"))
        return "gnssRinex"
    return "map"
}

// A file made from a session read in part says so, with what the session lacked.
function exportStatus(result, lastExportError, inPart) {
    if (result.length > 0)
        return inPart.length > 0 ? "Exported in part to " + result + " -- " + inPart : "Exported to " + result
    return lastExportError.length > 0 ? lastExportError : "Export failed"
}

function mappingState(failed, loaded, tracking, degenerate) {
    if (failed)
        return "FAILED"
    if (!loaded)
        return "—"
    if (tracking && degenerate)
        return "DEGRADED"
    return tracking ? "TRACKING" : "NOT TRACKING"
}

// "error", "ok" or "warn": the Theme role of the MAPPING state word.
function mappingStateRole(failed, tracking, degenerate) {
    if (failed)
        return "error"
    return tracking && !degenerate ? "ok" : "warn"
}

function decayDisplay(seconds) {
    return seconds > 0 ? shortNumber(seconds) + " s" : "off (accumulate)"
}

// The packet a press at x on a track of the given width asks for: the share of the width,
// clamped, over the packet indexes, halves rounding up.
function seekIndex(x, trackWidth, packetCount) {
    const share = trackWidth > 0 ? Math.min(1, Math.max(0, x / trackWidth)) : 0
    return Math.floor(share * (packetCount - 1) + 0.5)
}

// The 1 px playhead stays inside the clipping track: the last packet draws on its last pixel.
function playheadX(trackWidth, currentIndex, packetCount) {
    return packetCount > 1 ? Math.max(0, trackWidth - 1) * currentIndex / (packetCount - 1) : 0
}

// The scale's nine labels read eighths of the recording, each rounded to the whole second that
// `clock` shows; a label stands over the time it reads, so the playhead meets it there.
function tickSeconds(index, durationSeconds) {
    return Math.max(0, Math.round(durationSeconds * index / 8))
}

// A short recording rounds neighbouring eighths to the same second: the repeat is left out.
function tickShown(index, durationSeconds) {
    return index === 0 || tickSeconds(index, durationSeconds) !== tickSeconds(index - 1, durationSeconds)
}

// The label's left edge: centred on its time, the first and last kept inside the track.
function tickX(index, durationSeconds, trackWidth, labelWidth) {
    const seconds = Math.min(tickSeconds(index, durationSeconds), durationSeconds)
    const at = durationSeconds > 0 ? trackWidth * seconds / durationSeconds : 0
    return Math.max(0, Math.min(at - labelWidth / 2, trackWidth - labelWidth))
}

// A gap's notch is centred where the playhead's middle stands at its share of the packets, and
// kept inside the track, so that one at either end shows whole.
function gapX(trackWidth, position, gapWidth) {
    const centre = Math.max(0, trackWidth - 1) * position + 0.5
    return Math.max(0, Math.min(centre - gapWidth / 2, trackWidth - gapWidth))
}

// "■ 1 gap · 0.9 s" (the seconds of the gaps between packets read; one that reaches an end has no
// length to add); empty without gaps. Short, so that the row still fits beside the transport on a
// small window with the browsing notice showing.
function gapCountText(gaps) {
    if (gaps.length === 0)
        return ""
    let seconds = 0
    for (let i = 0; i < gaps.length; ++i) {
        if (gaps[i].seconds > 0)
            seconds += gaps[i].seconds
    }
    return "■ " + gaps.length + (gaps.length === 1 ? " gap" : " gaps")
           + (seconds > 0 ? " · " + seconds.toFixed(1) + " s" : "")
}

// The gaps list whole, as a text: it is short, and a new load may give the same count elsewhere.
function gapsKey(gaps) {
    let key = String(gaps.length)
    for (let i = 0; i < gaps.length; ++i)
        key += "|" + gaps[i].position + ":" + gaps[i].seconds
    return key
}

function loopCount(markers) {
    let loops = 0
    for (let i = 0; i < markers.length; ++i) {
        if (markers[i].kind === "loop")
            ++loops
    }
    return loops
}

// A cheap fingerprint of the marks list: the list only ever grows at its end or drops its oldest
// entries, so its length and its two ends tell a new list from the one already drawn.
function markersKey(markers) {
    if (markers.length === 0)
        return "0"
    const first = markers[0]
    const last = markers[markers.length - 1]
    return markers.length + "|" + first.position + first.kind + "|" + last.position + last.kind
}
