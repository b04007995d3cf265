// Helpers shared by the whole-configuration link builders: cutting a link,
// reading its query under alternative names, list and port values, and the
// envelope every link becomes. Internal to the importer.
#pragma once

#include "importer/JsonText.h"
#include "importer/ShareUrl.h"
#include "util/JsonRead.h"

#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

namespace tavrine::ManualLinks {

struct Parts {
    bool hasUser = false;
    QString user; // before the last "@", as written
    QString host; // without IPv6 brackets, not trimmed
    QString port; // as written; may be a list for Hysteria2
    QString name; // decoded fragment
    QueryParams query; // keys decoded and lower-cased
};

Parts split(QStringView link);
// The first of `names` whose trimmed value is not empty, trimmed.
QString param(const Parts &parts, std::initializer_list<QStringView> names);
// The items of a list separated by "," or line breaks, trimmed, blanks left
// out.
QStringList list(const QString &text);
// 1..65535, or 0 when the text is no valid port.
int portNumber(QStringView text);

// A link's whole configuration as JSON text, with what a server list shows
// of it.
struct LinkConfig {
    QString json;
    QString remarks;
    // The server the proxy outbound names; empty with port 0 when none.
    ServerAddress server;
    QString transport;
};
// The envelope every link becomes: the outbound tagged "proxy", then
// "direct" and "block".
LinkConfig config(const QString &name, const QString &host, int port, jsontext::Object outbound, ServerAddress server,
                  QString transport);

std::optional<LinkConfig> hysteria(QStringView link);
std::optional<LinkConfig> socks(QStringView link);
std::optional<LinkConfig> wireGuard(QStringView link);

} // namespace tavrine::ManualLinks
