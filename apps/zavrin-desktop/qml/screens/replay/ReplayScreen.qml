pragma ComponentBehavior: Bound

import QtQuick
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import "ReplayTexts.js" as ReplayTexts

// The replay screen: a recorded session (or an imported ROS 2 bag) played through the mapping
// pipeline, remapped, processed into deliverables and exported. Everything shown is a binding to
// the replay bridge; the screen keeps only the outcome of the last export. It composes the file
// strip, the viewport, the side column and the scrub band, and holds the dialogs they ask for.
Item {
    id: root

    required property ReplaySessionBridge replaySession
    required property CaptureSessionBridge captureSession
    required property ProjectBridge project
    property bool buildHasGnss: false

    property string exportStatusText: ""
    property bool exportFailed: false
    // That last export was written from a session read in part: its status line says so in warn.
    property bool exportInPart: false
    readonly property bool mapped: replaySession.mappingInitialized && replaySession.mappingPointCount > 0

    readonly property alias cloudView: cloudView
    readonly property alias openDialog: openDialog
    readonly property alias importDialog: importDialog
    readonly property alias importFolderDialog: importFolderDialog
    readonly property alias exportDialog: exportDialog
    readonly property alias forestAnalysisDialog: forestAnalysisDialog
    readonly property alias sideScroll: sideColumn.sideScroll

    function clock(seconds: real): string {
        return ReplayTexts.clock(seconds)
    }

    // The accepted export dialog's one bridge call; its outcome goes to the status line.
    function dispatchExport(selected: url, filterIndex: int) {
        const path = replaySession.toLocalPath(selected)
        const call = ReplayTexts.exportCall(replaySession.georeferenced, filterIndex, exportDialog.geo.length,
                                            path)
        let result = ""
        if (call === "georeferencedTrajectory")
            result = replaySession.exportGeoreferencedTrajectory(path)
        else if (call === "georeferencedMap")
            result = replaySession.exportGeoreferencedMap(path, project.crs)
        else if (call === "trajectory")
            result = replaySession.exportTrajectory(path)
        else if (call === "gnssRaw")
            result = replaySession.exportGnssRaw(path)
        else if (call === "gnssRinex")
            result = replaySession.exportGnssRinex(path, captureSession.gnssAntennaHeight,
                                                   captureSession.gnssAntennaType)
        else
            result = replaySession.exportMap(path)
        exportFailed = result.length === 0
        exportInPart = result.length > 0 && replaySession.lastExportInPart.length > 0
        exportStatusText = ReplayTexts.exportStatus(result, replaySession.lastExportError,
                                                    replaySession.lastExportInPart)
    }

    // A bag chunk or bag folder chosen in either import dialog.
    function importChosen(chosen: url) {
        replaySession.importRos2Bag(replaySession.toLocalPath(chosen))
    }

    // The export and forest dialogs propose the session's name in the project's exports folder
    // (without a project, in the session's own folder).
    function openExportDialog() {
        const suffix = replaySession.georeferenced ? ".laz" : ".ply"
        exportDialog.open(replaySession.suggestedExportBaseName + suffix)
    }

    function openForestAnalysisDialog() {
        forestAnalysisDialog.open(replaySession.suggestedExportBaseName + ".las")
    }

    Column {
        anchors.fill: parent
        spacing: 0

        ReplayFileStrip {
            objectName: "fileStrip"
            width: parent.width
            replaySession: root.replaySession
            captureSession: root.captureSession
            screenWidth: root.width
            onOpenRequested: openDialog.open()
            onImportBagRequested: importDialog.open()
            onImportFolderRequested: importFolderDialog.open()
        }

        Row {
            objectName: "viewportRow"
            width: parent.width
            height: root.height - 124

            Rectangle {
                id: viewport
                objectName: "viewport"
                width: parent.width - 296
                height: parent.height
                color: Theme.bgViewport
                clip: true

                PointCloudView {
                    id: cloudView
                    objectName: "replayCloudView"
                    anchors.fill: parent
                    visible: root.replaySession.loaded
                    session: root.replaySession
                    sessionChip: ReplayTexts.sessionChip(root.replaySession.playbackSpeed,
                                                         root.replaySession.playing)
                }
                BodyText {
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    width: 480
                    visible: !root.replaySession.loaded
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    font.pixelSize: Theme.fontSizeXl
                    text: ReplayTexts.emptyStateText(root.replaySession.loading,
                                                     root.replaySession.loadProgressText,
                                                     root.replaySession.importing,
                                                     root.replaySession.importStatus,
                                                     root.replaySession.importFailure,
                                                     root.replaySession.loadError)
                    color: root.replaySession.loadError.length > 0 || root.replaySession.importFailure.length > 0
                           ? Theme.warn : Theme.textDim
                }
            }

            ReplaySideColumn {
                id: sideColumn
                objectName: "sidePanel"
                height: parent.height
                replaySession: root.replaySession
                captureSession: root.captureSession
                project: root.project
                buildHasGnss: root.buildHasGnss
                mapped: root.mapped
                exportStatusText: root.exportStatusText
                exportFailed: root.exportFailed
                exportInPart: root.exportInPart
                cloudView: cloudView
                onExportRequested: root.openExportDialog()
                onForestAnalysisRequested: root.openForestAnalysisDialog()
            }
        }

        ReplayScrubBand {
            objectName: "scrubBand"
            width: parent.width
            replaySession: root.replaySession
        }
    }

    FileAsk {
        id: openDialog
        objectName: "openDialog"
        title: "Open an Obrelle Capture session"
        fileMode: FileChooser.OpenFile
        startFolders: [root.project.sessionsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: ["Obrelle Capture session (*.mcap)", "All files (*)"]
        onAccepted: root.replaySession.load(root.replaySession.toLocalPath(selectedFile))
    }
    FileAsk {
        id: importDialog
        objectName: "importDialog"
        title: "Import a ROS 2 rosbag2 recording (single .mcap chunk)"
        fileMode: FileChooser.OpenFile
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: ["rosbag2 MCAP (*.mcap)", "All files (*)"]
        onAccepted: root.importChosen(selectedFile)
    }
    FileAsk {
        id: importFolderDialog
        objectName: "importFolderDialog"
        title: "Import a ROS 2 rosbag2 recording (folder)"
        fileMode: FileChooser.Folder
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        onAccepted: root.importChosen(selectedFile)
    }
    FileAsk {
        id: exportDialog
        objectName: "exportDialog"
        readonly property list<string> geo: [
            "Georeferenced LAZ, project coordinate system (*.laz)",
            "Georeferenced LAS, project coordinate system (*.las)",
            "Georeferenced E57, project coordinate system (*.e57)",
            "Georeferenced map, local ENU PLY (*.ply)",
            "Georeferenced trajectory, lat/lon/height CSV (*.csv)"
        ]
        readonly property list<string> plain: {
            const list = ["LAZ 1.4, compressed LAS (*.laz)", "LAS 1.4, point format 7 (*.las)", "E57 (*.e57)",
                          "Polygon file, binary (*.ply)", "Point Cloud Data, binary (*.pcd)",
                          "Trajectory, TUM format (*.tum)"]
            if (root.buildHasGnss)
                list.push("GNSS raw observables, u-blox (*.ubx)", "GNSS RINEX 3.04 for PPP (*.obs)")
            return list
        }
        title: "Export"
        fileMode: FileChooser.SaveFile
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: root.replaySession.georeferenced ? geo.concat(plain) : plain
        onAccepted: root.dispatchExport(selectedFile, selectedFilterIndex)
    }
    FileAsk {
        id: forestAnalysisDialog
        objectName: "forestAnalysisDialog"
        title: "Forest analysis: write the classified cloud (DTM and stems are written beside it)"
        fileMode: FileChooser.SaveFile
        defaultSuffix: "las"
        startFolders: [root.project.exportsFolder, LocalFileUrls.folderOf(root.replaySession.filePath)]
        nameFilters: ["LAS 1.4, point format 7 (*.las)", "Polygon file, binary (*.ply)",
                      "Point Cloud Data, binary (*.pcd)"]
        onAccepted: root.replaySession.analyzeForest(root.replaySession.toLocalPath(selectedFile))
    }
}
