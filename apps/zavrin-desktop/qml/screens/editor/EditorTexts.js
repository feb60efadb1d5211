.pragma library

// The editor's text rules: counts, percentages, the cloud status line and the typed numbers of
// the tool parameters. Pure functions, so that their case tables can test them one by one.

// A count with the locale's digit groups and no decimals; a fraction is rounded first.
function groupDigits(value, locale) {
    return Math.round(Number(value)).toLocaleString(locale, "f", 0)
}

// Quotient rounded to `decimals` places, a tie going up, from the exact double value.
function fixedHalfUp(quotient, decimals) {
    const scale = Math.pow(10, decimals)
    return (Math.floor(quotient * scale + 0.5) / scale).toFixed(decimals)
}

// What a count reads while the cloud it describes is still being counted: never a 0 that would
// read as every point deleted.
function countingText() {
    return "counting\u2026"
}

// A short count for titles: plain digits below ten thousand, then k, M and G.
function compactCount(value) {
    const n = Number(value)
    if (n >= 1e9)
        return fixedHalfUp(n / 1e9, 2) + " G"
    if (n >= 1e6)
        return fixedHalfUp(n / 1e6, 2) + " M"
    if (n >= 1e4)
        return fixedHalfUp(n / 1e3, 1) + " k"
    return String(Math.round(n))
}

// A fraction 0..1 as a whole percentage, half up.
function percent(fraction) {
    return String(Math.floor(Number(fraction) * 100 + 0.5))
}

// The path without its folders ("/" or "\" as separator); a bare name stays whole.
function fileName(path) {
    const text = String(path)
    return text.substring(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1)
}

// The CLOUD card's status line: what the open is doing, what failed, or which file is shown.
function cloudStatus(loading, stage, sceneLoading, loadError, filePath) {
    if (loading)
        return stage.length > 0 ? stage : "Reading point file…"
    if (sceneLoading)
        return "Preparing viewport…"
    if (loadError.length > 0)
        return loadError
    if (filePath.length > 0)
        return fileName(filePath)
    return "No cloud open"
}

// The default shading of a newly opened file as a viewport colour mode.
function shadeMode(defaultShade) {
    if (defaultShade === "rgb")
        return 5
    if (defaultShade === "intensity")
        return 0
    return 1
}

// A typed tool parameter as a number: the whole text must be one decimal number (blanks around it
// allowed, exponents too: "1e6" is a million); anything else, and a value that is not finite, is
// NaN, so that the field can refuse it instead of running the tool with part of what was typed.
function parseNumber(text) {
    const trimmed = String(text).trim()
    if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(trimmed))
        return NaN
    const value = Number(trimmed)
    return isFinite(value) ? value : NaN
}

// Why a height band from `from` to `to` metres cuts nothing, or "" when it is a band: a band
// whose top is not above its bottom holds no point, and cutting it would empty the view silently.
function bandRefusal(from, to) {
    if (from < to)
        return ""
    return "No band was cut: its top (" + String(to) + " m) must be above its bottom (" + String(from) + " m)."
}

// As parseNumber, for a count: a whole number within the int range, else NaN ("2.5" is refused,
// "1e3" is a thousand).
function parseCount(text) {
    const value = parseNumber(text)
    if (isNaN(value) || value !== Math.floor(value) || Math.abs(value) > 2147483647)
        return NaN
    return value
}

// A value with exactly `decimals` digits after a full stop, no grouping, whatever the locale; a
// missing or non-numeric value counts as 0.
function fixed(value, decimals) {
    const n = Number(value)
    return (isFinite(n) ? n : 0).toFixed(decimals)
}

// The forest table's cells of one tree record, left to right.
function treeCells(tree) {
    const dbh = tree.noStem === true || !(Number(tree.dbhCm) > 0) ? "—" : fixed(tree.dbhCm, 1)
    const position = key => tree[key] === undefined || tree[key] === null ? "—" : fixed(tree[key], 7)
    const flags = (tree.noStem === true ? "no trunk " : "") + (tree.edge === true ? "edge " : "")
                  + (tree.small === true ? "small" : "")
    return [String(tree.id), dbh, fixed(tree.heightM, 1), fixed(tree.crownBaseM, 1),
            fixed(tree.crownDiameterM, 1), fixed(tree.volumeM3, 3), position("lat"), position("lon"), flags]
}

// Bytes as whole mebibytes, halves up.
function mebibytes(bytes) {
    return String(Math.floor(Number(bytes) / 1048576 + 0.5)) + " MiB"
}

// One line of a clustering result.
function clusterLine(cluster) {
    const e = cluster.extent
    return "#" + cluster.index + " class " + cluster["class"] + ": " + cluster.points + " pts, extent "
           + fixed(e.x, 1) + "×" + fixed(e.y, 1) + "×" + fixed(e.z, 1) + " m"
}

// The outlier run's line: its sentence when it failed, else what it found.
function outlierLine(result) {
    if (result.ok !== true)
        return result.message === undefined ? "" : String(result.message)
    return result.count + " outliers of " + result.checked + " points"
}

// A stitched scan's line: its correction, or why it was not aligned; empty for a scan that was
// not refined (nothing was tried, so there is nothing to say).
function stitchLine(row) {
    if (row.ok === true)
        return "✓ " + fixed(row.translationM, 3) + " m / " + fixed(row.rotationDeg, 2) + "° corrected, residual "
               + fixed(row.residualM, 3) + " m over " + row.correspondences + " pts"
    if (row.refined === true)
        return "✗ " + fileName(row.path) + ": " + row.failureReason
    return ""
}
