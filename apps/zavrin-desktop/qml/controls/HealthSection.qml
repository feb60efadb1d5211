import QtQuick

// One section of a read-out column: a header with a title and a state word, the caller's rows,
// and an optional note with a coloured bar.
Column {
    id: section

    property string title: ""
    property string state: ""
    property color stateColor: Theme.textMuted
    property string note: ""
    property color noteColor: Theme.warn
    default property alias rows: body.data
    readonly property alias body: body
    readonly property alias noteBlock: noteBlock

    width: parent ? parent.width : 306
    spacing: 0
    // The section's own pieces; whatever a caller declares inside it goes to the body.
    children: [header, body, noteBlock]

    Rectangle {
        id: header
        width: section.width
        height: 26
        color: Theme.bgPanelHeader

        Rectangle {
            anchors.top: parent.top
            width: parent.width
            height: 1
            color: Theme.border
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 1
            color: Theme.border
        }
        BodyText {
            anchors.left: parent.left
            anchors.leftMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: section.title
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeM
            font.weight: Font.DemiBold
            font.letterSpacing: 0.9
        }
        MonoValue {
            objectName: "stateText"
            anchors.right: parent.right
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            text: section.state
            color: section.stateColor
        }
    }

    Column {
        id: body
        x: 8
        width: section.width - 16
        spacing: 0
        topPadding: 5
        bottomPadding: noteBlock.visible ? 0 : 8
    }

    Item {
        id: noteBlock
        x: 8
        width: section.width - 16
        visible: section.note.length > 0
        height: visible ? noteText.implicitHeight + 10 + 14 : 0

        Rectangle {
            y: 6
            width: parent.width
            height: noteText.implicitHeight + 10
            color: Theme.bgNote

            Rectangle {
                x: 0
                width: 2
                height: parent.height
                color: section.noteColor
            }
            BodyText {
                id: noteText
                x: 9
                y: 5
                width: parent.width - 16
                text: section.note
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeM
                wrapMode: Text.WordWrap
            }
        }
    }
}
