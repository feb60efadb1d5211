pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// The closed select box: the current choice and a chevron; a click opens the option list, a
// click on an option closes it and reports the option's key. The box never changes what it shows
// itself: the caller writes its setting and the new label comes back through `display`.
// An option is "key|label|detail", the detail optional.
Rectangle {
    id: box

    property var options: []
    property string display: ""
    property bool editable: true
    readonly property alias list: list
    readonly property alias optionColumn: optionColumn
    readonly property alias displayItem: displayText

    signal picked(string key)

    height: 22
    color: editable ? Theme.bgInput : Theme.bgPanel
    border.width: 1
    border.color: list.opened ? Theme.accent : Theme.borderLight

    MonoValue {
        id: displayText
        anchors.left: parent.left
        anchors.leftMargin: 6
        anchors.right: chevron.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        text: box.display
        color: box.editable ? Theme.textPrimary : Theme.textDim
        elide: Text.ElideRight
    }
    // A choice cut by a narrow box reads whole in its tool tip.
    HoverHandler {
        id: boxHover
    }
    ToolTip.visible: boxHover.hovered && displayText.truncated && !list.opened
    ToolTip.delay: 400
    ToolTip.text: box.display

    Canvas {
        id: chevron
        width: 8
        height: 8
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        rotation: list.opened ? 180 : 0
        onPaint: {
            const ctx = getContext("2d")
            ctx.clearRect(0, 0, width, height)
            ctx.strokeStyle = Theme.textDim
            ctx.lineWidth = 1.3
            ctx.beginPath()
            ctx.moveTo(1, 3)
            ctx.lineTo(4, 6)
            ctx.lineTo(7, 3)
            ctx.stroke()
        }
    }

    MouseArea {
        id: boxArea
        anchors.fill: parent
        enabled: box.editable
        cursorShape: Qt.PointingHandCursor
        onClicked: {
            if (list.opened)
                list.close()
            else
                list.open()
        }
    }

    Popup {
        id: list

        readonly property real wanted: optionColumn.implicitHeight + 2
        readonly property real roomBelow: {
            const window = box.Window.window
            if (!window)
                return wanted
            return window.height - box.mapToItem(null, 0, box.height).y - 8
        }

        x: 0
        y: roomBelow >= Math.min(wanted, 360) ? box.height : -height
        width: Math.max(box.width, 300)
        height: Math.min(wanted, 360)
        padding: 0
        margins: 4
        focus: true
        modal: false
        dim: false
        // A press on the box itself is left to the box, which closes the list it finds open.
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutsideParent
        background: Rectangle {
            color: Theme.bgPanelHeader
            border.width: 1
            border.color: Theme.accent
        }

        Flickable {
            anchors.fill: parent
            clip: true
            contentHeight: optionColumn.implicitHeight
            boundsBehavior: Flickable.StopAtBounds

            Column {
                id: optionColumn
                x: 1
                y: 1
                width: list.width - 2
                spacing: 0

                Repeater {
                    model: box.options

                    Rectangle {
                        id: option

                        required property string modelData
                        readonly property var parts: modelData.split("|")
                        readonly property string key: parts[0]
                        readonly property string label: parts.length >= 2 ? parts[1] : modelData
                        readonly property string detail: parts.length >= 3 ? parts[2] : ""
                        readonly property bool current: parts.length >= 2 && parts[1] === box.display

                        objectName: "option_" + key
                        width: optionColumn.width
                        height: optionText.implicitHeight
                                + (detail.length > 0 ? detailText.implicitHeight + 1 : 0) + 10
                        color: optionArea.containsMouse ? Theme.bgHover : "transparent"

                        Rectangle {
                            width: 2
                            height: parent.height
                            color: Theme.accent
                            visible: option.current
                        }
                        Column {
                            x: 8
                            y: 5
                            width: option.width - 14
                            spacing: 1

                            BodyText {
                                id: optionText
                                width: parent.width
                                text: option.label
                                font.weight: option.current ? Font.DemiBold : Font.Normal
                                color: option.current ? Theme.textBright : Theme.textPrimary
                                elide: Text.ElideRight
                            }
                            BodyText {
                                id: detailText
                                width: parent.width
                                text: option.detail
                                font.pixelSize: Theme.fontSizeS
                                color: Theme.textDim
                                wrapMode: Text.WordWrap
                                visible: text.length > 0
                            }
                        }
                        MouseArea {
                            id: optionArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                list.close()
                                box.picked(option.key)
                            }
                        }
                    }
                }
            }
        }
    }
}
