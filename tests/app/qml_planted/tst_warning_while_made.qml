import QtQuick
import QtTest

// The engine warns while the test file's items are made, before any case runs: the run fails.
TestCase {
    name: "PlantedWarningWhileMade"

    Loader { source: "MissingModule.qml" }

    function test_nothing_of_its_own() {
        verify(true)
    }
}
