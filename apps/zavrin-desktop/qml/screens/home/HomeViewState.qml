import QtQuick

// The home screen's view state, shared by its sections: an open form, the scan in rename mode,
// the scan offered for deletion and the folder new projects go to.
QtObject {
    property bool creating: false
    property string renamingPath: ""
    property string trashPath: ""
    property string trashName: ""
    property string newParent: ""
}
