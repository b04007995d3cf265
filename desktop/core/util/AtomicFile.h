// Whole-file saving and reading for the program's stored files: a save
// replaces the file atomically and keeps it private to the user, because the
// files hold server credentials and proxy passwords.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace tavrine {

// Replaces the file at path with data (creating its folder); the file is
// readable and writable by its owner only. On failure returns false, sets
// *error when given, and leaves the old file as it was.
bool saveFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr);

// Saves a JSON object as compact text (members sorted by key).
bool saveJsonObject(const QString &path, const QJsonObject &object, QString *error = nullptr);

// Reads a file as a JSON object; a missing, unreadable or broken file, or one
// whose top level is not an object, gives an empty object.
QJsonObject readJsonObject(const QString &path);

} // namespace tavrine
