// A repository on a private data folder beside a loopback subscription
// server, with helpers that wait for downloads and imports to complete.
#pragma once

#include "LoopbackHttpServer.h"
#include "TestSupport.h"
#include "profiles/ProfileRepository.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QtTest>
#include <memory>

namespace tavrine::test {

// A VLESS share link; the host tells configurations apart.
inline QByteArray shareLink(const QByteArray &name, const QByteArray &host)
{
    return QByteArray("vless://11111111-2222-3333-4444-555555555555@") + host + ":443#" + name;
}

inline Profile storedProfile(const QString &id, const QString &name, const QString &subscriptionId)
{
    Profile p;
    p.id = id;
    p.name = name;
    p.subscriptionId = subscriptionId;
    Outbound o;
    o.address = QStringLiteral("old.example");
    o.port = 1;
    p.outbound = o;
    p.address = o.address;
    p.port = o.port;
    return p;
}

inline StoredData readStored(const QString &path)
{
    return StoredData::fromJson(QJsonDocument::fromJson(readFile(path)).object());
}

// The end of the repository's own work: no refresh running and the
// downloads it finished with gone (they go on the next turn of the event
// loop). Only then can a test say that something did not happen, such as a
// second completion: nothing is left that could still bring one.
inline void settle(const ProfileRepository &repo, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!repo.refreshingIds().isEmpty() && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Waits until *flag is set (or 20 s pass); false on time-out.
inline bool waitFor(const bool &flag, int timeoutMs = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!flag && timer.elapsed() < timeoutMs)
        QTest::qWait(5);
    return flag;
}

struct RepositoryFixture {
    TempDataDir dir;
    QString path = dir.file(QStringLiteral("data/profiles.json"));
    LoopbackHttpServer http;
    std::unique_ptr<ProfileRepository> repo;
    DeviceIdentity machine {QStringLiteral("machinehwid00001"), QStringLiteral("Linux"), QStringLiteral("12"),
                            QStringLiteral("PC")};

    // Starts the server and opens the repository on `seed` (written first).
    bool open(const StoredData &seed = {})
    {
        if (!http.start())
            return false;
        if (seed != StoredData() && !writeFile(path, QJsonDocument(seed.toJson()).toJson()))
            return false;
        repo = std::make_unique<ProfileRepository>(path, machine);
        return true;
    }

    // Opens the repository on `seed` (written first) once the server runs,
    // for seeds that name the server's own URLs.
    bool openOn(const StoredData &seed)
    {
        if (!writeFile(path, QJsonDocument(seed.toJson()).toJson()))
            return false;
        repo = std::make_unique<ProfileRepository>(path, machine);
        return true;
    }

    // Subscription defaults that reject (or allow) a link already stored.
    void setRejectDuplicates(bool reject)
    {
        repo->defaults = [reject] {
            SubscriptionDefaults d;
            d.rejectDuplicates = reject;
            return d;
        };
    }

    // Runs a refresh to its end; the error, or "<no answer>".
    // Shared with the completion, which may outlive a wait that timed out.
    struct Outcome {
        bool done = false;
        int calls = 0;
        int added = -1;
        QString error = QStringLiteral("<no answer>");
    };

    static ProfileRepository::Done recorder(const std::shared_ptr<Outcome> &out)
    {
        return [out](const QString &e) {
            out->done = true;
            ++out->calls;
            out->error = e;
        };
    }

    Outcome refresh(const QString &id)
    {
        auto out = std::make_shared<Outcome>();
        repo->refresh(id, recorder(out));
        waitFor(out->done);
        settle(*repo);
        return *out;
    }

    Outcome add(const QString &url, const Subscription &templ = {})
    {
        auto out = std::make_shared<Outcome>();
        repo->addSubscription(url, templ, recorder(out));
        waitFor(out->done);
        settle(*repo);
        return *out;
    }

    Outcome import(const QString &text)
    {
        auto out = std::make_shared<Outcome>();
        repo->import(text, [out](int added, const QString &e) {
            out->done = true;
            ++out->calls;
            out->added = added;
            out->error = e;
        });
        waitFor(out->done);
        settle(*repo);
        return *out;
    }

    QStringList profileIds(const QString &subscriptionId) const
    {
        QStringList out;
        for (const Profile &p : repo->storedData().profiles) {
            if (p.subscriptionId == subscriptionId)
                out << p.id;
        }
        return out;
    }
};

} // namespace tavrine::test
