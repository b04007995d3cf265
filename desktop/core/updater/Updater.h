// The program's self-update: reads the channel's update.json from the
// maker's update folder (over https only, through the user's own servers
// when the folder is out of reach), derives the gate that can stop this
// version from connecting, and downloads, verifies and puts in place a
// newer version before restarting into it.
#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <memory>

class QNetworkReply;
class QProcess;
class QTemporaryDir;

namespace tavrine {

class CoreClient;

class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString version READ version NOTIFY changed)
    Q_PROPERTY(QVariantMap notes READ notes NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString gate READ gate NOTIFY changed)

public:
    using Done = std::function<void(const QByteArray &data, const QString &error)>;

    // How this copy of the program was installed; tests replace each answer.
    struct Platform {
        std::function<QString()> packageKind; // "deb", "rpm"; empty for an AppImage
        std::function<QString()> installedAppImage;
        std::function<bool()> isPackaged;
        std::function<bool()> gameMode;
        QString packagedProgram = QStringLiteral("/usr/bin/tavrine");
    };

    static constexpr int TimeoutMs = 60000;
    static constexpr qint64 MaxManifestBytes = 1024 * 1024;
    static constexpr qint64 MaxFileBytes = 512LL * 1024 * 1024;
    static inline const QString NotConfigured = QStringLiteral("updates are not configured in this build");
    static inline const QString Manifest = QStringLiteral("update.json");

    explicit Updater(QObject *parent = nullptr);
    ~Updater() override;

    // The maker's update host, copied from the build; tests point it at a
    // loopback server. Empty: updates are not configured.
    QString host;
    // The version that runs and the process the restart waits for.
    QString running;
    qint64 pid = 0;
    Platform platform;
    CoreClient *core = nullptr;
    std::function<QStringList()> relayConfigs;
    QString declinedVersion;

    QString state() const { return m_state; }
    QString version() const;
    QVariantMap notes() const;
    double progress() const { return m_progress; }
    QString error() const { return m_error; }
    QString gate() const { return m_gate; }
    bool beta() const { return m_beta; }
    bool headless() const { return m_headless; }
    QVariantMap manifest() const { return m_manifest; }

    // The channel's folders, each ending in "/".
    QStringList bases() const;
    QString betaSite() const;

    static bool newer(const QString &a, const QString &b);
    static QString gateFor(const QVariantMap &manifest, const QString &version);

    void setBeta(bool beta);
    void setHeadless(bool on) { m_headless = on; }
    void restoreGate(const QString &gate);
    bool installsByItself() const;
    QVariantMap asset() const;

    Q_INVOKABLE void check();
    Q_INVOKABLE void install();

    // One file of the channel's folder, directly and then through a relay.
    void fetch(const QString &name, int baseIndex, Done done);

signals:
    void changed();
    void quitRequested();

private:
    void setState(const QString &state, const QString &error);
    QNetworkRequest request(const QString &name, int baseIndex) const;
    void watch(QNetworkReply *reply, const QString &name);
    void fetchViaRelay(const QString &name, const QStringList &configs, int index, const QString &error, Done done);
    void downloaded(const QVariantMap &asset, const QByteArray &body, const QString &error);
    void replaceAppImage(const QByteArray &body, const QString &sha256);
    void savePackage(const QByteArray &body, const QString &sha256);
    void installPackage(const QString &path);
    void packageFinished(int exitCode, bool crashed);
    void restart();
    void fail(const QString &error) { setState(QStringLiteral("failed"), error); }

    QNetworkAccessManager m_network;
    QString m_state = QStringLiteral("idle");
    QVariantMap m_manifest;
    QVariantMap m_installAsset;
    double m_progress = 0;
    QString m_error;
    QString m_gate;
    bool m_headless = false;
    bool m_beta = false;
    std::unique_ptr<QTemporaryDir> m_packageDir;
    QString m_packagePath;
    QProcess *m_packageManager = nullptr;
};

} // namespace tavrine
