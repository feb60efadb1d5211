pragma ComponentBehavior: Bound
import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "ViewTexts.js" as ViewTexts

// The 3D viewport every screen with a point cloud embeds: the renderer item with mouse
// navigation, measuring and inspecting, the view modes, and the overlays that tell the operator
// what the picture is (banners, read-out chips, view buttons, colour legend, scale bar, axis
// gizmo). The renderer's display state is re-exported under the same names, so screens bind to
// the view and never reach the renderer; only the overlays here read it directly.
Item {
    id: root

    // The session bridge drawn when not in static mode (the capture or the replay bridge); the
    // overlays read its status. Handed down by the owner screen.
    property QtObject session: null
    property bool staticMode: false
    property StaticCloudBridge staticBridge: null

    // The bound session seen as the bridge it is (null when it is the other kind): each overlay
    // reads only the members its bridge has.
    readonly property CaptureSessionBridge captureBridge: root.session as CaptureSessionBridge
    readonly property ReplaySessionBridge replayBridge: root.session as ReplaySessionBridge
    readonly property bool isReplay: root.replayBridge !== null
    readonly property bool hasRecordedOdometry: root.isReplay && root.replayBridge.hasRecordedOdometry
    // A replayed file either carries camera frames or not; a live capture has a camera or not.
    readonly property bool rgbColorAvailable: root.isReplay
                                              ? root.replayBridge.hasCameraFrames
                                              : root.captureBridge !== null && root.captureBridge.cameraAttached

    property bool measuring: false
    property bool inspecting: false
    // The last left click that picked found nothing under the pointer; the measurement plate says
    // so until the next click or a change of tool.
    property bool pickMissed: false
    onMeasuringChanged: pickMissed = false
    onInspectingChanged: pickMissed = false
    property string sessionChip: ""
    property string viewMode: gpuView.followSensor ? "follow" : (gpuView.orthographic ? "top" : "orbit")
    property int framesThisSecond: 0
    property int fps: 0
    // The frame that shows a new reading of any frame-rate read-out is not counted
    // (FrameReadings); this is the number of reading changes already passed over.
    property int readingChangesSeen: 0
    onFpsChanged: FrameReadings.readingChanged()

    property alias pointSize: gpuView.pointSize
    property alias colorMode: gpuView.colorMode
    property alias orthographic: gpuView.orthographic
    property alias lodEnabled: gpuView.lodEnabled
    property alias pointBudget: gpuView.pointBudget
    property alias pointSizePx: gpuView.pointSizePx
    property alias fixedPixelMode: gpuView.fixedPixelMode
    property alias edlEnabled: gpuView.edlEnabled
    property alias edlStrength: gpuView.edlStrength
    readonly property alias measurementCount: gpuView.measurementCount
    readonly property alias measurementText: gpuView.measurementText
    readonly property alias inspectionText: gpuView.inspectionText
    readonly property alias hasInspection: gpuView.hasInspection
    readonly property alias inspectionPoint: gpuView.inspectionPoint
    readonly property alias colorRangeLow: gpuView.colorRangeLow
    readonly property alias colorRangeHigh: gpuView.colorRangeHigh
    readonly property alias colorRangeUnit: gpuView.colorRangeUnit
    readonly property alias colorRangeFixed: gpuView.colorRangeFixed
    readonly property alias colorRangeApplies: gpuView.colorRangeApplies
    property alias showGrid: gpuView.showGrid
    property alias showAxes: gpuView.showAxes
    property alias showTrajectory: gpuView.showTrajectory
    property alias highlightLiveScan: gpuView.highlightLiveScan
    property alias highlightIsSelection: gpuView.highlightIsSelection
    property alias decaySeconds: gpuView.decaySeconds
    property alias followSensor: gpuView.followSensor
    readonly property alias renderedPointCount: gpuView.renderedPointCount
    readonly property alias displayResolutionM: gpuView.displayResolutionM

    // The translucent plate every overlay sits on: the window background made 82 % opaque.
    readonly property color hudPlate: Qt.rgba(20 / 255, 22 / 255, 26 / 255, 0.82)

    function resetView() { gpuView.resetView() }
    function frameBounds(minimum: vector3d, maximum: vector3d) { gpuView.frameBounds(minimum, maximum) }
    function setClipBox(minimum: vector3d, maximum: vector3d, enabled: bool) {
        gpuView.setClipBox(minimum, maximum, enabled)
    }
    function clearMeasurement() { gpuView.clearMeasurement() }
    function clearInspection() { gpuView.clearInspection() }
    function fixColorRange(low: real, high: real): bool { return gpuView.fixColorRange(low, high) }
    function useAutomaticColorRange() { gpuView.useAutomaticColorRange() }
    function formatCount(n: real): string { return ViewTexts.formatCount(n) }

    // Writes what the renderer draws (none of the overlays) to `path` once the frame is rendered,
    // then calls done(ok, reason, target) with the file it wrote or meant to write. Every call is
    // answered, also when no grab can start; a file name without a suffix is written as PNG.
    function saveImage(path: string, done) {
        const target = path.length > 0 ? ViewTexts.imagePath(path) : ""
        const answer = (ok, reason) => {
            if (typeof done === "function")
                done(ok, reason, target)
        }
        if (path.length === 0) {
            answer(false, "No file name was given for the image.")
            return
        }
        // A view of no size or off screen has no picture: asked for one anyway, Qt only warns.
        const onScreen = gpuView.width > 0 && gpuView.height > 0 && gpuView.Window.window !== null
        const started = onScreen && gpuView.grabToImage(result => {
            if (result.saveToFile(target))
                answer(true, "")
            else
                answer(false, "The image could not be written to " + target + ".")
        })
        if (!started)
            answer(false, "The view is not on screen, so there is no picture to save.")
    }

    function setViewMode(mode: string) {
        if (mode === "follow") {
            gpuView.orthographic = false
            gpuView.followSensor = true
        } else if (mode === "orbit") {
            gpuView.followSensor = false
            gpuView.orthographic = false
        } else if (mode === "top") {
            gpuView.followSensor = false
            gpuView.viewTop()
        }
    }

    // Colourless points say nothing: when the camera colours go away, intensity takes over.
    onRgbColorAvailableChanged: {
        if (!root.rgbColorAvailable && gpuView.colorMode === 5)
            gpuView.colorMode = 0
    }

    PointCloudGpuView {
        id: gpuView
        objectName: "gpuView"
        anchors.fill: parent
        sessionBridge: root.staticMode ? root.staticBridge : root.session
    }

    MouseArea {
        id: dragArea
        objectName: "dragArea"

        property real lastX: 0
        property real lastY: 0
        property int activeButton: 0

        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        hoverEnabled: false
        cursorShape: {
            if (root.measuring || root.inspecting)
                return Qt.CrossCursor
            return dragArea.pressed ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        }

        onPressed: mouse => {
            dragArea.lastX = mouse.x
            dragArea.lastY = mouse.y
            dragArea.activeButton = mouse.button
            if (mouse.button !== Qt.LeftButton)
                return
            if (root.measuring)
                root.pickMissed = !gpuView.measureAt(mouse.x, mouse.y)
            else if (root.inspecting)
                root.pickMissed = !gpuView.inspectAt(mouse.x, mouse.y)
        }
        onPositionChanged: mouse => {
            if ((mouse.buttons & (Qt.LeftButton | Qt.RightButton)) === 0)
                return
            // A left click while picking chooses a point; it does not start an orbit.
            if ((root.measuring || root.inspecting) && dragArea.activeButton === Qt.LeftButton)
                return
            if (dragArea.activeButton === Qt.RightButton)
                gpuView.pan(mouse.x - dragArea.lastX, mouse.y - dragArea.lastY)
            else
                gpuView.orbit(mouse.x - dragArea.lastX, mouse.y - dragArea.lastY)
            dragArea.lastX = mouse.x
            dragArea.lastY = mouse.y
        }
        // A notch of the wheel (120 eighths of a degree) passes 6.
        onWheel: wheel => gpuView.zoom(wheel.angleDelta.y * 0.05)
        onDoubleClicked: gpuView.resetView()
    }

    // The tracking banner: raw sweeps in the sensor's frame must not be taken for a map.
    Rectangle {
        id: trackingBanner
        objectName: "trackingBanner"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        width: bannerText.implicitWidth + 22
        height: 24
        radius: 3
        color: "#2A1B10"
        border.width: 1
        border.color: Theme.warn
        visible: {
            if (root.staticMode)
                return false
            const tracking = root.isReplay ? root.replayBridge.tracking
                                           : root.captureBridge !== null && root.captureBridge.tracking
            if (tracking || !(gpuView.renderedPointCount > 0))
                return false
            if (root.isReplay)
                return root.replayBridge.loaded
            return root.captureBridge !== null && (root.captureBridge.isCapturing || root.captureBridge.liveReady)
        }

        MonoValue {
            id: bannerText
            objectName: "bannerText"
            anchors.centerIn: parent
            text: "NOT TRACKING — showing the raw sensor sweep, not a map"
            color: Theme.warn
            font.weight: 400
        }
    }

    // What the operator has to do, or wait for, before points appear.
    Column {
        id: emptyNotice
        objectName: "emptyNotice"
        anchors.centerIn: parent
        spacing: 6
        visible: !root.staticMode && gpuView.renderedPointCount === 0

        MonoValue {
            objectName: "emptyHeading"
            anchors.horizontalCenter: parent.horizontalCenter
            text: "NO POINTS YET"
            color: Theme.warn
            font.pixelSize: 16
            font.weight: 600
        }
        BodyText {
            objectName: "emptyGuidance"
            anchors.horizontalCenter: parent.horizontalCenter
            text: ViewTexts.emptyGuidance(root.isReplay, root.isReplay && root.replayBridge.loaded,
                                          root.captureBridge !== null && root.captureBridge.isCapturing,
                                          root.captureBridge !== null && root.captureBridge.liveReady,
                                          root.captureBridge !== null && root.captureBridge.usingLiveSource,
                                          root.captureBridge !== null && root.captureBridge.usingGnssOnlySource)
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeXl
            wrapMode: Text.NoWrap
        }
    }

    // The measuring tool's read-out, directly above the tracking banner.
    Rectangle {
        id: measurePlate
        objectName: "measurePlate"
        readonly property bool complete: gpuView.measurementCount === 2
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 34
        width: measureText.implicitWidth + 20
        height: measureText.implicitHeight + 12
        radius: 3
        color: "#0E1013"
        opacity: 0.94
        border.width: 1
        border.color: measurePlate.complete ? Theme.ok : Theme.border
        visible: gpuView.measurementCount > 0 || root.measuring

        MonoValue {
            id: measureText
            objectName: "measureText"
            anchors.centerIn: parent
            text: root.pickMissed ? "No point under the pointer: click on a drawn point"
                                  : (gpuView.measurementCount > 0 ? gpuView.measurementText
                                                                  : "Click a mapped surface to measure from")
            color: root.pickMissed ? Theme.warn : (measurePlate.complete ? Theme.ok : Theme.textMuted)
            font.pixelSize: Theme.fontSizeL
        }
    }

    // The frame counter: every frame the window presents, counted on the GUI thread.
    Connections {
        target: root.Window.window
        function onFrameSwapped() {
            if (root.readingChangesSeen !== FrameReadings.changes)
                root.readingChangesSeen = FrameReadings.changes
            else
                root.framesThisSecond += 1
        }
    }
    Timer {
        objectName: "fpsTick"
        interval: 1000
        repeat: true
        running: root.visible
        // Frames swapped while the view was hidden are not counted in the first reading.
        onRunningChanged: {
            if (running)
                root.framesThisSecond = 0
        }
        onTriggered: {
            root.fps = root.framesThisSecond
            root.framesThisSecond = 0
        }
    }

    // Top left: the read-out chips and the frame chain.
    Column {
        objectName: "readoutColumn"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.leftMargin: 10
        anchors.topMargin: 8
        spacing: 5

        // In a narrow view the chips wrap before they reach the view buttons.
        Flow {
            objectName: "chipRow"
            width: Math.max(0, root.width - 10 - topRightColumn.width - 10 - 10)
            spacing: 5

            HudChip {
                objectName: "sessionChip"
                key: root.sessionChip
                keyColor: Theme.textSecondary
                visible: root.sessionChip.length > 0
            }
            HudChip {
                objectName: "fpsChip"
                key: "fps"
                value: String(root.fps)
            }
            HudChip {
                objectName: "pointsChip"
                key: "pts"
                value: root.formatCount(gpuView.renderedPointCount) + " drawn"
            }
            HudChip {
                objectName: "returnModeChip"
                key: "mode"
                visible: !root.staticMode && root.captureBridge !== null
                value: visible ? root.captureBridge.deviceReturnModeLabel : ""
            }
            HudChip {
                objectName: "lodChip"
                key: "lod"
                value: ViewTexts.lodText(gpuView.displayResolutionM)
                // A level of detail of nothing drawn tells nothing.
                visible: gpuView.displayResolutionM > 0 && gpuView.renderedPointCount > 0
            }
        }
        HudChip {
            objectName: "frameChip"
            key: "frame"
            keyColor: Theme.textDim
            visible: !root.staticMode
            value: {
                const frame = root.isReplay ? root.replayBridge.fixedFrame
                                            : (root.captureBridge !== null ? root.captureBridge.fixedFrame : 0)
                return ViewTexts.frameChain(root.isReplay, frame)
            }
        }
    }

    // Top right: the view buttons, and under them the legend of a numeric colour mode.
    Column {
        id: topRightColumn
        objectName: "topRightColumn"
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.rightMargin: 10
        anchors.topMargin: 8
        spacing: 6

        Row {
            objectName: "viewButtons"
            anchors.right: parent.right
            spacing: 4

            Repeater {
                model: root.staticMode
                       ? [["orbit", "Orbit"], ["top", "Top"], ["reset", "Reset"]]
                       : [["follow", "Follow"], ["orbit", "Orbit"], ["top", "Top"], ["reset", "Reset"]]

                Rectangle {
                    id: viewButton
                    required property var modelData
                    readonly property string key: viewButton.modelData[0]
                    readonly property bool active: root.viewMode === viewButton.key
                    objectName: "viewButton_" + viewButton.key
                    width: viewLabel.implicitWidth + 16
                    height: 20
                    color: viewButton.active ? Theme.bgSelected
                                             : (viewArea.containsMouse ? Theme.bgHover : root.hudPlate)
                    border.width: 1
                    border.color: viewButton.active ? Theme.accent : Theme.border

                    BodyText {
                        id: viewLabel
                        objectName: "viewLabel"
                        anchors.centerIn: parent
                        text: viewButton.modelData[1]
                        color: viewButton.active ? Theme.accentBtnFg : Theme.textSecondary
                    }
                    MouseArea {
                        id: viewArea
                        objectName: "viewArea"
                        anchors.fill: parent
                        acceptedButtons: Qt.LeftButton
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (viewButton.key === "reset")
                                gpuView.resetView()
                            else
                                root.setViewMode(viewButton.key)
                        }
                    }
                }
            }
        }

        Rectangle {
            id: legend
            objectName: "legend"
            anchors.right: parent.right
            width: 148
            height: legendColumn.implicitHeight + 12
            color: Qt.rgba(20 / 255, 22 / 255, 26 / 255, 0.86)
            border.width: 1
            border.color: Theme.border
            // Class, return, flat and colour shading have no numeric range: no stale numbers.
            visible: gpuView.renderedPointCount > 0 && gpuView.colorRangeApplies

            Column {
                id: legendColumn
                objectName: "legendColumn"
                x: 8
                y: 6
                width: legend.width - 16
                spacing: 4

                BodyText {
                    objectName: "legendTitle"
                    text: ViewTexts.legendTitle(gpuView.colorMode, root.staticMode, gpuView.colorRangeUnit)
                    color: Theme.textDim
                    font.pixelSize: Theme.fontSizeS
                    font.letterSpacing: 0.8
                }
                // The renderer's own point-colour ramp, low end at the left.
                Rectangle {
                    objectName: "legendRamp"
                    width: legendColumn.width
                    height: 7
                    visible: gpuView.colorRangeUnit.length > 0
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0.0; color: "#1a2b4a" }
                        GradientStop { position: 0.2; color: "#2d6ea8" }
                        GradientStop { position: 0.4; color: "#3fb0a0" }
                        GradientStop { position: 0.6; color: "#c8d24a" }
                        GradientStop { position: 0.8; color: "#f0a02b" }
                        GradientStop { position: 1.0; color: "#ef5f5f" }
                    }
                }
                Item {
                    id: legendValues
                    objectName: "legendValues"
                    readonly property int digits: ViewTexts.legendDigits(gpuView.colorRangeLow, gpuView.colorRangeHigh)
                    // Heights are drawn in a shifted render frame to keep them precise; adding
                    // the shift back makes the legend read the file's real elevations.
                    readonly property real shift: root.staticMode && gpuView.colorMode === 1 && root.staticBridge !== null
                                                  ? root.staticBridge.renderOriginZ : 0
                    readonly property real mid: ViewTexts.legendMid(gpuView.colorMode, gpuView.colorRangeLow,
                                                                    gpuView.colorRangeHigh)
                    width: legendColumn.width
                    height: 12
                    visible: gpuView.colorRangeUnit.length > 0

                    MonoValue {
                        objectName: "legendLow"
                        anchors.left: parent.left
                        text: (gpuView.colorRangeLow + legendValues.shift).toFixed(legendValues.digits)
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeS
                    }
                    MonoValue {
                        objectName: "legendMid"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: (legendValues.mid + legendValues.shift).toFixed(legendValues.digits)
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeS
                    }
                    MonoValue {
                        objectName: "legendHigh"
                        anchors.right: parent.right
                        text: (gpuView.colorRangeHigh + legendValues.shift).toFixed(legendValues.digits)
                        color: Theme.textMuted
                        font.pixelSize: Theme.fontSizeS
                    }
                }
            }
        }
    }

    // Bottom right: a bar of a round length, true at the distance of the orbit target.
    Row {
        id: scaleBar
        objectName: "scaleBar"
        readonly property real metres: ViewTexts.scaleMetres(gpuView.metresPerPixel)
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 12
        anchors.bottomMargin: 10
        spacing: 7
        visible: gpuView.renderedPointCount > 0 && gpuView.metresPerPixel > 0

        Item {
            objectName: "scaleBarBar"
            anchors.verticalCenter: parent.verticalCenter
            width: gpuView.metresPerPixel > 0 ? scaleBar.metres / gpuView.metresPerPixel : 0
            height: 7

            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: Theme.textMuted
            }
            Rectangle {
                anchors.left: parent.left
                width: 1
                height: 7
                color: Theme.textMuted
            }
            Rectangle {
                anchors.right: parent.right
                width: 1
                height: 7
                color: Theme.textMuted
            }
        }
        MonoValue {
            objectName: "scaleBarLabel"
            anchors.verticalCenter: parent.verticalCenter
            text: ViewTexts.scaleLabel(scaleBar.metres)
            color: Theme.textMuted
        }
    }

    // Bottom left: the map axes as the camera sees them. Repainted only when the camera turns.
    Canvas {
        id: gizmo
        objectName: "gizmo"
        readonly property real yaw: gpuView.yaw
        readonly property real pitch: gpuView.pitch
        readonly property var axes: ViewTexts.gizmoAxes(gizmo.yaw, gizmo.pitch, gizmo.width, gizmo.height)
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.leftMargin: 10
        anchors.bottomMargin: 10
        width: 48
        height: 48

        onYawChanged: gizmo.requestPaint()
        onPitchChanged: gizmo.requestPaint()
        onPaint: {
            const context = gizmo.getContext("2d")
            context.reset()
            context.fillStyle = root.hudPlate
            context.fillRect(0, 0, gizmo.width, gizmo.height)
            context.strokeStyle = Theme.border
            context.lineWidth = 1
            context.strokeRect(0.5, 0.5, gizmo.width - 1, gizmo.height - 1)
            context.font = "9px 'IBM Plex Mono'"
            for (const axis of gizmo.axes) {
                context.strokeStyle = axis.colour
                context.fillStyle = axis.colour
                context.lineWidth = 1.4
                context.beginPath()
                context.moveTo(axis.startX, axis.startY)
                context.lineTo(axis.endX, axis.endY)
                context.stroke()
                context.fillText(axis.letter, axis.letterX, axis.letterY)
            }
        }
    }
}
