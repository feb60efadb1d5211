import QtQuick
import QtTest
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Testing

// The one way every screen asks for a file: the application's own dialog (this platform has none
// of its own), driven as a user drives it: keys into the name field, Enter or the accept button,
// a double click, Escape.
TestCase {
    id: testCase
    name: "FileAsk"
    width: 1134
    height: 666
    when: windowShown
    visible: true

    Component {
        id: askComponent
        FileAsk {}
    }
    Component { id: spyComponent; SignalSpy {} }

    property string folder: ""

    function init() {
        folder = Fixture.freshFolder("file-ask/exports")
        verify(Fixture.writeFile(folder + "/old.ply", "ply"))
        verify(Fixture.writeFile(folder + "/notes.txt", "-"))
        verify(Fixture.freshFolder("file-ask/exports/sub").length > 0)
    }

    function makeAsk(properties) {
        const ask = createTemporaryObject(askComponent, testCase, properties)
        verify(ask)
        // A list given among the initial properties arrives empty in this Qt; assigned, it arrives
        // whole.
        ask.nameFilters = ["Polygon file, binary (*.ply)", "LAZ 1.4, compressed LAS (*.laz)", "All files (*)"]
        ask.startFolders = [LocalFileUrls.fromLocalFile(folder)]
        return ask
    }

    function spy(ask, signalName) {
        return createTemporaryObject(spyComponent, testCase, {target: ask, signalName: signalName})
    }

    function typeText(text) {
        for (let i = 0; i < text.length; ++i)
            keySequence(text[i] === " " ? "Space" : text[i])
    }

    function openAndWait(ask, proposed) {
        ask.open(proposed)
        tryVerify(() => ask.ownDialog.opened, 5000, "the dialog shows")
        tryVerify(() => ask.ownDialog.nameInput.activeFocus, 5000, "the name field has the keys")
        verify(ask.shown)
    }

    function child(ask, name) {
        const found = findChild(ask.ownDialog.contentItem, name)
        verify(found, name)
        return found
    }

    // A name typed over the proposed one is what the dialog answers, however it is accepted.
    function test_typed_name_is_the_answer_data() {
        return [
            {tag: "Enter keeps the proposed extension", mode: FileChooser.SaveFile, proposed: "run 1.ply",
             typed: "mine", how: "enter", file: "mine.ply", filter: 0},
            {tag: "Return on the keypad", mode: FileChooser.SaveFile, proposed: "run.laz", typed: "keypad",
             how: "keypad", file: "keypad.laz", filter: 1},
            {tag: "the accept button", mode: FileChooser.SaveFile, proposed: "run.ply", typed: "clicked",
             how: "button", file: "clicked.ply", filter: 0},
            {tag: "a name with # and ?", mode: FileChooser.SaveFile, proposed: "run.ply", typed: "a#1?b",
             how: "enter", file: "a#1?b.ply", filter: 0},
            {tag: "into a subfolder", mode: FileChooser.SaveFile, proposed: "run.ply", typed: "sub/deep",
             how: "button", file: "sub/deep.ply", filter: 0},
            {tag: "open an existing file", mode: FileChooser.OpenFile, proposed: "", typed: "notes.txt",
             how: "enter", file: "notes.txt", filter: 0}
        ]
    }
    function test_typed_name_is_the_answer(data) {
        const ask = makeAsk({fileMode: data.mode, title: "Export"})
        const accepted = spy(ask, "accepted")
        openAndWait(ask, data.proposed)
        compare(child(ask, "fileAskTitle").text, "Export")
        compare(child(ask, "fileAskFolder").text, folder)
        typeText(data.typed)
        if (data.how === "enter")
            keyClick(Qt.Key_Return)
        else if (data.how === "keypad")
            keyClick(Qt.Key_Enter, Qt.KeypadModifier)
        else
            mouseClick(child(ask, "fileAskAccept"))
        compare(accepted.count, 1, ask.ownDialog.chooser.refusal)
        tryVerify(() => !ask.shown, 5000, "the dialog closes")
        compare(ask.selectedFile.toString(), LocalFileUrls.fromLocalFile(folder + "/" + data.file).toString())
        compare(ask.selectedFiles.length, 1)
        compare(ask.selectedFilterIndex, data.filter)
    }

    // Each ask starts afresh: the start folder and the new proposal, whatever the last one left.
    function test_each_ask_starts_afresh() {
        const ask = makeAsk({fileMode: FileChooser.SaveFile})
        const rejected = spy(ask, "rejected")
        const accepted = spy(ask, "accepted")
        openAndWait(ask, "first.ply")
        typeText("half typed")
        ask.ownDialog.chooser.enter("sub")
        keyClick(Qt.Key_Escape)
        tryVerify(() => !ask.shown, 5000)
        compare(rejected.count, 1)
        compare(accepted.count, 0)

        openAndWait(ask, "second.laz")
        compare(ask.ownDialog.chooser.folderPath, folder)
        compare(ask.ownDialog.nameInput.text, "second.laz")
        compare(ask.ownDialog.nameInput.selectedText, "second")
        compare(ask.ownDialog.chooser.filterIndex, 1, "the filter of the proposed name")
        typeText("x")
        compare(ask.ownDialog.nameInput.text, "x.laz")
        mouseClick(child(ask, "fileAskCancel"))
        tryVerify(() => !ask.shown, 5000)
        compare(rejected.count, 2)
    }

    // What cannot be answered keeps the dialog open with a sentence: nothing reaches the screen.
    function test_refusals_keep_the_dialog_open_data() {
        return [
            {tag: "empty save name", mode: FileChooser.SaveFile, proposed: "", typed: "",
             refusal: "Type a name for the file."},
            {tag: "missing file", mode: FileChooser.OpenFile, proposed: "", typed: "gone.ply",
             refusal: "There is no file \"gone.ply\" in "},
            {tag: "existing file, asked once", mode: FileChooser.SaveFile, proposed: "new.ply", typed: "old",
             refusal: "\"old.ply\" is already there. Accept again to replace it."}
        ]
    }
    function test_refusals_keep_the_dialog_open(data) {
        const ask = makeAsk({fileMode: data.mode})
        const accepted = spy(ask, "accepted")
        openAndWait(ask, data.proposed)
        typeText(data.typed)
        keyClick(Qt.Key_Return)
        compare(accepted.count, 0)
        verify(ask.shown)
        verify(child(ask, "fileAskMessage").text.startsWith(data.refusal), child(ask, "fileAskMessage").text)
        if (data.tag === "existing file, asked once") {
            keyClick(Qt.Key_Return)
            compare(accepted.count, 1)
            compare(ask.selectedFile.toString(), LocalFileUrls.fromLocalFile(folder + "/old.ply").toString())
        } else {
            keyClick(Qt.Key_Escape)
        }
    }

    function test_list_clicks_pick_enter_and_accept() {
        const ask = makeAsk({fileMode: FileChooser.OpenFile})
        const accepted = spy(ask, "accepted")
        openAndWait(ask, "")
        const list = ask.ownDialog.entryList
        compare(list.count, 2, "the folder and the PLY file")
        waitForRendering(list)
        const subRow = findChild(list, "fileAskEntry_sub")
        verify(subRow)
        mouseDoubleClickSequence(subRow)
        tryCompare(ask.ownDialog.chooser, "folderPath", folder + "/sub")
        mouseClick(findChild(ask.ownDialog.contentItem, "fileAskUp"))
        tryCompare(ask.ownDialog.chooser, "folderPath", folder)
        waitForRendering(list)
        const fileRow = findChild(list, "fileAskEntry_old.ply")
        verify(fileRow)
        mouseClick(fileRow)
        compare(ask.ownDialog.nameInput.text, "old.ply")
        mouseDoubleClickSequence(fileRow)
        compare(accepted.count, 1)
        compare(ask.selectedFile.toString(), LocalFileUrls.fromLocalFile(folder + "/old.ply").toString())
    }

    function test_folder_ask_answers_a_folder() {
        const ask = makeAsk({fileMode: FileChooser.Folder, createsFolders: true})
        const accepted = spy(ask, "accepted")
        openAndWait(ask, "")
        compare(ask.ownDialog.entryList.count, 1, "folders only")
        typeText("new site")
        keyClick(Qt.Key_Return)
        compare(accepted.count, 1, ask.ownDialog.chooser.refusal)
        compare(ask.selectedFile.toString(), LocalFileUrls.fromLocalFile(folder + "/new site").toString())
        verify(Fixture.exists(folder + "/new site"))
    }

    // Without a usable start folder the dialog opens in the user's home, never in "/" or the
    // process's working folder.
    function test_start_folder_without_a_usable_one() {
        const ask = makeAsk({fileMode: FileChooser.SaveFile})
        ask.startFolders = ["", LocalFileUrls.fromLocalFile(folder + "/gone")]
        openAndWait(ask, "/elsewhere/run.ply")
        const shown = ask.ownDialog.chooser.folderPath
        verify(shown !== "/")
        compare(shown, Fixture.homeFolder)
        compare(ask.ownDialog.nameInput.text, "run.ply")
        keyClick(Qt.Key_Escape)
    }

    // Where the platform has a file dialog of its own the ask opens that one, in the start folder
    // with the proposed name and under the filter that matches the name; what it answers is the
    // ask's answer, a saved name without an extension taking that of the filter chosen in it.
    function test_the_platforms_own_file_dialog_data() {
        return [
            {tag: "a PLY name", proposed: "run 1.ply", filter: 0, chosenFilter: 0, file: "run 1.ply"},
            {tag: "a LAZ name", proposed: "run.laz", filter: 1, chosenFilter: 1, file: "run.laz"},
            {tag: "a name only the last filter takes", proposed: "notes.txt", filter: 2, chosenFilter: 2,
             file: "notes.txt"},
            {tag: "no extension, the first filter", proposed: "mine", filter: 0, chosenFilter: 0, file: "mine.ply",
             filters: ["Polygon file, binary (*.ply)", "LAZ 1.4, compressed LAS (*.laz)"]},
            {tag: "no extension, another filter chosen", proposed: "mine", filter: 0, chosenFilter: 1,
             file: "mine.laz", filters: ["Polygon file, binary (*.ply)", "LAZ 1.4, compressed LAS (*.laz)"]}
        ]
    }
    function test_the_platforms_own_file_dialog(data) {
        const ask = makeAsk({fileMode: FileChooser.SaveFile, title: "Export"})
        if (data.filters)
            ask.nameFilters = data.filters
        ask.platformDialogs = true
        const accepted = spy(ask, "accepted")
        ask.open(data.proposed)
        const platform = ask.platformDialog
        verify(platform, ask.platformProblem)
        compare(ask.platformProblem, "")
        verify(ask.shown)
        verify(!ask.ownDialog.opened, "the application's own dialog stays closed")
        compare(platform.title, "Export")
        compare(platform.nameFilters, ask.nameFilters)
        compare(LocalFileUrls.toLocalFile(platform.currentFolder), folder)
        compare(LocalFileUrls.toLocalFile(platform.selectedFile), folder + "/" + data.proposed)
        compare(platform.selectedNameFilter.index, data.filter, "the filter of the proposed name")

        // The user chooses a filter and accepts the name.
        platform.selectedNameFilter.index = data.chosenFilter
        platform.accept()
        compare(accepted.count, 1)
        verify(!ask.shown)
        compare(LocalFileUrls.toLocalFile(ask.selectedFile), folder + "/" + data.file)
        compare(ask.selectedFilterIndex, data.chosenFilter)
    }

    // Asked again with nothing proposed, the platform's dialog opens in the start folder, not
    // where the last answer was nor in the process's working folder.
    function test_the_platforms_own_file_dialog_asked_again() {
        const ask = makeAsk({fileMode: FileChooser.SaveFile})
        ask.platformDialogs = true
        ask.open("first.ply")
        ask.platformDialog.accept()
        ask.startFolders = [LocalFileUrls.fromLocalFile(folder + "/sub")]
        ask.open("")
        compare(LocalFileUrls.toLocalFile(ask.platformDialog.currentFolder), folder + "/sub")
        ask.platformDialog.reject()
    }

    function test_the_platforms_own_folder_dialog() {
        const ask = makeAsk({fileMode: FileChooser.Folder, title: "Import a folder"})
        ask.platformDialogs = true
        const accepted = spy(ask, "accepted")
        const rejected = spy(ask, "rejected")
        ask.open("")
        const platform = ask.platformDialog
        verify(platform, ask.platformProblem)
        verify(ask.shown)
        compare(platform.title, "Import a folder")
        compare(LocalFileUrls.toLocalFile(platform.currentFolder), folder)
        platform.reject()
        compare(rejected.count, 1)
        verify(!ask.shown)

        ask.open("")
        platform.selectedFolder = LocalFileUrls.fromLocalFile(folder + "/sub")
        platform.accept()
        compare(accepted.count, 1)
        compare(LocalFileUrls.toLocalFile(ask.selectedFile), folder + "/sub")
    }

    // A platform dialog that cannot be made leaves the application's own dialog to ask, with a
    // sentence that says why.
    function test_a_platform_dialog_that_cannot_be_loaded() {
        const ask = makeAsk({fileMode: FileChooser.SaveFile})
        ask.platformDialogs = true
        ask.platformDialogFile = Qt.resolvedUrl("no-such-dialog.qml")
        openAndWait(ask, "run.laz")
        verify(!ask.platformDialog)
        verify(ask.platformProblem.startsWith("The system's file dialog could not be loaded ("), ask.platformProblem)
        verify(ask.platformProblem.endsWith("); this dialog stands in for it."), ask.platformProblem)
        compare(child(ask, "fileAskMessage").text, ask.platformProblem)
        compare(ask.ownDialog.chooser.filterIndex, 1)
        keyClick(Qt.Key_Escape)
    }
}
