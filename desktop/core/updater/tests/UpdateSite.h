// The update folders on a loopback HTTPS server whose certificate only the
// test process trusts, and an Updater pointed at them.
#pragma once

#include "HttpPeer.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "log/AppLog.h"
#include "updater/Updater.h"

#include <QCryptographicHash>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace tavrine::test {

// Lowercase hex, 64 characters for SHA-256. The Updater lowercases the manifest's digest before
// comparing it with its own, so tests may publish this value in either case.
inline QString sha256Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

inline QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Serves files by path; an unknown path is 404.
class UpdateSite {
public:
    // The handler looks the path up in files at each request, so an entry added or cleared after
    // construction counts from the next request on. It holds this, so the object must stay where
    // it was built.
    UpdateSite()
        : peer([this](const HttpRequest &request) {
            const auto found = files.constFind(request.url.path());
            if (found == files.constEnd())
                return HttpAnswer {404, "missing"};
            return found.value();
        },
               &trustedCertificate())
    { }

    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(peer.port()); }
    // The count grows over the whole life of the site. A test that publishes more than once has to
    // compare it with the count taken before.
    int requestsFor(const QString &path) const
    {
        int count = 0;
        for (const HttpRequest &request : peer.requests())
            count += request.url.path() == path ? 1 : 0;
        return count;
    }

    // Declared before peer, so it exists before the server can ask for a file and is destroyed
    // after the server.
    QHash<QString, HttpAnswer> files;
    HttpPeer peer;
};

class UpdaterFixture : public testing::Test {
protected:

    // An empty packageKind selects the AppImage branch of the install. Package tests replace it
    // after this has run.
    void SetUp() override
    {
        site = std::make_unique<UpdateSite>();
        updater.host = site->host();
        updater.running = QStringLiteral("2.7.21");
        updater.platform.packageKind = [] { return QString(); };
        updater.platform.gameMode = [] { return false; };
        updater.platform.isPackaged = [] { return true; };
    }

    void serveManifest(const QJsonObject &manifest, const QString &folder = QStringLiteral("/updates/linux/"))
    {
        site->files.insert(folder + QStringLiteral("update.json"), HttpAnswer {200, json(manifest)});
    }

    // Runs a check and waits until it has ended.
    void checkAndWait()
    {
        updater.check();
        ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state() != QLatin1String("checking"); }, 20000));
    }

    // Fits refusals, which end in "failed". A successful install stays in "downloading" until the
    // restart, so those tests wait for quitRequested instead.
    void waitWhileDownloading(int ms = 20000)
    {
        ASSERT_TRUE(QTest::qWaitFor([&] { return updater.state() != QLatin1String("downloading"); }, ms))
            << "still downloading; the log:\n" << AppLog::instance().text().toStdString();
    }

    std::unique_ptr<UpdateSite> site;
    Updater updater;
};

} // namespace tavrine::test
