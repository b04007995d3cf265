import QtQuick
import QtQuick.Dialogs
import Tavrine

// The system file dialog that picks a picture holding a routing profile's
// QR code; the controller reads the code and imports what it finds.
FileDialog {
    // While the self-test drives the program no system dialog may open.
    function pick() {
        if (App.isTestMode())
            App.showMessage("self-test: would pick a QR image");
        else
            open();
    }

    title: Theme.tr("Выберите изображение с QR-кодом", "Choose an image with a QR code")
    fileMode: FileDialog.OpenFile
    nameFilters: [Theme.tr("Изображения (*.jpg *.jpeg *.png *.tif *.tiff *.bmp *.gif)",
                           "Images (*.jpg *.jpeg *.png *.tif *.tiff *.bmp *.gif)")]
    onAccepted: App.importRoutingQr(selectedFile)
}
