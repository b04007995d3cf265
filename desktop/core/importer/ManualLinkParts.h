// Helpers shared by the whole-configuration link builders: cutting a link,
// reading its query under alternative names, list and port values, and the
// envelope every link becomes. Internal to the importer.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrine::ManualLinks {

struct Parts {
    bool hasUser = false;
    QString user; // before the last "@", as written
    QString host; // without IPv6 brackets, not trimmed
    QString port; // as written; may be a list for Hysteria2
    QString name; // decoded fragment
    QMap<QString, QString> query; // keys decoded and lower-cased
};

QString schemeOf(const QString &text);
Parts split(const QString &link);
// The first of `names` whose trimmed value is not empty, trimmed.
QString param(const Parts &parts, const QStringList &names);
QJsonArray list(const QString &text);
// 1..65535, or 0 when the text is no valid port.
int portNumber(const QString &text);
QJsonObject config(const QString &name, const QString &host, int port, QJsonObject outbound);

std::optional<QJsonObject> hysteria(const QString &link);
std::optional<QJsonObject> socks(const QString &link);
std::optional<QJsonObject> wireGuard(const QString &link);

} // namespace tavrine::ManualLinks
