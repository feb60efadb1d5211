import QtQuick
import QtTest

// The item a case made binds to another temporary one, which is made first and so goes first when
// the case ends: the bindings then read a property of null, and that TypeError fails the case.
TestCase {
    name: "PlantedTypeErrorAtTeardown"

    Component { id: watchedComponent; Item { width: 10 } }
    Component {
        id: readerComponent
        Item {
            required property Item watched
            width: watched.width
        }
    }

    function test_the_watched_item_goes_first() {
        const reader = createTemporaryObject(readerComponent, this,
                                             {watched: createTemporaryObject(watchedComponent, this)})
        compare(reader.width, 10)
    }
}
