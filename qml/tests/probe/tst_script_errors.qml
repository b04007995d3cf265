import QtQuick
import QtTest

// Not a test of the interface: each failing function below must fail its
// runner, the last one must pass (the ctest entries check both).
TestCase {
    id: test
    name: "ScriptErrors"
    when: windowShown
    visible: true
    width: 200
    height: 200

    Component {
        id: missingMethod

        MouseArea {
            width: 100
            height: 100
            onClicked: App.noSuchMethod()
        }
    }

    Component {
        id: unknownName

        MouseArea {
            width: 100
            height: 100
            onClicked: noSuchName.run()
        }
    }

    Component {
        id: badBinding

        Text {
            property int count: App.noSuchProperty
        }
    }

    Component {
        id: sound

        MouseArea {
            property int clicks: 0
            width: 100
            height: 100
            onClicked: clicks += 1
        }
    }

    function test_fails_missing_method() {
        const area = createTemporaryObject(missingMethod, test);
        mouseClick(area);
    }

    function test_fails_unknown_name() {
        const area = createTemporaryObject(unknownName, test);
        mouseClick(area);
    }

    function test_fails_bad_binding() {
        createTemporaryObject(badBinding, test);
    }

    function test_passes_sound_handler() {
        const area = createTemporaryObject(sound, test);
        mouseClick(area);
        compare(area.clicks, 1);
    }
}
