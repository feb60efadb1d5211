import QtQuick
import QtTest

// A case that passes its own checks while the engine warns that a module is not installed: the
// warning fails the case.
TestCase {
    name: "PlantedWarningInsideACase"

    Loader { id: loader }

    function test_loads_a_file_whose_module_is_missing() {
        loader.source = "MissingModule.qml"
        compare(loader.status, Loader.Error)
    }
}
