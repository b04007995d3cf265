/*
 * Holds the user's settings in memory and mirrors them to one JSON file. The constructor fills the
 * map from the file, key by key against the defaults table, and then runs the one-time migrations.
 * Later changes arrive by two ways: program code goes through set(), which saves and announces at
 * once, while interface writes pass through updateValue(), which does both a turn later. Each of
 * these raises the revision before announcing. Every save writes the whole map, so the typed
 * accessors and the group records read memory, not the file.
 */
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
    // The default's type decides how the JSON is read. A list key never falls back to its default:
    // a value that is no array gives an empty list, and an item that is no text becomes an empty
    // text.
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
        // JSON numbers arrive as doubles. With a default of 7, a stored 12 gives 12, the text "12"
        // gives 7, and 12.5 or 3000000000 gives 0, because a number of the right kind that no int
        // can hold counts as empty, not as missing.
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
    // Only numeric types wider than int need the range check. A text is left to the conversion,
    // which reports its own failure.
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

// Passing `this` to the base lets the interface see this class's own signals and invokable methods
// beside the keys.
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
    // A damaged file starts the program on defaults, but the user's choices
    // in it are copied aside before the next change saves over it; when no
    // copy can be made the file is left alone and nothing is saved.
    const JsonFileRead read = readJsonFile(m_path);
    if (!read.damage.isEmpty()) {
        // Once set, the flag holds for the life of the object: changes still work in memory, but
        // save() returns without writing.
        m_saveRefused = !keepDamagedCopy(m_path);
        qWarning("settings.json is damaged (%s); %s", qUtf8Printable(read.damage),
                 m_saveRefused ? "it could not be copied aside and is not saved over"
                               : "kept as settings.json.damaged, starting on defaults");
    }
    const QJsonObject &json = read.object;
    QVariantHash values;
    values.reserve(m_defaults.size());
    // The walk follows the defaults, not the file, so every known key gets a value. A key the
    // table lacks is not loaded, and the next save drops it from the file.
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
        const QJsonValue value = json.value(it.key());
        values.insert(it.key(), value.isUndefined() || value.isNull() ? it.value() : typedValue(value, it.value()));
    }
    // One batch: the property map builds its properties far faster than key by key.
    insert(values);
    // The migrations read the map through the accessors, so they must follow the insert above.
    migrate(!json.isEmpty());
}

void Settings::migrate(bool fileHadContent)
{
    bool ran = false;
    // Runs a change only while its marker is false, then sets the marker. Both go straight into
    // the map without a revision or a signal, and one save at the end covers all that ran.
    const auto once = [&](QLatin1String marker, const auto &change) {
        if (flag(marker))
            return;
        change();
        insert(marker, true);
        ran = true;
    };

    // One filled device field is enough to switch the advanced settings on; a field of blanks
    // counts as empty.
    once(SettingsKey::AdvancedSettingsV1, [&] {
        for (QLatin1String key :
             {SettingsKey::DeviceHwid, SettingsKey::DeviceOs, SettingsKey::DeviceOsVersion, SettingsKey::DeviceModel}) {
            if (!text(key).trimmed().isEmpty()) {
                insert(SettingsKey::AdvancedSettings, true);
                break;
            }
        }
    });
    once(SettingsKey::PingResultUserV1, [&] {
        if (text(SettingsKey::PingResult) == QLatin1String("ICON"))
            insert(SettingsKey::PingResultUser, QStringLiteral("ICON"));
    });
    // Unlike the others, this one looks at no earlier value: a stored true becomes false once, and
    // a later choice of true stays.
    once(SettingsKey::DnsThroughVpnOffV1, [&] { insert(SettingsKey::DnsThroughVpn, false); });
    // Only the exact values 10 and "DOUBLE" are replaced; a timeout of 15 is kept.
    once(SettingsKey::PingFastV1, [&] {
        if (number(SettingsKey::PingTimeout) == 10)
            insert(SettingsKey::PingTimeout, 7);
        if (text(SettingsKey::PingMode) == QLatin1String("DOUBLE"))
            insert(SettingsKey::PingMode, QStringLiteral("SINGLE"));
    });
    once(SettingsKey::PingUrlV1, [&] {
        if (text(SettingsKey::PingUrl) == SettingsDefaults::FormerPingUrl)
            insert(SettingsKey::PingUrl, DefaultPingUrl);
    });

    // On a first start the markers reach the file with the first real change.
    if (ran && fileHadContent)
        save();
}

void Settings::set(QLatin1String key, const QVariant &value)
{
    if (contains(key) && QQmlPropertyMap::value(key) == value)
        return;
    // The order matters: a listener of changed() must find the new value and its revision already
    // in place. The value keeps the type the caller gave, as only updateValue() converts.
    insert(key, value);
    stored(key);
    save();
    emit changed(key);
}

