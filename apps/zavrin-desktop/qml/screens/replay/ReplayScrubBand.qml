pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Controls
import "ReplayTexts.js" as ReplayTexts

// The replay screen's bottom band: the whole recording as one track (time scale, mapped prefix,
// remap progress, marks, playhead; a press or drag seeks) and the transport below it (buttons,
// position, speeds, the browsing notice and the counts of the marks).
Rectangle {
    id: band

    required property ReplaySessionBridge replaySession

    // The marks drawn on the track. The bridge's list is read again on every notification; it is
    // taken over only when it differs, so the marks are not rebuilt on every playback tick.
    property var markers: []
    readonly property int loopMarks: ReplayTexts.loopCount(markers)
    readonly property int flagMarks: markers.length - loopMarks

    // The gaps in the session's data change only with a load: taken over the same way.
    property var gaps: []

    function takeMarkers() {
        const fresh = replaySession.timelineMarkers
        if (ReplayTexts.markersKey(fresh) !== ReplayTexts.markersKey(markers))
            markers = fresh
        const freshGaps = replaySession.readGaps
        // Copied out: a list read from the bridge reads the bridge again whenever it is looked at,
        // so the one kept would follow the next load without telling the bindings on it.
        if (ReplayTexts.gapsKey(freshGaps) !== ReplayTexts.gapsKey(gaps))
            gaps = Array.from(freshGaps, gap => ({position: gap.position, seconds: gap.seconds}))
    }

    function runTransport(entry: int) {
        if (entry === 0)
            replaySession.seek(0)
        else if (entry === 1)
            replaySession.stepBackward()
        else if (entry === 2) {
            if (replaySession.playing)
                replaySession.pause()
            else
                replaySession.play()
        } else
            replaySession.stepForward()
    }

    Component.onCompleted: takeMarkers()
    Connections {
        target: band.replaySession
        function onChanged() { band.takeMarkers() }
    }

    height: 92
    color: Theme.bgPanel

    Rectangle { width: parent.width; height: 1; color: Theme.border }

    Item {
        id: scrubArea
        objectName: "scrubArea"
        x: 12
        y: 8
        width: band.width - 24
        height: 50

        Item {
            objectName: "tickRow"
            width: parent.width
            height: 12
            Repeater {
                model: 9
                MonoValue {
                    id: tickLabel
                    required property int index
                    objectName: "tick" + tickLabel.index
                    x: ReplayTexts.tickX(tickLabel.index, band.replaySession.durationSeconds,
                                         scrubArea.width, implicitWidth)
                    visible: ReplayTexts.tickShown(tickLabel.index, band.replaySession.durationSeconds)
                    text: ReplayTexts.clock(ReplayTexts.tickSeconds(tickLabel.index,
                                                             band.replaySession.durationSeconds))
                    color: Theme.textOff
                    font.pixelSize: Theme.fontSizeS
                    elide: Text.ElideNone
                    wrapMode: Text.NoWrap
                }
            }
        }

        Rectangle {
            id: track
            objectName: "track"
            y: 16
            width: parent.width
            height: 34
            color: Theme.bgInput
            border.width: 1
            border.color: Theme.border
            clip: true

            Rectangle {
                objectName: "mappedPrefixBar"
                x: 1
                y: 1
                height: 32
                width: (track.width - 2) * band.replaySession.mappedPrefixProgress
                color: "#26557f"
            }
            Rectangle {
                objectName: "remapBar"
                x: 1
                y: 1
                height: 32
                width: (track.width - 2) * band.replaySession.remapProgress
                color: Theme.warn
                opacity: band.replaySession.remapActive ? 0.35 : 0
            }
            // Where the session lacks data: a notch the playhead crosses as it plays over the gap.
            Repeater {
                objectName: "gaps"
                model: band.gaps
                Rectangle {
                    id: gap
                    required property var modelData
                    required property int index
                    objectName: "gap" + gap.index
                    x: ReplayTexts.gapX(track.width, gap.modelData.position, width)
                    y: 0
                    width: 7
                    height: 34
                    color: Theme.warnBg
                    border.width: 1
                    border.color: Theme.warn
                }
            }
            Repeater {
                objectName: "marks"
                model: band.markers
                Rectangle {
                    id: mark
                    required property var modelData
                    x: track.width * mark.modelData.position - 1
                    y: 0
                    width: 2
                    height: 34
                    color: mark.modelData.kind === "loop" ? Theme.ok : Theme.warn
                    opacity: mark.modelData.kind === "rejected" ? 0.6 : 0.95
                }
            }
            Rectangle {
                objectName: "playhead"
                x: ReplayTexts.playheadX(track.width, band.replaySession.currentIndex,
                                         band.replaySession.packetCount)
                y: 0
                width: 1
                height: 34
                color: Theme.errorBright
            }
            MouseArea {
                id: seekArea
                objectName: "seekArea"
                anchors.fill: parent
                cursorShape: Qt.CrossCursor
                enabled: band.replaySession.loaded && band.replaySession.packetCount > 1
                         && !band.replaySession.remapActive
                function seekTo(x: real) {
                    band.replaySession.seek(ReplayTexts.seekIndex(x, track.width,
                                                                  band.replaySession.packetCount))
                }
                onPressed: mouse => seekTo(mouse.x)
                onPositionChanged: mouse => {
                    if (pressed)
                        seekTo(mouse.x)
                }
            }
        }
    }

    Rectangle {
        objectName: "transportBar"
        anchors.bottom: parent.bottom
        width: parent.width
        height: 30
        color: Theme.bgToolbar

        Rectangle { width: parent.width; height: 1; color: Theme.border }

        Row {
            objectName: "transportRow"
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 8

            Repeater {
                // Drawn from the characters the other buttons use: no font here has "⏮".
                model: [{glyph: "|◀◀", mapping: false}, {glyph: "◀", mapping: false},
                        {glyph: "", mapping: true}, {glyph: "▶|", mapping: false}]
                TransportButton {
                    id: transportButtonDelegate
                    required property var modelData
                    required property int index
                    objectName: "transport" + transportButtonDelegate.index
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: transportButtonDelegate.index === 2 ? (band.replaySession.playing ? "❚❚" : "▶")
                                                               : transportButtonDelegate.modelData.glyph
                    enabled: band.replaySession.loaded && !band.replaySession.remapActive
                             && !(transportButtonDelegate.modelData.mapping
                                  && band.replaySession.mappingRecoveryRequired)
                    onActivated: band.runTransport(transportButtonDelegate.index)
                }
            }
            Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 1; height: 16; color: Theme.border }
            MonoValue {
                objectName: "positionReadout"
                anchors.verticalCenter: parent.verticalCenter
                text: ReplayTexts.clock(band.replaySession.positionSeconds) + " / "
                      + ReplayTexts.clock(band.replaySession.durationSeconds)
                color: Theme.textMuted
            }
            Rectangle { anchors.verticalCenter: parent.verticalCenter; width: 1; height: 16; color: Theme.border }
            Repeater {
                model: [0.25, 0.5, 1.0, 2.0, 5.0, 10.0]
                Rectangle {
                    id: speedButton
                    required property real modelData
                    required property int index
                    readonly property bool active: band.replaySession.playbackSpeed === speedButton.modelData
                    objectName: "speed" + speedButton.index
                    anchors.verticalCenter: parent.verticalCenter
                    width: speedText.implicitWidth + 10
                    height: 18
                    enabled: band.replaySession.loaded && !band.replaySession.remapActive
                    opacity: enabled ? 1 : 0.4
                    color: active ? Theme.bgSelected : "transparent"
                    border.width: 1
                    border.color: active ? Theme.accent : Theme.border

                    MonoValue {
                        id: speedText
                        anchors.centerIn: parent
                        text: ReplayTexts.shortNumber(speedButton.modelData) + "×"
                        color: speedButton.active ? Theme.accentBtnFg : Theme.textSecondary
                        font.pixelSize: Theme.fontSizeS
                    }
                    MouseArea {
                        anchors.fill: parent
                        enabled: speedButton.enabled
                        cursorShape: Qt.PointingHandCursor
                        onClicked: band.replaySession.playbackSpeed = speedButton.modelData
                    }
                }
            }
        }

        Row {
            objectName: "markRow"
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12

            MonoValue {
                objectName: "notice"
                text: band.replaySession.browsingBeyondMappedPrefix
                      ? "browsing beyond the mapped prefix · map unchanged"
                      : (band.replaySession.mappingLimited ? "waiting for mapping" : "")
                visible: text.length > 0
                color: Theme.warn
            }
            MonoValue {
                objectName: "gapCount"
                text: ReplayTexts.gapCountText(band.gaps)
                visible: text.length > 0
                color: Theme.warn
            }
            MonoValue {
                objectName: "loopCount"
                text: "■ " + band.loopMarks + " loops closed"
                color: Theme.ok
            }
            MonoValue {
                objectName: "flagCount"
                text: "■ " + band.flagMarks + " rejected / weak-geometry marks"
                color: Theme.warn
            }
        }
    }
}
