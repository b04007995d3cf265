import QtQuick
import Tavrine

// A section page; a placeholder until it is built.
SectionPlaceholder {
    title: Theme.tr("Статистика", "Statistics")
    note: Theme.tr("Трафик по дням.", "Traffic per day.")
}
