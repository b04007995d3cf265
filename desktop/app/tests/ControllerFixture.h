// A controller over a private data folder, with the small fixtures its
// tests share: stored servers and subscriptions, and a wait on events.
#pragma once

#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "lang/Lang.h"

#include <gtest/gtest.h>
#include <memory>

namespace tavrine::test {

// Fills the outbound only. The profile's own address and port keep their defaults, so a test that
// reads those needs handServer or has to set them.
inline Profile storedServer(const QString &id, const QString &name, const QString &subscription,
                            const Outbound &outbound)
{
    Profile profile;
    profile.id = id;
    profile.name = name;
    profile.subscriptionId = subscription;
    profile.outbound = outbound;
    return profile;
}

// A complete VMess server on loopback. An empty subscription id makes it one that belongs to no
// provider.
inline Profile handServer(const QString &id, const QString &name, const QString &subscription = QString())
{
    Outbound outbound;
    outbound.protocol = Protocol::Vmess;
    outbound.address = QStringLiteral("127.0.0.1");
    outbound.port = 9;
    outbound.credential = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");
    outbound.encryption = QStringLiteral("auto");
    Profile profile = storedServer(id, name, subscription, outbound);
    // The profile repeats the address and port of its outbound, and the two have to agree.
    profile.address = outbound.address;
    profile.port = outbound.port;
    return profile;
}

inline Subscription storedSubscription(const QString &id, const QString &name)
{
    Subscription s;
    s.id = id;
    s.name = name;
    s.url = QStringLiteral("http://127.0.0.1:9/") + id;
    return s;
}

class ControllerFixture : public ::testing::Test {
protected:
    void SetUp() override { Lang::setRussian(false); }
    // Shuts the controller down before it is destroyed, while the data folder still exists. A test
    // that never asked for a controller skips both.
    void TearDown() override
    {
        if (m_controller) {
            m_controller->shutdown();
            m_controller.reset();
        }
    }

    // A controller over the data folder as the test left it.
    AppController &controller()
    {
        // Made on first use, so a test can put files into the data folder beforehand. After a
        // reset of m_controller the next call makes a new one over the same folder.
        if (!m_controller) {
            m_controller = std::make_unique<AppController>(false);
            prepare(*m_controller);
        }
        return *m_controller;
    }
    // What a suite sets on each controller the fixture makes.
    virtual void prepare(AppController &) { }
    // Replaces both lists and the selection as one change; nothing is merged. An empty result from
    // mutate means success. A failed assertion here leaves only this function, so the test itself
    // goes on.
    void store(const QList<Subscription> &subscriptions, const QList<Profile> &profiles,
               const QString &selected = QString())
    {
        ASSERT_EQ(controller().repository()->mutate([&](StoredData &data) {
            data.subscriptions = subscriptions;
            data.profiles = profiles;
            data.selectedProfileId = selected;
        }),
                  QString());
    }

    // Declared before the controller, so that it is destroyed after it.
    TempDataDir m_data;
    std::unique_ptr<AppController> m_controller;
};

} // namespace tavrine::test
