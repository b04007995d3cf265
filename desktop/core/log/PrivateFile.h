// Appending to log files that only their owner may read: they quote engine
// and core messages, which can hold pieces of a user's configuration.
#pragma once

#include <QByteArray>
#include <QString>

namespace tavrine {

// Appends data to the file at path, creating it owner-only (0600); an
// existing file with wider rights is narrowed first. When the file has grown
// past maxBytes (0: no bound) it is emptied before the append. False when
// the file cannot be opened or written.
bool appendPrivately(const QString &path, const QByteArray &data, qint64 maxBytes = 0);

} // namespace tavrine
