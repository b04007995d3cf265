import QtQuick
import Tavrine

// A section page; a placeholder until it is built.
SectionPlaceholder {
    title: Theme.tr("О программе", "About")
    note: Theme.tr("Версии и данные устройства.", "Versions and device data.")
}
