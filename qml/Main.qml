import QtQuick

// The program's main window.
Window {
    width: 960
    height: 640
    visible: true
    title: "Tavrine"
}
