.pragma library

// The calibration screen's words and the rules that turn the bridge's values into them, kept
// apart from the items so that they can be checked case by case.

var flowTitles = ["Camera extrinsic", "GNSS antenna lever arm", "Camera time offset",
                  "Photometric response", "Sequoia mount"]

var flowDescriptions = [
    "Where the camera sits relative to the LiDAR is a property of the rig you bolted together, not of "
    + "this build. It is solved here, per rig, and written to a file you can copy between machines.",
    "Where the GNSS antenna sits relative to the LiDAR, off a tape measure.",
    "How far the camera's timestamps are from the LiDAR's, measured from a recording in which the rig moves.",
    "How the camera turns light into pixel values, and how its image darkens toward the corners.",
    "Where the Parrot Sequoia sits on the rig, so its stills can be projected onto the scan."
]

// The rail's five records from the bridge's values, in flow order.
function flowRecords(s) {
    const leverArmSet = s.gnssLeverArmX !== 0 || s.gnssLeverArmY !== 0 || s.gnssLeverArmZ !== 0
    // A waiting result that cannot be accepted was refused: the rail says so, as it does for
    // the extrinsic, rather than inviting a review of a measurement that is not there.
    const measuredSub = (pending, acceptable, measured) => {
        if (pending)
            return acceptable ? "measured: review and accept" : "refused: see why"
        return measured ? "measured" : "not measured"
    }
    let extrinsicSub = s.cameraCalibrated ? "validated" : "not calibrated"
    if (s.calibrationPending)
        extrinsicSub = s.calibrationSolveOk ? "solved: review and accept" : "refused: see why"
    return [
        { name: flowTitles[0], done: s.cameraCalibrated, pending: s.calibrationPending, sub: extrinsicSub },
        { name: flowTitles[1], done: leverArmSet, pending: false, sub: s.gnssLeverArmText },
        { name: flowTitles[2], done: s.cameraTimeOffsetMeasured, pending: s.timeOffsetPending,
          sub: measuredSub(s.timeOffsetPending, s.timeOffsetAcceptable, s.cameraTimeOffsetMeasured) },
        { name: flowTitles[3], done: s.photometricMeasured, pending: s.photometricPending,
          sub: measuredSub(s.photometricPending, s.photometricAcceptable, s.photometricMeasured) },
        { name: flowTitles[4], done: s.sequoiaMounted, pending: false,
          sub: s.sequoiaMounted ? "faces " + s.sequoiaMountFacing + ", measured" : "not described" }
    ]
}

// What the rail's badge shows: the check mark only for a flow in effect with nothing waiting.
function badgeText(record, index) {
    return record.done && !record.pending ? "\u2713" : String(index + 1)
}

// A flow's file name: what follows its last "/" or "\", whichever stands further right.
function fileName(path) {
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"))
    return cut < 0 ? path : path.substring(cut + 1)
}

// The recordings box's line for the chosen recordings.
function recordingsText(paths) {
    if (paths.length === 0)
        return "No recording yet \u2014 record a still capture, or choose several still captures of different scenes."
    if (paths.length === 1)
        return paths[0]
    const names = []
    for (let i = 0; i < paths.length; ++i)
        names.push(fileName(paths[i]))
    return paths.length + " recordings: " + names.join(", ")
}

// The two readiness rows (LiDAR, camera) from the bridge's values.
function sensorRecords(s) {
    let lidarBad = "The SYNTHETIC FIXTURE is selected, not your Avia. A calibration solved against simulated "
                   + "points is meaningless. Choose Livox Avia (live) on the Capture screen and press Connect."
    if (s.usingLiveSource)
        lidarBad = "Avia selected but not ready \u2014 " + s.livePhaseLabel + ". Press Connect on the Capture screen."
    let cameraBad = "Attached but switched off. Click the Camera row on the Capture screen and turn Record camera ON."
    if (!s.cameraAttached)
        cameraBad = "No camera attached. Plug the D455 into a USB-A port and press Rescan on the Capture screen."
    else if (s.cameraEnabled)
        cameraBad = "Attached but not streaming yet."
    return [
        { name: "LiDAR", ok: s.usingLiveSource && s.liveReady, good: "Livox Avia connected and ready.",
          bad: lidarBad },
        { name: "Camera", ok: s.cameraStreaming, good: "D455 streaming.", bad: cameraBad }
    ]
}

var guidance = [
    "Rest the rig on a table or tripod. Record about 15 seconds without touching it \u2014 the solve measures "
    + "how still it was and refuses a capture that moved.",
    "Point it at objects at SEVERAL different distances in front of a wall: a chair a metre away, a box at "
    + "two, a door frame at three.",
    "Boxes, door frames and furniture \u2014 things with straight rims. Not a blank wall, and not people."
]

// A gate's state: "none" (not measured, whatever its pass flag), "pass" or "fail".
function gateState(gate) {
    if (!gate.measured)
        return "none"
    return gate.pass ? "pass" : "fail"
}

function gateMark(gate) {
    return { none: "\u2013", pass: "\u2713", fail: "\u2717" }[gateState(gate)]
}

function gateWord(gate) {
    return { none: "NOT MEASURED", pass: "PASS", fail: "FAIL" }[gateState(gate)]
}

// The table's value cell: the figure, then one blank and the unit when there is one to show.
function gateValueText(gate) {
    return gate.measured && gate.unit.length > 0 ? gate.value + " " + gate.unit : gate.value
}

function headlineGates(gates) {
    const cards = []
    for (let i = 0; i < gates.length; ++i) {
        if (gates[i].headline)
            cards.push(gates[i])
    }
    return cards
}

// Metres per shown length unit: inches for "in", centimetres for anything else.
function metresPerUnit(unit) {
    return unit === "in" ? 0.0254 : 0.01
}

// The number fields' decimals: two in inches, one in centimetres.
function decimalsFor(unit) {
    return unit === "in" ? 2 : 1
}

// A number as the fields show it, with a point whatever the locale.
function formatNumber(value, decimals) {
    return Number(value).toFixed(decimals)
}

// The number the operator typed; NaN for text that is not a plain decimal number with a point
// (digits, at most one point, an optional leading sign), so that a comma or a group separator
// never passes for a different number.
function parseNumber(text) {
    if (!/^[+-]?(\d+\.?\d*|\.\d+)$/.test(text))
        return NaN
    return Number(text)
}
