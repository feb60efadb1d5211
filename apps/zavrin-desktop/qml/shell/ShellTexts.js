.pragma library

// The texts the window frame composes from the bridges' values, kept apart from the items so
// that each rule reads on its own.

// The screen the window opens on, from the arguments after the program's own path: "capture"
// without one, "replay" for a session file (the shell loads it), else the first as given.
function firstScreen(argumentCount, firstArgument) {
    if (argumentCount < 2)
        return "capture"
    if (firstArgument.toLowerCase().endsWith(".mcap"))
        return "replay"
    // The main job's unattended capture records through the capture screen.
    if (firstArgument === "autocapture")
        return "capture"
    return firstArgument
}

// Everything after the last "/" or "\"; a Windows path recorded in a session names its file
// the same way.
function fileNameOf(path) {
    const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"))
    return path.substring(cut + 1)
}

function profileLabel(profile) {
    return profile.charAt(0).toUpperCase() + profile.substring(1) + " profile"
}

function centerText(sessionPath, profile, projectOpen, projectName) {
    const head = projectOpen ? projectName + " — " + profileLabel(profile) : profileLabel(profile)
    const fileName = fileNameOf(sessionPath)
    return fileName.length > 0 ? head + "  ›  " + fileName : head
}

// The first argument that begins with "menu:", or the empty text.
function menuArgument(args) {
    for (let i = 0; i < args.length; ++i) {
        if (args[i].startsWith("menu:"))
            return args[i]
    }
    return ""
}

// The status bar's map segment of a replayed recording (the capture's is its bridge's), and the
// name of its colour role.
function mapText(failed, tracking, lagSeconds) {
    const word = failed ? "failed" : (tracking ? "tracking" : "not tracking")
    const lag = lagSeconds >= 0.3 ? " · " + lagSeconds.toFixed(1) + " s behind" : ""
    return "map " + word + lag
}

function mapRole(failed, tracking) {
    return failed ? "error" : (tracking ? "ok" : "dim")
}

// The status bar's GNSS segment on the capture screen: its text, and the name of its theme
// colour.
function captureGnssText(enabled, fixLabel, georeferenced) {
    if (!enabled)
        return "gnss off"
    return "gnss " + fixLabel + (georeferenced ? " · georeferenced" : " · no global blend")
}

function captureGnssState(enabled, georeferenced, degraded) {
    if (!enabled)
        return "textDim"
    if (georeferenced)
        return "ok"
    return degraded ? "warn" : "textDim"
}

// The same segment on the replay screen, from what the recording holds.
function replayGnssText(hasFixes, fixLabel, georeferenced) {
    if (!hasFixes)
        return "gnss none recorded"
    return "gnss " + fixLabel + (georeferenced ? " · georeferenced" : " · not georeferenced")
}

function replayGnssState(georeferenced) {
    return georeferenced ? "ok" : "textDim"
}
