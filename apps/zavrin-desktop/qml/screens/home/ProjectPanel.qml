import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The PROJECT section: which project is open, its coordinate system, new and open, the way on
// to capture, and the home screen's one error line for every project and scan action.
Column {
    id: panel

    required property ProjectBridge project
    required property CaptureSessionBridge captureSession
    required property HomeViewState view
    readonly property alias nameField: nameField
    readonly property alias crsField: crsField

    signal openFolderRequested()
    signal parentFolderRequested()
    signal captureRequested()

    // Create, from the button or Enter in the name: the checks are the bridge's.
    function create() {
        if (panel.project.newProject(panel.view.newParent, nameField.text)) {
            panel.view.creating = false
            nameField.text = ""
        }
    }

    spacing: 8

    SectionLabel {
        text: "PROJECT"
    }
    BodyText {
        objectName: "projectTitle"
        text: panel.project.isOpen ? panel.project.name : "No project open"
        color: Theme.textBright
        font.pixelSize: Theme.fontSizeProjectName
        font.weight: Font.DemiBold
    }
    MonoValue {
        objectName: "projectRoot"
        visible: panel.project.isOpen
        text: panel.project.root
        font.pixelSize: Theme.fontSizeL
        color: rootArea.containsMouse ? Theme.accent : Theme.textDim

        MouseArea {
            id: rootArea
            objectName: "rootArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: panel.project.showInExplorer(panel.project.root)
        }
    }
    Row {
        objectName: "crsRow"
        visible: panel.project.isOpen
        spacing: 8
        topPadding: 4

        BodyText {
            height: 26
            verticalAlignment: Text.AlignVCenter
            text: "Coordinate system"
            color: Theme.textMuted
            font.pixelSize: Theme.fontSizeXl
        }
        Field {
            id: crsField
            objectName: "crsField"
            width: 160
            // Stays bound: every notification of the project puts the stored value back.
            text: panel.project.crs
            placeholder: "EPSG code, or automatic"
            // Only Enter writes the code: a half-typed one left by Tab or a click is no choice of
            // the operator's. Either way the box then shows the code in effect again. (Enter
            // finishes the edit before it is accepted, with the box still holding the keyboard.)
            function showStored() {
                crsField.text = Qt.binding(() => panel.project.crs)
            }
            onAccepted: {
                if (crsField.text !== panel.project.crs)
                    panel.project.crs = crsField.text
                showStored()
            }
            onFinished: {
                if (!crsField.input.activeFocus)
                    showStored()
            }
        }
        BodyText {
            objectName: "crsLabel"
            height: 26
            verticalAlignment: Text.AlignVCenter
            text: panel.project.crsLabel
            color: Theme.textSecondary
            font.pixelSize: Theme.fontSizeXl
        }
    }
    Row {
        objectName: "projectButtons"
        spacing: 8
        topPadding: 4

        ActionButton {
            objectName: "newProjectButton"
            tabStop: true
            text: "New project…"
            enabled: !panel.captureSession.isCapturing
            onClicked: {
                panel.view.creating = true
                nameField.focusInput()
            }
        }
        ActionButton {
            objectName: "openProjectButton"
            tabStop: true
            text: "Open project…"
            enabled: !panel.captureSession.isCapturing
            onClicked: panel.openFolderRequested()
        }
        ActionButton {
            objectName: "captureButton"
            tabStop: true
            text: "Capture a scan"
            accent: true
            enabled: panel.project.isOpen
            onClicked: panel.captureRequested()
        }
    }
    BodyText {
        objectName: "captureNote"
        visible: panel.captureSession.isCapturing
        text: "A capture is running. Stop it before changing project."
        color: Theme.textMuted
        font.pixelSize: Theme.fontSizeXl
    }
    Rectangle {
        objectName: "newProjectForm"
        visible: panel.view.creating
        width: panel.width
        height: 84
        color: Theme.bgPanel
        border.width: 1
        border.color: Theme.border

        Column {
            anchors.fill: parent
            anchors.margins: 12
            spacing: 8

            Row {
                spacing: 8
                BodyText {
                    width: 70
                    height: 26
                    verticalAlignment: Text.AlignVCenter
                    text: "Name"
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeXl
                }
                Field {
                    id: nameField
                    objectName: "nameField"
                    placeholder: "e.g. North Annex survey"
                    onAccepted: panel.create()
                }
            }
            Row {
                spacing: 8
                BodyText {
                    width: 70
                    height: 26
                    verticalAlignment: Text.AlignVCenter
                    text: "Location"
                    color: Theme.textMuted
                    font.pixelSize: Theme.fontSizeXl
                }
                MonoValue {
                    objectName: "locationText"
                    width: 260
                    height: 26
                    verticalAlignment: Text.AlignVCenter
                    text: panel.view.newParent
                    elide: Text.ElideMiddle
                    color: Theme.textSecondary
                    font.pixelSize: Theme.fontSizeL
                }
                ActionButton {
                    objectName: "changeParentButton"
                    tabStop: true
                    text: "Change…"
                    onClicked: panel.parentFolderRequested()
                }
                ActionButton {
                    objectName: "createButton"
                    tabStop: true
                    text: "Create"
                    accent: true
                    enabled: nameField.text.trim().length > 0
                    onClicked: panel.create()
                }
                ActionButton {
                    objectName: "cancelCreateButton"
                    tabStop: true
                    text: "Cancel"
                    onClicked: panel.view.creating = false
                }
            }
        }
    }
    BodyText {
        objectName: "errorLine"
        visible: panel.project.lastError.length > 0
        width: panel.width
        text: panel.project.lastError
        color: Theme.warnText
        font.pixelSize: Theme.fontSizeXl
        wrapMode: Text.WordWrap
    }
}
