/*
 * Adapts a configuration to v2ray 4.34 and runs the engine on it for a verdict. The two steps are
 * separate: v2rayTest passes its text on unchanged, so a caller that needs the adaptation runs
 * forV2ray434 first. The calls share no state; each check starts a process of its own and blocks
 * until it ends or a timeout runs out.
 */
#include "V2rayCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace tavrine::test {

QString v2rayPath()
{
    return QStringLiteral("/usr/bin/v2ray");
}

QString forV2ray434(const QString &config)
{
    // Text that does not parse to a JSON object gives an empty root, and the result is then
    // {"inbounds":[]}.
    QJsonObject root = QJsonDocument::fromJson(config.toUtf8()).object();
    for (const QString &key : root.keys())
        if (key.startsWith(QLatin1String("tavrine")))
            root.remove(key);
    if (root.contains(QLatin1String("routing"))) {
        QJsonObject routing = root.value(QLatin1String("routing")).toObject();
        QJsonArray rules;
        // toObject() returns copies, so edited rules are gathered in a new array and put back
        // level by level. A rule that already has a type keeps it.
        for (const QJsonValue &v : routing.value(QLatin1String("rules")).toArray()) {
            QJsonObject rule = v.toObject();
            if (!rule.contains(QLatin1String("type")))
                rule.insert(QLatin1String("type"), QStringLiteral("field"));
            rules.append(rule);
        }
        routing.insert(QLatin1String("rules"), rules);
        root.insert(QLatin1String("routing"), routing);
    }
    QJsonArray inbounds;
    for (const QJsonValue &v : root.value(QLatin1String("inbounds")).toArray()) {
        QJsonObject in = v.toObject();
        QJsonObject sniffing = in.value(QLatin1String("sniffing")).toObject();
        if (sniffing.contains(QLatin1String("destOverride"))) {
            QJsonArray dest;
            for (const QJsonValue &d : sniffing.value(QLatin1String("destOverride")).toArray())
                if (d.toString() != QLatin1String("quic"))
                    dest.append(d);
            sniffing.insert(QLatin1String("destOverride"), dest);
            in.insert(QLatin1String("sniffing"), sniffing);
        }
        inbounds.append(in);
    }
    root.insert(QLatin1String("inbounds"), inbounds);
    return QString::fromUtf8(QJsonDocument(root).toJson(QJsonDocument::Compact));
}

EngineVerdict v2rayTest(const QString &config, const QString &assetDir)
{
    QProcess engine;
    if (!assetDir.isEmpty()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("v2ray.location.asset"), assetDir);
        engine.setProcessEnvironment(env);
    }
    engine.setProcessChannelMode(QProcess::MergedChannels);
    engine.start(v2rayPath(), {QStringLiteral("-test"), QStringLiteral("-config"), QStringLiteral("stdin:")});
    if (!engine.waitForStarted(10000))
        return {-1, QStringLiteral("cannot start ") + v2rayPath() + QStringLiteral(": ") + engine.errorString()};
    engine.write(config.toUtf8());
    // End of input marks the configuration as complete; a reader of stdin would otherwise wait for
    // more.
    engine.closeWriteChannel();
    if (!engine.waitForFinished(30000)) {
        engine.kill();
        engine.waitForFinished();
        return {-1, QStringLiteral("no answer")};
    }
    // After a crash the exit code means nothing, so that gives -1 too, but with whatever was
    // printed.
    return {engine.exitStatus() == QProcess::NormalExit ? engine.exitCode() : -1,
            QString::fromUtf8(engine.readAll()).trimmed()};
}

} // namespace tavrine::test
