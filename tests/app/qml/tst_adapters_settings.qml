import QtQuick
import QtTest
import Zavrin.Controls
import Zavrin.Screens.Adapters
import Zavrin.Testing

// The settings section over the real settings bridge: the unit box, and a settings file
// exported, previewed and imported back through the section's own dialogs.
TestCase {
    id: testCase
    name: "AdaptersSettings"
    when: windowShown
    visible: true
    width: 1134
    height: 666

    Component {
        id: screenComponent
        AdaptersScreen {}
    }
    Component {
        id: windowComponent
        Window {
            property alias screen: shown
            visible: true
            color: Theme.bgApp
            AdaptersScreen {
                id: shown
                anchors.fill: parent
                captureSession: Fixture.captureSession
                project: Fixture.siteProject
                appSettings: Fixture.settings
                sequoia: Fixture.sequoia
                buildHasGnss: false
                buildHasRealSense: false
                buildHasSequoia: false
            }
        }
    }

    function init() {
        Fixture.renew()
    }

    // The settings these tests write are left as the other test files found them.
    function cleanup() {
        Fixture.settings.cancelPendingImport()
        for (const key of ["gnss/baudRate", "gnss/ntripPassword", "gnss/NTRIPSECRET", "device/apiCredential",
                           "device/hostIp", "display/pointSizePx", "display/lengthUnit"])
            Fixture.removeSetting(key)
    }

    function makeScreen() {
        const screen = createTemporaryObject(screenComponent, testCase, {
            captureSession: Fixture.captureSession, project: Fixture.siteProject, appSettings: Fixture.settings,
            sequoia: Fixture.sequoia, buildHasGnss: false, buildHasRealSense: false, buildHasSequoia: false,
            width: testCase.width, height: testCase.height
        })
        mouseClick(child(screen, "nav4"))
        return screen
    }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function fileUrl(name) {
        return "file://" + Fixture.scratchFolder + "/" + name
    }

    function diffLines(screen) {
        const lines = []
        const block = child(screen, "pendingBlock")
        for (let i = 0; i < block.children.length; ++i) {
            if (block.children[i].objectName === "diffLine")
                lines.push(block.children[i].text)
        }
        return lines
    }

    function test_card_layout() {
        const screen = makeScreen()
        const card = child(screen, "settingsCard")
        verify(card.visible)
        compare(card.width, Math.min(560, screen.page.width))
        const column = child(card, "settingsColumn")
        compare(column.x, 14)
        compare(column.y, 10)
        compare(column.width, card.width - 28)
        compare(card.height, column.implicitHeight + 20)
        compare(child(card, "unitBox").width, 240)
        compare(child(card, "unitHeading").font.pixelSize, 10)
        fuzzyCompare(child(card, "unitHeading").font.letterSpacing, 0.8, 0.01)
        compare(child(card, "exportButton").text, "Export\u2026")
        compare(child(card, "importButton").text, "Import\u2026")
        compare(child(card, "exportButton").height, 26)
        compare(screen.settingsExportDialog.title, "Export settings to")
        compare(screen.settingsImportDialog.title, "Import settings from")
        compare(screen.settingsExportDialog.nameFilters, ["JSON (*.json)"])
        compare(String(screen.settingsExportDialog.startFolders[0]), String(Fixture.siteProject.exportsFolder))
        compare(String(screen.settingsImportDialog.startFolders[0]), String(Fixture.siteProject.exportsFolder))
        mouseClick(child(screen, "nav0"))
        compare(card.height, 0)
        verify(!card.visible)
    }

    function test_unit_box_writes_the_chosen_unit() {
        Fixture.settings.lengthUnitKey = "international_feet"
        const screen = makeScreen()
        const box = child(screen, "unitBox")
        compare(box.currentText, "International feet")
        box.currentIndex = 1
        box.activated(1)
        compare(Fixture.settings.lengthUnitKey, "us_survey_feet")
        // Set elsewhere, the box keeps its own selection.
        Fixture.settings.lengthUnitKey = "metres"
        compare(box.currentText, "US survey feet")
    }

    function test_export_preview_and_import_back() {
        Fixture.storeSetting("gnss/baudRate", 115200)
        Fixture.storeSetting("gnss/ntripPassword", "hunter2")
        Fixture.storeSetting("gnss/NTRIPSECRET", "hunter2")
        Fixture.storeSetting("device/apiCredential", "hunter2")
        const screen = makeScreen()
        const path = Fixture.scratchFolder + "/settings-export.json"

        screen.settingsExportDialog.selectedFile = fileUrl("settings-export.json")
        screen.settingsExportDialog.accepted()
        const message = child(screen, "messageLine")
        verify(message.visible)
        compare(message.text, "Exported settings to " + path)
        compare(message.color, Theme.ok)
        compare(Fixture.grepLines("gnss/baudRate", path), 1)
        compare(Fixture.grepLines("password|secret|credential|hunter2", path), 1)  // the note alone
        compare(Fixture.grepLines("hunter2", path), 0)
        compare(Fixture.grepLines("\"[^\"]*(password|secret|credential)[^\"]*\":", path), 0)

        Fixture.storeSetting("gnss/baudRate", 9600)
        screen.settingsImportDialog.selectedFile = fileUrl("settings-export.json")
        screen.settingsImportDialog.accepted()
        compare(message.text, "1 setting(s) will change from " + path)
        const block = child(screen, "pendingBlock")
        verify(block.visible)
        compare(diffLines(screen), ["gnss/baudRate: 9600 \u2192 115200"])
        compare(Fixture.storedSetting("gnss/baudRate"), 9600)

        mouseClick(child(screen, "cancelButton"))
        verify(!block.visible)
        compare(message.text, "Import cancelled.")
        compare(Fixture.storedSetting("gnss/baudRate"), 9600)

        screen.settingsImportDialog.accepted()
        mouseClick(child(screen, "applyButton"))
        verify(!block.visible)
        compare(message.text, "Applied 1 setting(s). Restart to pick up device/camera changes.")
        compare(message.color, Theme.ok)
        compare(Number(Fixture.storedSetting("gnss/baudRate")), 115200)

        // Previewed again, the file matches: the block shows its buttons and no lines.
        screen.settingsImportDialog.accepted()
        compare(message.text, "No changes: settings already match " + path)
        verify(block.visible)
        compare(diffLines(screen), [])
        // A file that cannot be read (gone since it was picked) ends the pending import.
        Fixture.settings.previewImport(fileUrl("absent.json"))
        verify(message.text.startsWith("Could not read " + Fixture.scratchFolder + "/absent.json: "))
        compare(message.color, Theme.error)
        verify(!block.visible)
    }

    function test_a_long_diff_line_keeps_one_line() {
        Fixture.storeSetting("device/hostIp", "10.0.0.1")
        const screen = makeScreen()
        screen.settingsExportDialog.selectedFile = fileUrl("long.json")
        screen.settingsExportDialog.accepted()
        Fixture.storeSetting("device/hostIp", "x".repeat(400))
        screen.settingsImportDialog.selectedFile = fileUrl("long.json")
        screen.settingsImportDialog.accepted()
        const block = child(screen, "pendingBlock")
        let line = null
        for (let i = 0; i < block.children.length; ++i) {
            if (block.children[i].objectName === "diffLine")
                line = block.children[i]
        }
        verify(line)
        compare(line.width, block.width)
        compare(line.lineCount, 1)
        verify(line.truncated)
        Fixture.settings.cancelPendingImport()
    }

    function test_screenshots_data() {
        return [{tag: "1134x704", size: [1134, 704]}, {tag: "1854x1024", size: [1854, 1024]}]
    }

    function test_screenshots(data) {
        Fixture.storeSetting("gnss/baudRate", 115200)
        const window = createTemporaryObject(windowComponent, testCase, {width: data.size[0], height: data.size[1]})
        window.screen.section = 4
        window.screen.settingsExportDialog.selectedFile = fileUrl("shot.json")
        window.screen.settingsExportDialog.accepted()
        Fixture.storeSetting("gnss/baudRate", 9600)
        Fixture.storeSetting("display/pointSizePx", 3)
        window.screen.settingsImportDialog.selectedFile = fileUrl("shot.json")
        window.screen.settingsImportDialog.accepted()
        waitForRendering(window.contentItem)
        const image = grabImage(window.contentItem)
        compare(image.width, data.size[0])
        image.save(Fixture.screenshotFolder + "/zavrin-adapters-settings-" + data.tag + ".png")
        Fixture.settings.cancelPendingImport()
    }
}