void Settings::save() const
{
    if (m_saveRefused)
        return;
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
        // A script value, such as an array from the interface, has to be unwrapped first, or its
        // type would not match the target.
        if (result.userType() == qMetaTypeId<QJSValue>())
            result = result.value<QJSValue>().toVariant();
        if (result.metaType() != target) {
            // Checked before convert(), which overwrites the input. Writing 3000000000 to an int
            // key thus stores 0 instead of a wrapped number.
            const bool fits = fitsInt(result, target);
            if (!result.convert(target) || !fits)
                result = QVariant(target); // the target type's empty value
        }
    }
    // The map holds `result` once this returns.
    stored(key);
    // Queued because save() reads the map, which still holds the old value until this method
    // returns. With `this` as context, the call is dropped if the object is destroyed first.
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
    const QString routingKey = SettingsKey::Routing;
    const QVariant routingValue = QQmlPropertyMap::value(routingKey);
    for (auto it = m_defaults.cbegin(); it != m_defaults.cend(); ++it) {
        if (it.key() == SettingsKey::TelemetryId || (keepRouting && it.key() == routingKey))
            continue;
        // The migrations stay done: run again at the next start they would
        // rewrite values the user chose after the reset.
        if (it.key().endsWith(QLatin1String("_v1")))
            continue;
        // Listeners run inside the loop, when keys later in the order may still hold old values.
        // The file is written once, after the loop.
        if (QQmlPropertyMap::value(it.key()) != it.value()) {
            insert(it.key(), it.value());
            stored(it.key());
            emit changed(it.key());
        }
    }
    // The loop skipped this key, so the line matters only if a listener changed it meanwhile.
    if (keepRouting)
        insert(routingKey, routingValue);
    save();
}

// The three accessors convert what the map holds; a key absent from it reads as false, an empty
// text or 0.
bool Settings::flag(QLatin1String key) const
{
    return QQmlPropertyMap::value(key).toBool();
}

QString Settings::text(QLatin1String key) const
{
    return QQmlPropertyMap::value(key).toString();
}

int Settings::number(QLatin1String key) const
{
    return QQmlPropertyMap::value(key).toInt();
}

FragmentSettings Settings::fragment() const
{
    FragmentSettings f;
    f.enabled = flag(SettingsKey::FragmentEnabled);
    f.packets = text(SettingsKey::FragmentPackets);
    f.length = text(SettingsKey::FragmentLength);
    f.interval = text(SettingsKey::FragmentInterval);
    f.maxSplit = text(SettingsKey::FragmentMaxSplit);
    f.noises = flag(SettingsKey::FragmentNoises);
    f.noiseType = text(SettingsKey::NoiseType);
    f.noisePacket = text(SettingsKey::NoisePacket);
    f.noiseRange = text(SettingsKey::NoiseRange);
    f.noiseDelay = text(SettingsKey::NoiseDelay);
    return f;
}

// Each field is set on its own, so three changed fields mean three saves and three signals, and a
// listener may see a group that is half new. Equal fields cost nothing.
void Settings::setFragment(const FragmentSettings &f)
{
    set(SettingsKey::FragmentEnabled, f.enabled);
    set(SettingsKey::FragmentPackets, f.packets);
    set(SettingsKey::FragmentLength, f.length);
    set(SettingsKey::FragmentInterval, f.interval);
    set(SettingsKey::FragmentMaxSplit, f.maxSplit);
    set(SettingsKey::FragmentNoises, f.noises);
    set(SettingsKey::NoiseType, f.noiseType);
    set(SettingsKey::NoisePacket, f.noisePacket);
    set(SettingsKey::NoiseDelay, f.noiseDelay);
    set(SettingsKey::NoiseRange, f.noiseRange);
}

MuxSettings Settings::mux() const
{
    MuxSettings m;
    m.enabled = flag(SettingsKey::Mux);
    m.concurrency = number(SettingsKey::MuxConcurrency);
    m.xudp = number(SettingsKey::MuxXudp);
    m.quic = text(SettingsKey::MuxQuic);
    return m;
}

void Settings::setMux(const MuxSettings &m)
{
    set(SettingsKey::Mux, m.enabled);
    set(SettingsKey::MuxConcurrency, m.concurrency);
    set(SettingsKey::MuxXudp, m.xudp);
    set(SettingsKey::MuxQuic, m.quic);
}

// The values are given by position, so their order must match the fields of DeviceIdentity.
DeviceIdentity Settings::customDevice() const
{
    return {text(SettingsKey::DeviceHwid), text(SettingsKey::DeviceOs), text(SettingsKey::DeviceOsVersion),
            text(SettingsKey::DeviceModel)};
}

// The whole state lives as JSON text under one key. Text that does not parse to an object is read
// as an empty object.
RoutingState Settings::routing() const
{
    return RoutingState::fromJson(QJsonDocument::fromJson(text(SettingsKey::Routing).toUtf8()).object());
}

void Settings::setRouting(const RoutingState &state)
{
    set(SettingsKey::Routing, QString::fromUtf8(QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact)));
}

} // namespace tavrine
