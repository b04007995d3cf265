#include "identity/DeviceIdentity.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QSysInfo>

namespace tavrine {

bool DeviceIdentity::isValidValue(const QString &text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

QString DeviceIdentity::randomHwid()
{
    QString out;
    out.reserve(16);
    for (int i = 0; i < 8; ++i) {
        const quint32 byte = QRandomGenerator::system()->generate() >> 24;
        out += QString::number(byte, 16).rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

DeviceIdentity DeviceIdentity::overriddenBy(const DeviceIdentity &other) const
{
    const auto pick = [](const QString &mine, const QString &theirs) {
        const QString trimmed = theirs.trimmed();
        return trimmed.isEmpty() ? mine : trimmed;
    };
    return {pick(hwid, other.hwid), pick(os, other.os), pick(osVersion, other.osVersion), pick(model, other.model)};
}

QStringList defaultMachineIdFiles()
{
    return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")};
}

QString readMachineId(const QStringList &files)
{
    for (const QString &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString id = QString::fromUtf8(file.readAll()).trimmed();
        if (!id.isEmpty())
            return id;
    }
    return qEnvironmentVariable("USER") + QSysInfo::machineHostName();
}

QString hwidOfMachineId(const QString &machineId)
{
    const QByteArray digest = QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toHex().left(16));
}

} // namespace tavrine
