.pragma library

// Text rules of the device settings panels.

// The caster address the empty "Caster" field suggests (the bridge's browse refusal names the
// same one).
const exampleCaster = "rtk.example.net:2101"

// What a stored caster password looks like: the same eight marks whatever it is, so that neither
// its text nor its length can be read off the screen.
const storedSecretMask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"

// The "Serial port" options: auto-detect first, then each listed port keyed by its device name
// (the text before " — ") and labelled with the whole text.
function serialPortOptions(ports) {
    const options = ["|auto-detect u-blox|The first port whose driver reports a u-blox device."]
    for (let i = 0; i < ports.length; ++i) {
        const text = ports[i]
        const cut = text.indexOf(" \u2014 ")
        const device = cut >= 0 ? text.substring(0, cut) : text
        options.push(device + "|" + text + "|")
    }
    return options
}

// One listed stream: "mountpoint|identifier|format|flags".
function mountpointParts(entry) {
    const parts = entry.split("|")
    return {
        mountpoint: parts[0],
        identifier: parts.length > 1 ? parts[1] : "",
        format: parts.length > 2 ? parts[2] : "",
        flags: parts.length > 3 ? parts.slice(3).join("|") : ""
    }
}

function mountpointSecondLine(parts) {
    return parts.flags === "" ? parts.identifier : parts.identifier + "  \u00b7  " + parts.flags
}

// The Sequoia's still interval, always with one decimal.
function intervalText(seconds) {
    return seconds.toFixed(1) + " s"
}

// What the Sequoia's current recording has taken so far.
function sequoiaRecordingText(triggers, refused, phase, progress) {
    let text = triggers + " stills"
    if (refused > 0)
        text += ", " + refused + " refused (busy)"
    if (phase === "downloading")
        text += " \u00b7 saving " + Math.round(progress * 100) + "%"
    return text
}

// What the Sequoia's last recording left beside its scan: the count and the folder's own name.
function sequoiaSavedText(stills, folder) {
    const cut = Math.max(folder.lastIndexOf("/"), folder.lastIndexOf("\\"))
    return stills + " files \u00b7 " + folder.substring(cut + 1)
}
