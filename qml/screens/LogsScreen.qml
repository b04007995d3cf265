import QtQuick
import Tavrine

// A section page; a placeholder until it is built.
SectionPlaceholder {
    title: Theme.tr("Логи", "Logs")
    note: Theme.tr("Журналы программы и ядра.", "The program's and the core's logs.")
}
