// Programs that capture traffic for DPI bypassing and can break the tunnel:
// the core service finds and stops them, the controller keeps what was
// found and says when the conflict dialog is to open. Also the custom TUN
// provider configuration: the core's own as a template, and the check of
// the user's text before it is saved.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "engine/steps/DesktopConfig.h"
#include "lang/Lang.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tavrine {

namespace {

// Talks to the core over asynchronous calls: the answers arrive later in callbacks, which update
// the members and emit the signals listeners wait for. One pair of members, the joined names and
// the list of labels, holds the last finding; a check fills it, a successful stop empties it, and
// a failed call leaves it as it was. The TUN half keeps no state: the template goes out by signal,
// and the check of the user's text returns its verdict at once.
QStringList texts(const QJsonValue &value)
{
    QStringList out;
    for (const QJsonValue &item : value.toArray())
        out << item.toString();
    return out;
}

} // namespace

void AppController::checkInterceptors(int reason)
{
    m_core->call(QStringLiteral("interceptors"), {}, 5000,
                 [this, reason](const QJsonObject &result, const QString &error) {
        // A failed call says nothing about what is running, so the last finding stays instead of
        // being cleared.
        if (!error.isEmpty())
            return;
        const QStringList names = texts(result.value(QStringLiteral("names")));
        const QStringList labels = texts(result.value(QStringLiteral("labels")));
        // After a reconnect only a program not listed yet is news.
        const bool announce = reason == Fresh ? !labels.isEmpty()
                                              : std::any_of(labels.begin(), labels.end(), [this](const QString &label) {
                                                    // This looks at the list from the previous check, so
                                                    // it has to run before setInterceptor replaces it.
                                                    // With A stored and A, B found, B is missing from
                                                    // the old list and the result is true; with A found
                                                    // again it is false.
                                                    return !m_interceptorPrograms.contains(label);
                                                });
        // Called for an empty result too: that is how a program that has since exited disappears
        // from the stored finding.
        setInterceptor(names.join(QStringLiteral(", ")), labels);
        if (names.isEmpty())
            return;
        AppLog::instance().add(AppLog::Init, false,
                               labels.join(QStringLiteral(", ")) + QStringLiteral(" is running and may break the VPN"));
        if (announce)
            emit interceptorFound();
    });
}

void AppController::setInterceptor(const QString &name, const QStringList &programs)
{
    // Both parts must match for the call to be a repeat; the signal then stays silent, so periodic
    // equal findings cause no updates.
    if (name == m_interceptor && programs == m_interceptorPrograms)
        return;
    m_interceptor = name;
    m_interceptorPrograms = programs;
    emit interceptorChanged();
}

void AppController::stopInterceptors()
{
    if (m_testMode) {
        showMessage(QStringLiteral("self-test: would stop ") + m_interceptor);
        return;
    }
    // The reply speaks of what was asked to stop, whatever a check found since.
    const QString name = m_interceptor;
    m_core->call(QStringLiteral("stopInterceptors"), {}, 15000,
                 [this, name](const QJsonObject &result, const QString &error) {
        // Success needs both an empty error and nothing under "left"; a reply without that key
        // reads as an empty array and counts as success.
        if (error.isEmpty() && result.value(QStringLiteral("left")).toArray().isEmpty()) {
            AppLog::instance().add(AppLog::Init, false, name + QStringLiteral(" stopped"));
            setInterceptor(QString(), {});
            showMessage(
                t(QStringLiteral("Процессы выгружены: %1"), QStringLiteral("Processes unloaded: %1")).arg(name));
            return;
        }
        AppLog::instance().add(AppLog::Init, true, QStringLiteral("stopping ") + name + QStringLiteral(": ") + error);
        if (m_core->viaService()) {
            showMessage(t(QStringLiteral("Не удалось завершить %1: "), QStringLiteral("Couldn't stop %1: ")).arg(name)
                        + error);
        } else {
            showMessage(t(QStringLiteral("Не удалось завершить %1: нужна служба Tavrine или права администратора"),
                          QStringLiteral("Couldn't stop %1: it needs the Tavrine service or administrator rights"))
                            .arg(name));
        }
    });
}

void AppController::requestTunTemplate()
{
    DesktopConfig::TunProvider provider;
    provider.provider = QStringLiteral("singbox");
    provider.stack = m_settings->text(SettingsKey::DesktopTunStack).toLower();
    const int mtu = m_settings->number(SettingsKey::VpnMtu);
    // An unset or negative MTU falls back to 1500: 0 gives 1500, while 1400 is kept.
    provider.mtu = mtu > 0 ? mtu : 1500;
    provider.excluded = m_settings->text(SettingsKey::ExcludedRoutes);
    // The template is built on an empty JSON object, so none of the user's servers or rules are in
    // the request.
    const QString request = DesktopConfig::withTunProvider(QStringLiteral("{}"), provider, false);
    m_core->tunTemplate(request, [this](const QString &config, const QString &error) {
        QString reason = error;
        // A service older than the method does not know it.
        if (reason.startsWith(QLatin1String("unknown method")))
            reason = t(QStringLiteral("Обновите службу Tavrine: она не знает пользовательскую конфигурацию TUN"),
                       QStringLiteral("Update the Tavrine service: it doesn't know custom TUN configurations"));
        // Emitted on failure as well, so whoever asked gets an answer either way; the second
        // argument carries the reason.
        emit tunTemplateReady(config, reason);
    });
}

// Returns the first problem found as text for the user, or an empty string when the text may be
// saved. Only the outline is checked: other fields of the inbound are not looked at.
QString AppController::tunCustomProblem(const QString &text) const
{
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return t(QStringLiteral("Это не JSON-объект: %1"), QStringLiteral("Not a JSON object: %1"))
            .arg(parse.errorString());
    const QJsonObject root = document.object();
    const QJsonArray inbounds = root.value(QStringLiteral("inbounds")).toArray();
    // The type is compared with case, so "TUN" is refused, and so is an inbound without a type,
    // which reads as an empty string. Two inbounds fail on the count even if both are of type tun.
    if (!root.value(QStringLiteral("inbounds")).isArray() || inbounds.size() != 1
        || inbounds.first().toObject().value(QStringLiteral("type")).toString() != QLatin1String("tun"))
        return t(QStringLiteral("Нужен ровно один вход (inbounds) — типа tun"),
                 QStringLiteral("Exactly one inbound, of type tun"));
    // The presence of the key is enough to refuse, even when its value is null or an empty object.
    if (root.contains(QStringLiteral("experimental")))
        return t(QStringLiteral("Раздел experimental не поддерживается"),
                 QStringLiteral("The experimental section isn't supported"));
    return QString();
}

} // namespace tavrine
