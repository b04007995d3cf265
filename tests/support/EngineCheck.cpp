/*
 * Checks a configuration with the engine's own test mode. coreCheck() first passes it through the
 * core's loader in asCoreSends(), then gives the resulting JSON to engineTest(), which runs the
 * engine as a child process. An exit code of -1 covers a refusal, a failed start, a timeout and a
 * crash; the text tells them apart.
 */
#include "EngineCheck.h"

#include "engine/ConfigChain.h"
#include "engine/Engine.h"

#include <QProcess>

namespace tavrine::test {

QString enginePath()
{
    return QString::fromStdString(engine::program());
}

EngineVerdict engineTest(const QString &config, const QString &assetDir)
{
    QProcess engine;
    if (!assetDir.isEmpty()) {
        // The process environment is replaced as a whole, so it starts from a copy of the current
        // one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("xray.location.asset"), assetDir);
        engine.setProcessEnvironment(env);
    }
    engine.setProcessChannelMode(QProcess::MergedChannels);
    engine.start(enginePath(), {QStringLiteral("-test"), QStringLiteral("-config"), QStringLiteral("stdin:")});
    if (!engine.waitForStarted(10000))
        return {-1, QStringLiteral("cannot start ") + enginePath() + QStringLiteral(": ") + engine.errorString()};
    engine.write(config.toUtf8());
    // Closing the channel gives the engine the end of its input.
    engine.closeWriteChannel();
    if (!engine.waitForFinished(30000)) {
        engine.kill();
        // Reaps the killed process before its QProcess is destroyed.
        engine.waitForFinished();
        return {-1, QStringLiteral("no answer")};
    }
    return {engine.exitStatus() == QProcess::NormalExit ? engine.exitCode() : -1,
            QString::fromUtf8(engine.readAll()).trimmed()};
}

CoreLoaded asCoreSends(const QString &config)
{
    engine::Config loaded;
    const std::string error = loadEngineConfig(config.toStdString(), loaded);
    // On an error the config stays empty, and on success the refusal does, so callers test the
    // refusal.
    if (!error.empty())
        return {QString(), QString::fromStdString(error)};
    return {QString::fromStdString(loaded.json.dump()), QString()};
}

EngineVerdict coreCheck(const QString &config, const QString &assetDir)
{
    const CoreLoaded loaded = asCoreSends(config);
    if (!loaded.refusal.isEmpty())
        return {-1, QStringLiteral("the core refuses it: ") + loaded.refusal};
    return engineTest(loaded.config, assetDir);
}

} // namespace tavrine::test
