import QtQuick

// Hosted once by the main window; its questions open on App.routingAsked
// once they are built.
Item {
}
