.pragma library

// The rules by which the point-cloud view turns the renderer's and the session's numbers into the
// texts and shapes it draws, kept apart from the items so each reads (and is tested) on its own.
// Fixed decimals come from toFixed: rounding to the nearest, ties upward, no separators.

// A count of points in a few characters: millions with one decimal, thousands whole, else as is.
function formatCount(n) {
    if (n >= 1000000)
        return (n / 1000000).toFixed(1) + " M"
    if (n >= 1000)
        return (n / 1000).toFixed(0) + " k"
    return String(n)
}

// The level-of-detail cell size in whole centimetres (halves up).
function lodText(metres) {
    return Math.round(metres * 100) + " cm"
}

// The frame chain the scene is drawn in. Only a replayed file can be drawn in the odometry frame.
function frameChain(isReplay, fixedFrame) {
    if (isReplay && fixedFrame === 2)
        return "odom → base_link → lidar"
    if (fixedFrame === 1)
        return "lidar"
    return "map → base_link → lidar"
}

// What the operator has to do, or wait for, before points appear in an empty view.
function emptyGuidance(isReplay, replayLoaded, capturing, liveReady, usingLiveSource, usingGnssOnlySource) {
    if (isReplay && replayLoaded)
        return "Press Play — points will appear here as playback advances."
    if (isReplay)
        return "Load a session to see its points here."
    if (capturing)
        return "Capturing — points will appear here as they arrive."
    if (liveReady)
        return "Connected and sampling — points appear here as the sensor sees them."
    if (usingLiveSource)
        return "Waiting for the Avia link. Points appear here as soon as it is sampling."
    if (usingGnssOnlySource)
        return "GNSS only — this source records the receiver; it has no points to show."
    return "Select Start Capture to see the synthetic fixture's points."
}

// The colour legend's title: the mode's name and, when the ramp has one, its unit.
function legendTitle(colorMode, staticMode, unit) {
    const names = ["INTENSITY", "HEIGHT", "RANGE", "TIME", "FLAT",
                   staticMode ? "RGB" : "CAMERA COLOUR", "CLASS", "RETURN"]
    const name = colorMode >= 0 && colorMode < names.length ? names[colorMode] : "FLAT"
    return unit.length > 0 ? name + " (" + unit + ")" : name
}

// Decimals of the legend's values: one for a span under 10, else none.
function legendDigits(low, high) {
    return high - low < 10 ? 1 : 0
}

// The legend's middle value. Intensity is drawn through a square-root stretch, so the middle of
// the ramp sits a quarter of the way up its range.
function legendMid(colorMode, low, high) {
    return low + (high - low) * (colorMode === 0 ? 0.25 : 0.5)
}

// The length the scale bar stands for: the shortest of 1, 2 or 5 times a power of ten metres that
// covers at least 74 px at the given metres per pixel.
function scaleMetres(metresPerPixel) {
    const target = metresPerPixel * 74
    if (!(target > 0))
        return 1
    const decade = Math.pow(10, Math.floor(Math.log(target) / Math.log(10)))
    const n = target / decade
    if (n <= 1)
        return decade
    if (n <= 2)
        return decade * 2
    if (n <= 5)
        return decade * 5
    return decade * 10
}

// The scale bar's length in metres, or in centimetres below one metre.
function scaleLabel(metres) {
    if (metres >= 1)
        return metres.toFixed(0) + " m"
    return (metres * 100).toFixed(0) + " cm"
}

// The three map axes as the camera at (yaw, pitch) sees them, drawn from the centre of a
// width × height square, 15 px long: each with its end point and where its letter starts (beyond
// the tip, on the side the axis points to). The basis is the renderer's own.
function gizmoAxes(yaw, pitch, width, height) {
    const cp = Math.cos(pitch), sp = Math.sin(pitch)
    const cy = Math.cos(yaw), sy = Math.sin(yaw)
    const f = [-cp * cy, -cp * sy, -sp]
    let r = [f[1], -f[0], 0]
    const length = Math.hypot(r[0], r[1], r[2]) || 1
    r = [r[0] / length, r[1] / length, r[2] / length]
    const u = [r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]]
    const centreX = width / 2, centreY = height / 2
    const axes = [{letter: "x", colour: "#ef5f5f", unit: [1, 0, 0]},
                  {letter: "y", colour: "#45c49a", unit: [0, 1, 0]},
                  {letter: "z", colour: "#4da3ff", unit: [0, 0, 1]}]
    return axes.map(axis => {
        const sx = axis.unit[0] * r[0] + axis.unit[1] * r[1] + axis.unit[2] * r[2]
        const sv = axis.unit[0] * u[0] + axis.unit[1] * u[1] + axis.unit[2] * u[2]
        const endX = centreX + sx * 15
        const endY = centreY - sv * 15
        return {letter: axis.letter, colour: axis.colour, startX: centreX, startY: centreY,
                endX: endX, endY: endY, letterX: sx >= 0 ? endX + 2 : endX - 7,
                letterY: sv >= 0 ? endY - 1 : endY + 8}
    })
}

// The file an image of the view is written to: the path as given, with ".png" when its file
// name has no suffix (the image format follows the suffix).
function imagePath(path) {
    const name = path.substring(Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\")) + 1)
    if (name.endsWith("."))
        return path + "png"
    return name.lastIndexOf(".") > 0 ? path : path + ".png"
}
