import QtQuick
import QtTest

// A case that passes its own checks while a binding of an item it made reads a property of null:
// the engine's TypeError fails the case.
TestCase {
    name: "PlantedTypeErrorInsideACase"

    Component {
        id: reader
        Item {
            property Item watched: null
            width: watched.width
        }
    }

    function test_binds_a_property_of_null() {
        verify(createTemporaryObject(reader, this) !== null)
    }
}
