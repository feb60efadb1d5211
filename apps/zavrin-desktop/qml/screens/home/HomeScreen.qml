import QtQuick
import QtQuick.Dialogs
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls

// The home screen: the crash banner, the open project, its scans, the capture profile and the
// recent projects, stacked in one scrolling column. The window makes it once; its view state
// (an open form, a scan in rename mode, a dismissed banner) lasts for the run.
Flickable {
    id: root

    required property ProjectBridge project
    required property CaptureSessionBridge captureSession
    property string lastCrashReport: ""

    property alias creating: viewState.creating
    property alias renamingPath: viewState.renamingPath
    property alias trashPath: viewState.trashPath
    property alias trashName: viewState.trashName
    property alias newParent: viewState.newParent
    // The scan that a replay was asked for while it is still being recorded.
    property string replayPath: ""

    readonly property var profiles: [
        {
            name: "Indoor", key: "indoor",
            desc: "Close geometry and a slow operator: keeps detail a faster pass could not afford, and looks "
                  + "for revisits within a few metres."
        },
        {
            name: "Outdoor", key: "outdoor",
            desc: "The defaults this pipeline was measured against on a real garden walk and a real vehicle pass."
        },
        {
            name: "Aerial", key: "aerial",
            desc: "Distant, sparse returns: a fine voxel would hold one point per cell and cost the search for "
                  + "nothing."
        },
        {
            name: "Forest", key: "forest",
            desc: "Under a canopy: fine enough to resolve stems, and it also sets the LiDAR to triple return and "
                  + "the repetitive band pattern, because first-return-only sees the canopy and loses the ground."
        }
    ]

    readonly property HomeViewState viewState: HomeViewState {
        id: viewState
        newParent: LocalFileUrls.toLocalFile(root.project.defaultParentFolder)
    }
    readonly property alias content: content
    readonly property alias crashBanner: crashBanner
    readonly property alias projectPanel: projectPanel
    readonly property alias scanList: scanList
    readonly property alias profileHeading: profileHeading
    readonly property alias profileCards: profileCards
    readonly property alias recentProjects: recentProjects
    readonly property alias openDialog: openDialog
    readonly property alias parentDialog: parentDialog
    readonly property alias trashDialog: trashDialog
    readonly property alias makeProjectDialog: makeProjectDialog
    readonly property alias replayWarningDialog: replayWarningDialog

    // The message dialogs' buttons by their values (Yes 0x4000, Ok 0x400, Cancel 0x400000): the
    // names live on a type that the QML tooling of this Qt does not see.
    readonly property int yesCancel: 0x4000 | 0x400000
    readonly property int okCancel: 0x400 | 0x400000

    signal openInReplay(string path)
    signal captureRequested()

    // A scan still being recorded is replayed only after a word that it is incomplete.
    function replay(path: string) {
        if (root.project.isBeingRecorded(path)) {
            root.replayPath = path
            replayWarningDialog.open()
            return
        }
        root.openInReplay(path)
    }

    function onThisScreen(item: Item): bool {
        for (let up = item; up !== null; up = up.parent) {
            if (up === root)
                return true
        }
        return false
    }

    function releaseKeyboard(scenePoint: point) {
        const holder = root.Window.activeFocusItem
        if (holder === null || !onThisScreen(holder))
            return
        const box = holder.parent !== null ? holder.parent : holder
        if (!box.contains(box.mapFromItem(null, scenePoint.x, scenePoint.y)))
            holder.focus = false
    }

    objectName: "homeScreen"
    contentWidth: width
    contentHeight: content.height
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    // Scans recorded while another screen was shown appear when this one shows again.
    onVisibleChanged: {
        if (visible)
            root.project.refreshScans()
    }

    Column {
        id: content
        objectName: "homeContent"
        width: root.width
        padding: 40
        spacing: 26

        CrashBanner {
            id: crashBanner
            objectName: "crashBanner"
            width: content.width - 80
            project: root.project
            report: root.lastCrashReport
        }
        ProjectPanel {
            id: projectPanel
            objectName: "projectPanel"
            width: content.width - 80
            project: root.project
            captureSession: root.captureSession
            view: root.viewState
            onOpenFolderRequested: openDialog.open()
            onParentFolderRequested: parentDialog.open()
            onCaptureRequested: root.captureRequested()
        }
        ScanList {
            id: scanList
            objectName: "scanList"
            width: content.width - 80
            project: root.project
            captureSession: root.captureSession
            view: root.viewState
            onReplayRequested: path => root.replay(path)
            onTrashRequested: trashDialog.open()
        }
        Column {
            id: profileHeading
            objectName: "profileHeading"
            spacing: 6

            SectionLabel {
                text: "CAPTURE PROFILE"
            }
            BodyText {
                objectName: "profileExplanation"
                width: 620
                text: "Sets the mapping filter's scan and map resolution, keyframe spacing and revisit search for "
                      + "the next capture. Forest also sets the LiDAR to triple return and the band pattern; "
                      + "device settings apply the next time the Avia connects. A profile cannot change while a "
                      + "capture is running."
                color: Theme.textMuted
                font.pixelSize: Theme.fontSizeXl
                wrapMode: Text.WordWrap
            }
        }
        ProfileCards {
            id: profileCards
            objectName: "profileCards"
            width: content.width - 80
            captureSession: root.captureSession
            profiles: root.profiles
        }
        RecentProjects {
            id: recentProjects
            objectName: "recentProjects"
            width: content.width - 80
            project: root.project
            captureSession: root.captureSession
        }
    }

    // A press anywhere on the screen but on the box that holds the keyboard (its frame included)
    // takes the keyboard from it, as Tab would: the background, a profile card, a scan row or a
    // button. Losing it finishes the box's edit, so the coordinate system shows the code in
    // effect again rather than a half-typed one that was never saved. Laid over the sections and
    // as tall as the screen at least, so a press below a short column counts too; it only looks
    // at the press and passes it on to the card or button beneath.
    MouseArea {
        objectName: "keyboardReleaseArea"
        width: root.width
        height: Math.max(content.height, root.height)
        onPressed: mouse => {
            root.releaseKeyboard(mapToItem(null, mouse.x, mouse.y))
            mouse.accepted = false
        }
    }

    // Both open in the folder projects are made in by default, else in the user's home; the
    // bridge and the form are handed the chosen folder's absolute local path. A new name typed
    // where the project goes makes that folder.
    FileAsk {
        id: openDialog
        objectName: "openDialog"
        title: "Open a project folder"
        fileMode: FileChooser.Folder
        startFolders: [root.project.defaultParentFolder]
        onAccepted: root.project.openProject(LocalFileUrls.toLocalFile(openDialog.selectedFile))
    }
    FileAsk {
        id: parentDialog
        objectName: "parentDialog"
        title: "Where to create the project"
        fileMode: FileChooser.Folder
        createsFolders: true
        startFolders: [root.project.defaultParentFolder]
        onAccepted: root.newParent = LocalFileUrls.toLocalFile(parentDialog.selectedFile)
    }
    MessageDialog {
        id: trashDialog
        title: "Delete scan"
        text: "Move \"" + root.trashName + "\" and its maps and reports to the Recycle Bin?"
        buttons: root.yesCancel
        onAccepted: root.project.trashScan(root.trashPath)
    }
    // Asked when a folder chosen to open holds no project file.
    MessageDialog {
        id: makeProjectDialog
        title: "Make a project"
        text: "The folder " + root.project.folderToMake + " holds no Obrelle Capture project. Make it a project? "
              + "A project file and the folders \"sessions\" and \"exports\" are added to it."
        buttons: root.yesCancel
        onAccepted: root.project.makeProject(root.project.folderToMake)
        onRejected: root.project.cancelMakeProject()
    }
    MessageDialog {
        id: replayWarningDialog
        title: "Replay a scan being recorded"
        text: "This scan is still being recorded. The replay shows only what has been written so far, "
              + "and the recording goes on."
        buttons: root.okCancel
        onAccepted: root.openInReplay(root.replayPath)
    }
    Connections {
        target: root.project
        function onFolderToMakeChanged() {
            if (root.project.folderToMake.length > 0)
                makeProjectDialog.open()
        }
    }
}
