// Whole-file saving and reading for the program's stored files: a save
// replaces the file atomically and keeps it private to the user, because the
// files hold server credentials and proxy passwords.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace tavrine {

// Replaces the file at path with data (creating its folder, private to the
// user); the file is readable and writable by its owner only. The data
// reaches the disk before it replaces the old file. On failure returns
// false, sets *error when given, and leaves the old file as it was. Saves of
// one file from several threads run one after the other.
bool saveFileAtomically(const QString &path, const QByteArray &data, QString *error = nullptr);

// Saves a JSON object as compact text (members sorted by key).
bool saveJsonObject(const QString &path, const QJsonObject &object, QString *error = nullptr);

// Reads a file as a JSON object; a missing, unreadable or broken file, or one
// whose top level is not an object, gives an empty object. Temporary files
// that an interrupted save of it left behind are removed first.
QJsonObject readJsonObject(const QString &path);

// readJsonObject that also says why a file that exists gave no object.
struct JsonFileRead {
    QJsonObject object;
    // Empty when the file is missing or read whole; else the reason.
    QString damage;
};
JsonFileRead readJsonFile(const QString &path);

// Copies a damaged file to "<path>.damaged" (replacing an older copy), so
// the next save cannot take what it held. False when no copy was made.
bool keepDamagedCopy(const QString &path);

// Removes the temporary files ("<name>.XXXXXX" beside it) that saves of
// path interrupted by a crash or a kill left behind; they may hold older
// credentials. Every store calls it when it loads its file; it waits for a
// save of that file under way, whose temporary it would take otherwise.
void removeStaleTemporaries(const QString &path);

// Whether a file name is that of such a temporary file of a name.
bool isSaveTemporary(const QString &fileName);

// Writes all of data to an open descriptor, again after interruptions.
bool writeAll(int fd, const QByteArray &data);
// Makes a folder's entries (a rename, a new file) reach the disk.
bool syncFolder(const QByteArray &folder);

// Fault injection for tests: asked before each step of every save. Fail
// makes the step fail as the system would; Crash stops the save right
// there, as if the process had been killed. It is asked with the file's
// lock held: it must not save or load that file itself.
namespace SaveFaults {
enum class Step { Create, Write, Sync, Link, Rename, SyncFolder };
enum class Fault { None, Fail, Crash };
extern std::function<Fault(Step)> hook;
} // namespace SaveFaults

} // namespace tavrine
