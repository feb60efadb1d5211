import QtQuick
import Zavrin.Bridges
import Zavrin.Controls

// The capture workspace's background jobs: the recording being processed into deliverables, with
// its sentence, progress and a cancel action, what waits behind it, and the site-cloud build.
// `jobs` is the application's `autoJobs`.
Rectangle {
    id: root

    required property AutoDeliverableJobs jobs
    // The job's progress moves without a signal of the jobs object: it is read again while a job
    // runs.
    property real shownProgress: 0

    readonly property bool hasJob: jobs.running
    readonly property int waiting: jobs.queueLength
    readonly property bool hasSiteCloud: jobs.siteCloudBuilding || jobs.siteCloudStatus.length > 0

    implicitWidth: 340
    implicitHeight: content.implicitHeight
    visible: hasJob || waiting > 0 || hasSiteCloud
    color: Theme.bgPanel
    border.width: 1
    border.color: Theme.borderPanel

    Timer {
        interval: 250
        repeat: true
        running: root.hasJob
        triggeredOnStart: true
        onTriggered: root.shownProgress = root.jobs.progress
    }

    Column {
        id: content
        width: parent.width

        PanelHeader {
            width: parent.width
            text: "BACKGROUND JOBS"
            trailingText: root.waiting > 0 ? root.waiting + " queued" : ""
        }

        Column {
            objectName: "runningJob"
            width: parent.width
            visible: root.hasJob
            padding: 8
            spacing: 6

            Row {
                width: parent.width - 16
                spacing: 8

                Column {
                    width: parent.width - cancelButton.width - 8
                    spacing: 2

                    MonoValue {
                        objectName: "scanName"
                        width: parent.width
                        text: root.jobs.scanName
                        color: Theme.textBright
                        font.pixelSize: Theme.fontSizeXl
                        elide: Text.ElideMiddle
                    }
                    BodyText {
                        objectName: "jobStatus"
                        width: parent.width
                        text: root.jobs.statusText
                        color: Theme.textSecondary
                        wrapMode: Text.Wrap
                    }
                }
                ActionButton {
                    id: cancelButton
                    objectName: "cancelJob"
                    text: "Cancel"
                    danger: true
                    anchors.verticalCenter: parent.verticalCenter
                    onClicked: root.jobs.cancel()
                }
            }
            Rectangle {
                objectName: "jobProgress"
                width: parent.width - 16
                height: 4
                color: Theme.bgInput
                Rectangle {
                    width: parent.width * Math.max(0, Math.min(1, root.shownProgress))
                    height: parent.height
                    color: Theme.accent
                }
            }
        }

        // Without an open project nothing starts: the stopped recordings wait for the next one
        // stopped while a project is open.
        BodyText {
            objectName: "waitingForProject"
            width: parent.width - 16
            x: 8
            topPadding: 8
            bottomPadding: 8
            visible: !root.hasJob && root.waiting > 0
            text: (root.waiting === 1 ? "1 recording waits" : root.waiting + " recordings wait")
                  + " for an open project; they start when the next recording stops"
            color: Theme.warnText
            wrapMode: Text.Wrap
        }

        Rectangle {
            width: parent.width
            height: 1
            color: Theme.border
            visible: root.hasSiteCloud && (root.hasJob || root.waiting > 0)
        }
        BodyText {
            objectName: "siteCloudStatus"
            width: parent.width - 16
            x: 8
            topPadding: 8
            bottomPadding: 8
            visible: root.hasSiteCloud
            text: root.jobs.siteCloudStatus
            color: root.jobs.siteCloudBuilding ? Theme.accent : Theme.textMuted
            wrapMode: Text.Wrap
        }
    }
}
