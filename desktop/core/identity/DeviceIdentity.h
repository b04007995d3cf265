// The device data sent to subscription providers (hwid, OS name and version,
// model), the rules by which the user's values replace the machine's, and the
// machine id the hwid is derived from.
#pragma once

#include <QString>
#include <QStringList>

namespace tavrine {

struct DeviceIdentity {
    QString hwid;
    QString os;
    QString osVersion;
    QString model;

    // Printable ASCII only (0x20..0x7E); the empty text is valid.
    static bool isValidValue(const QString &text);
    // 16 lower-case hex digits from the system's secure random source.
    static QString randomHwid();
    // Each field of `other` that is not blank (trimmed) replaces this one's.
    DeviceIdentity overriddenBy(const DeviceIdentity &other) const;

    bool operator==(const DeviceIdentity &) const = default;
};

// Where the machine id is looked for, in order.
QStringList defaultMachineIdFiles();

// The trimmed content of the first of `files` that is not empty; when none
// is, the user name (from USER) immediately followed by the host name.
QString readMachineId(const QStringList &files = defaultMachineIdFiles());

// The hwid of a machine id: the first 16 lower-case hex digits of the
// SHA-256 of its UTF-8 bytes.
QString hwidOfMachineId(const QString &machineId);

} // namespace tavrine
