.pragma library

// The words of the diagnostics screen that follow from values: the counter cards and the empty
// table's line.

// The counter cards, left to right: title, value text, value colour role and sub-line. Each
// card is made from its own figures only, so that a card is made again only when they change
// (the first changes with every packet recorded; the others seldom). The colour is the name of a
// Theme colour.
function counterCard(index, c) {
    switch (index) {
    case 0:
        return {k: c.hasRecording ? "PACKETS RECORDED" : "PACKETS (PREVIEW)", v: String(c.packetsRecorded),
                c: "textPrimary", sub: c.elapsedText}
    case 1:
        return {k: "PACKETS DROPPED", v: String(c.packetsDropped), c: c.packetsDropped > 0 ? "error" : "ok",
                sub: "loss " + c.lossPercent.toFixed(3) + "%"}
    case 2:
        return {k: "LIVE QUEUE DROPPED", v: String(c.liveQueueDroppedPackets),
                c: c.liveQueueDroppedPackets > 0 ? "warn" : "ok", sub: "before the recorder"}
    case 3:
        return {k: "PREVIEW DROPPED", v: String(c.mappingDroppedCount), c: c.mappingDroppedCount > 0 ? "warn" : "ok",
                sub: "viewport only \u2014 recording unaffected"}
    case 4:
        return {k: "SCANS REJECTED", v: String(c.mappingScansRejected), c: c.mappingScansRejected > 0 ? "warn" : "ok",
                sub: String(c.mappingScansOk) + " accepted"}
    default:
        return {k: "LOOPS CLOSED", v: String(c.loopsClosed), c: "accent", sub: String(c.keyframeCount) + " keyframes"}
    }
}

// The line of an empty table under the chosen filter.
function emptyText(severity) {
    return severity === "ALL" ? "No events yet." : "No " + severity + " events."
}

// A chip's count: the number of rows of its level, "0" when there are none.
function chipCount(counts, label) {
    const n = counts[label]
    return n ? String(n) : "0"
}

// The Theme colour role of a level word: every word but the three below reads as INFO.
function levelRole(level) {
    if (level === "ERROR")
        return "error"
    if (level === "WARN")
        return "warn"
    if (level === "DEBUG")
        return "textDim"
    return "accent"
}
