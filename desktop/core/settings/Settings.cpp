#include "settings/Settings.h"

#include "model/AppPaths.h"
#include "settings/SettingsDefaults.h"
#include "util/AtomicFile.h"

#include <QJSValue>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace tavrine {

// A public connectivity-check URL that answers 204.
const QString Settings::DefaultPingUrl = QStringLiteral("https://www.gstatic.com/generate_204");

namespace {

// A JSON value for a key whose default is `def`; the default when the
// value has the wrong kind.
QVariant typedValue(const QJsonValue &value, const QVariant &def)
{
    switch (def.typeId()) {
    case QMetaType::QStringList: {
        QStringList list;
        const QJsonArray array = value.toArray();
        list.reserve(array.size());
        for (const QJsonValue &item : array)
            list << item.toString();
        return list;
    }
    case QMetaType::Bool:
        return value.isBool() ? QVariant(value.toBool()) : def;
    case QMetaType::Int: {
        if (!value.isDouble())
            return def;
        const double v = value.toDouble();
        const bool whole =
            std::trunc(v) == v && v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
        return whole ? int(v) : 0;
    }
    default:
        return value.isString() ? QVariant(value.toString()) : def;
    }
}

// False for a number that an int key cannot hold: the variant conversion
// would wrap it into some other number.
bool fitsInt(const QVariant &input, QMetaType target)
{
    if (target.id() != QMetaType::Int)
        return true;
    switch (input.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::UInt: {
        const double v = input.toDouble();
        return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
    }
    default:
        return true;
    }
}

} // namespace

Settings::Settings(const QString &path, QObject *parent)
    : QQmlPropertyMap(this, parent)
    , m_path(path)
    , m_defaults(SettingsDefaults::table())
{
    load();
}

QString Settings::defaultPath()
{
    return AppPaths::dataDir() + QStringLiteral("/settings.json");
}

void Settings::load()
{
    const QJsonObject json = readJsonObject(m_path);
    QVariantHash values;
    values.reserve(m_defaults.size());
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
        const QJsonValue value = json.value(it.key());
        values.insert(it.key(), value.isUndefined() || value.isNull() ? it.value() : typedValue(value, it.value()));
    }
    // One batch: the property map builds its properties far faster than key by key.
    insert(values);
    migrate(!json.isEmpty());
}

void Settings::migrate(bool fileHadContent)
{
    bool ran = false;
    const auto once = [&](const char *marker, const auto &change) {
        const QString key = QString::fromLatin1(marker);
        if (flag(key))
            return;
        change();
        insert(key, true);
        ran = true;
    };

    once("advanced_settings_v1", [&] {
        for (const char *key : {"device_hwid", "device_os", "device_os_version", "device_model"}) {
            if (!text(QString::fromLatin1(key)).trimmed().isEmpty()) {
                insert(QStringLiteral("advanced_settings"), true);
                break;
            }
        }
    });
    once("ping_result_user_v1", [&] {
        if (text(QStringLiteral("ping_result")) == QLatin1String("ICON"))
            insert(QStringLiteral("ping_result_user"), QStringLiteral("ICON"));
    });
    once("dns_through_vpn_off_v1", [&] { insert(QStringLiteral("dns_through_vpn"), false); });
    once("ping_fast_v1", [&] {
        if (number(QStringLiteral("ping_timeout")) == 10)
            insert(QStringLiteral("ping_timeout"), 7);
        if (text(QStringLiteral("ping_mode")) == QLatin1String("DOUBLE"))
            insert(QStringLiteral("ping_mode"), QStringLiteral("SINGLE"));
    });
    once("ping_url_v1", [&] {
        if (text(QStringLiteral("ping_url")) == SettingsDefaults::FormerPingUrl)
            insert(QStringLiteral("ping_url"), DefaultPingUrl);
    });

    // On a first start the markers reach the file with the first real change.
    if (ran && fileHadContent)
        save();
}

void Settings::set(const QString &key, const QVariant &value)
{
    if (contains(key) && QQmlPropertyMap::value(key) == value)
        return;
    insert(key, value);
    save();
    emit changed(key);
}

void Settings::save() const
{
    QJsonObject json;
    const QStringList names = keys();
    for (const QString &key : names) {
        const QVariant v = QQmlPropertyMap::value(key);
        if (v.typeId() == QMetaType::QStringList)
            json.insert(key, QJsonArray::fromStringList(v.toStringList()));
        else
            json.insert(key, QJsonValue::fromVariant(v));
    }

    // The file holds proxy passwords: saved owner-only, like profiles.json.
    // A failed save is silent and leaves the earlier file whole.
    saveJsonObject(m_path, json);
}

QVariant Settings::updateValue(const QString &key, const QVariant &input)
{
    QVariant result = input;
    const auto def = m_defaults.constFind(key);
    if (def != m_defaults.cend()) {
        const QMetaType target = def->metaType();
        if (result.userType() == qMetaTypeId<QJSValue>())
            result = result.value<QJSValue>().toVariant();
        if (result.metaType() != target) {
            const bool fits = fitsInt(result, target);
            if (!result.convert(target) || !fits)
                result = QVariant(target); // the target type's empty value
        }
    }
    QMetaObject::invokeMethod(
        this,
        [this, key] {
        save();
        emit changed(key);
        },
        Qt::QueuedConnection);
    return result;
}

void Settings::reset(bool keepRouting)
{
    const QString routingKey = QStringLiteral("routing");
    const QVariant routingValue = QQmlPropertyMap::value(routingKey);
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
        if (it.key() == QLatin1String("telemetry_id") || (keepRouting && it.key() == routingKey))
            continue;
        // The migrations stay done: run again at the next start they would
        // rewrite values the user chose after the reset.
        if (it.key().endsWith(QLatin1String("_v1")))
            continue;
        if (QQmlPropertyMap::value(it.key()) != it.value()) {
            insert(it.key(), it.value());
            emit changed(it.key());
        }
    }
    if (keepRouting)
        insert(routingKey, routingValue);
    save();
}

bool Settings::flag(const QString &key) const
{
    return QQmlPropertyMap::value(key).toBool();
}

QString Settings::text(const QString &key) const
{
    return QQmlPropertyMap::value(key).toString();
}

int Settings::number(const QString &key) const
{
    return QQmlPropertyMap::value(key).toInt();
}

FragmentSettings Settings::fragment() const
{
    FragmentSettings f;
    f.enabled = flag(QStringLiteral("fragment_enabled"));
    f.packets = text(QStringLiteral("fragment_packets"));
    f.length = text(QStringLiteral("fragment_length"));
    f.interval = text(QStringLiteral("fragment_interval"));
    f.maxSplit = text(QStringLiteral("fragment_max_split"));
    f.noises = flag(QStringLiteral("fragment_noises"));
    f.noiseType = text(QStringLiteral("noise_type"));
    f.noisePacket = text(QStringLiteral("noise_packet"));
    f.noiseRange = text(QStringLiteral("noise_range"));
    f.noiseDelay = text(QStringLiteral("noise_delay"));
    return f;
}

void Settings::setFragment(const FragmentSettings &f)
{
    set(QStringLiteral("fragment_enabled"), f.enabled);
    set(QStringLiteral("fragment_packets"), f.packets);
    set(QStringLiteral("fragment_length"), f.length);
    set(QStringLiteral("fragment_interval"), f.interval);
    set(QStringLiteral("fragment_max_split"), f.maxSplit);
    set(QStringLiteral("fragment_noises"), f.noises);
    set(QStringLiteral("noise_type"), f.noiseType);
    set(QStringLiteral("noise_packet"), f.noisePacket);
    set(QStringLiteral("noise_delay"), f.noiseDelay);
    set(QStringLiteral("noise_range"), f.noiseRange);
}

MuxSettings Settings::mux() const
{
    MuxSettings m;
    m.enabled = flag(QStringLiteral("mux"));
    m.concurrency = number(QStringLiteral("mux_concurrency"));
    m.xudp = number(QStringLiteral("mux_xudp"));
    m.quic = text(QStringLiteral("mux_quic"));
    return m;
}

void Settings::setMux(const MuxSettings &m)
{
    set(QStringLiteral("mux"), m.enabled);
    set(QStringLiteral("mux_concurrency"), m.concurrency);
    set(QStringLiteral("mux_xudp"), m.xudp);
    set(QStringLiteral("mux_quic"), m.quic);
}

DeviceIdentity Settings::customDevice() const
{
    return {text(QStringLiteral("device_hwid")), text(QStringLiteral("device_os")),
            text(QStringLiteral("device_os_version")), text(QStringLiteral("device_model"))};
}

RoutingState Settings::routing() const
{
    return RoutingState::fromJson(QJsonDocument::fromJson(text(QStringLiteral("routing")).toUtf8()).object());
}

void Settings::setRouting(const RoutingState &state)
{
    set(QStringLiteral("routing"), QString::fromUtf8(QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact)));
}

} // namespace tavrine
