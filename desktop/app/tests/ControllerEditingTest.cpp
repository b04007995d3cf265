// The controller's side of the add and edit dialogs, in a private data
// folder: files as text, one subscription's options and edits, the device
// data and sharing. The engine checks are exercised by the dialogs' own
// tests against a real core.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "lang/Lang.h"
#include "manual/ManualServer.h"
#include "TestSupport.h"

#include <QImage>
#include <QSignalSpy>
#include <QUrl>
#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::TempDataDir;
using tavrine::test::writeFile;

namespace {

class ControllerEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests compare messages word for word, in English.
        Lang::setRussian(false);
        m_app = std::make_unique<AppController>(false);
        // Test mode is on for the whole suite, so that actions with effects on the desktop, such
        // as writing a report to the download folder, are held back.
        m_app->setTestMode(true);
    }

    // Replaces the whole stored list by one subscription with default values, so a second call in
    // a test wipes what the first one and later edits left. The optional edit runs before storing
    // and can set fields that the dialogs don't.
    QString addSubscription(const std::function<void(Subscription &)> &edit = {})
    {
        Subscription s;
        s.id = QStringLiteral("sub1");
        s.name = QStringLiteral("Provider");
        // A loopback address, so that no test depends on a provider outside the machine.
        s.url = QStringLiteral("http://127.0.0.1:9/list");
        if (edit)
            edit(s);
        m_app->repository()->mutate([&](StoredData &data) { data.subscriptions = {s}; });
        return s.id;
    }

    QString file(const QString &name, const QByteArray &data)
    {
        const QString path = m_data.file(name);
        writeFile(path, data);
        return path;
    }

    // Declared before the controller, so it is made first and removed last: the controller has its
    // folder for its whole life.
    TempDataDir m_data;
    std::unique_ptr<AppController> m_app;
};

} // namespace

TEST_F(ControllerEditingTest, TextFilesAreReadWholeWithinTheLimit)
{
    // The limit is inclusive: 8388608 bytes are read whole, and one more byte gives no text at
    // all, not a shortened one.
    const qint64 limit = 8 * 1024 * 1024;
    QByteArray exact(limit, 'a');
    struct Case {
        const char *name;
        QByteArray content;
        QString expected;
        // Whether the message about an empty or too large file is expected. The text alone doesn't
        // tell: a file of blanks is returned as it stands and still brings the message.
        bool toast;
    };
    // The suffix is matched without regard to case, as "list.TXT" shows, and a UTF-8 byte order
    // mark is dropped, since a JSON parser further on would stumble over it.
    const Case cases[] = {
        {"list.TXT", "vless://x\n", QStringLiteral("vless://x\n"), false},
        {"bom.json", "\xEF\xBB\xBF{\"a\":1}", QStringLiteral("{\"a\":1}"), false},
        {"blank.conf", "  \n ", QStringLiteral("  \n "), true},
        {"exact.txt", exact, QString::fromLatin1(exact), false},
        {"over.txt", exact + 'a', QString(), true},
    };
    for (const Case &c : cases) {
        // Takes away the message of the case before, which would otherwise be read as belonging to
        // this file.
        m_app->consumeMessage();
        const QString text = m_app->importFile(QUrl::fromLocalFile(file(QString::fromLatin1(c.name), c.content)));
        EXPECT_EQ(text, c.expected) << c.name;
        // Compares two truth values, so a message that shouldn't be there fails as well as a
        // missing one.
        EXPECT_EQ(m_app->message() == QLatin1String("The file is empty or too large"), c.toast) << c.name;
    }
}

TEST_F(ControllerEditingTest, PicturesAndFilesWithoutSuffixGoToTheQrReader)
{
    const QString link = QStringLiteral("trojan://secret@127.0.0.1:443#Picture");
    const QString png = m_data.file(QStringLiteral("code.png"));
    // Makes a full circle: the link becomes a QR picture, the picture a PNG file, and the import
    // of that file has to give the same link back.
    const QString data = m_app->qrImage(link);
    ASSERT_TRUE(data.startsWith(QLatin1String("data:image/png;base64,")));
    QImage image;
    // The picture is everything after the first comma of the data URL, in Base64.
    ASSERT_TRUE(image.loadFromData(QByteArray::fromBase64(data.mid(data.indexOf(',') + 1).toLatin1()), "PNG"));
    ASSERT_TRUE(image.save(png));
    EXPECT_EQ(m_app->importFile(QUrl::fromLocalFile(png)), link);

    // The content is a link that a text import would have returned. The empty result and the QR
    // message show that a missing suffix sends the file to the picture reader.
    const QString bare = file(QStringLiteral("noSuffix"), "vless://not-read-as-text");
    m_app->consumeMessage();
    EXPECT_EQ(m_app->importFile(QUrl::fromLocalFile(bare)), QString());
    EXPECT_EQ(m_app->message(), QStringLiteral("No QR code found in the picture"));
}

TEST_F(ControllerEditingTest, SubscriptionOptionsFollowTheirRules)
{
    struct Case {
        const char *key;
        QVariant value;
        // Changes the stored subscription before the option is set. It gives a value to be reset,
        // such as a timeout of 30, or a provider's rule that limits the user.
        std::function<void(Subscription &)> before;
        // The same as key except in the last row. There an unknown key is set, and autoUpdate is
        // read to show that its default of true wasn't touched.
        const char *infoKey;
        QVariant expected;
    };
    // An unknown word isn't ignored but resets the option: "odd" turns a Ping sort into none and a
    // Random choice into LAST_USED. Where the provider has decided, the user's value doesn't show:
    // sendHwid stays true while it is required.
    const Case cases[] =
        {
            {"autoUpdate", false, {}, "autoUpdate", false},
            {"autoUpdateHours", 6, {}, "autoUpdateHours", 6},
            {"timeout", 20, {}, "timeout", 20},
            {"timeout", 0, [](Subscription &s) { s.requestTimeoutSeconds = 30; }, "timeout", 0},
            {"sort", QStringLiteral("NAME"), {}, "sort", QStringLiteral("NAME")},
            {"sort", QString(), [](Subscription &s) { s.sort = ServerSort::Ping; }, "sort", QString()},
            {"sort", QStringLiteral("odd"), [](Subscription &s) { s.sort = ServerSort::Ping; }, "sort", QString()},
            {"sendHwid", false, {}, "sendHwid", false},
            {"sendHwid", false, [](Subscription &s) { s.hwidRequired = true; }, "sendHwid", true},
            {"autoConnectType", QStringLiteral("RANDOM"), {}, "autoConnectType", QStringLiteral("RANDOM")},
            {"autoConnectType", QStringLiteral("odd"),
             [](Subscription &s) { s.autoConnectType = AutoConnectType::Random; }, "autoConnectType",
             QStringLiteral("LAST_USED")},
            {"userAgent", QStringLiteral("  Agent/1  "), {}, "userAgent", QStringLiteral("Agent/1")},
            {"userAgent", QStringLiteral("Mine"),
             [](Subscription &s) {
        // With this flag the provider's agent is the one in force, so the user's "Mine" doesn't
        // replace "Theirs".
        s.userAgentByProvider = true;
        s.userAgent = QStringLiteral("Theirs");
             },
             "userAgent", QStringLiteral("Theirs")},
            {"noSuchKey", true, {}, "autoUpdate", true},
    };
    for (const Case &c : cases) {
        // Stores the subscription afresh for each row, so no option set by an earlier row can leak
        // into this one.
        const QString id = addSubscription(c.before);
        m_app->setSubscriptionOption(id, QString::fromLatin1(c.key), c.value);
        EXPECT_EQ(m_app->subscriptionInfo(id).value(QString::fromLatin1(c.infoKey)), c.expected)
            << c.key << " " << c.value.toString().toStdString();
    }
    // An unknown id gives an empty map and not one filled with defaults.
    EXPECT_TRUE(m_app->subscriptionInfo(QStringLiteral("missing")).isEmpty());
}

TEST_F(ControllerEditingTest, EditingKeepsWhatTheUserLeftAlone)
{
    // An encrypted subscription hides its link: the information for the dialog has an empty url,
    // and edits can't replace the stored one.
    const QString id = addSubscription([](Subscription &s) { s.encrypted = true; });
    m_app->editSubscription(id, QStringLiteral("  Provider  "), QStringLiteral("http://127.0.0.1:9/other"), true, true,
                            true, false);
    const Subscription *s = m_app->repository()->subscription(id);
    ASSERT_TRUE(s);
    // The name is compared after trimming, so the blanks around "Provider" don't turn it into a
    // custom one.
    EXPECT_EQ(s->customName, QString()) << "the provider's own name is no custom name";
    EXPECT_EQ(s->url, QStringLiteral("http://127.0.0.1:9/list")) << "a hidden link is never replaced";
    EXPECT_EQ(s->hideSettingsByUser, std::optional<bool>(true));
    // The edit passed true, which is what the subscription already had, so no choice of the user
    // is recorded. The second edit passes false and is recorded.
    EXPECT_EQ(s->encryptedByUser, std::nullopt);
    EXPECT_TRUE(s->allowInsecure);
    EXPECT_EQ(m_app->subscriptionInfo(id).value(QStringLiteral("url")).toString(), QString());

    // Turns the encryption off and passes an empty link, which is all the dialog was shown. The
    // stored link has to survive this.
    m_app->editSubscription(id, QString(128, QLatin1Char('n')), QString(), true, false, false, true);
    // Looked up again after the edit, since a change to the stored list may leave the earlier
    // pointer invalid.
    s = m_app->repository()->subscription(id);
    // A name of 128 characters is cut to 127 and not refused.
    EXPECT_EQ(s->customName.size(), 127);
    EXPECT_EQ(s->encryptedByUser, std::optional<bool>(false));
    EXPECT_EQ(s->url, QStringLiteral("http://127.0.0.1:9/list"));
    EXPECT_TRUE(s->hwidInCookie);
}

TEST_F(ControllerEditingTest, DeviceDataIsStoredTrimmed)
{
    const QString id = addSubscription();
    m_app->setSubscriptionDevice(id, QStringLiteral(" abc "), QString(), QStringLiteral("12"), QStringLiteral(" M "));
    const QVariantMap info = m_app->subscriptionInfo(id);
    EXPECT_EQ(info.value(QStringLiteral("deviceHwid")).toString(), QStringLiteral("abc"));
    // For one subscription an empty value stays empty, whereas the controller's own device map
    // below fills it with the real one.
    EXPECT_EQ(info.value(QStringLiteral("deviceOs")).toString(), QString());
    EXPECT_EQ(info.value(QStringLiteral("deviceModel")).toString(), QStringLiteral("M"));

    QSignalSpy changed(m_app.get(), &AppController::deviceChanged);
    m_app->setDevice(QStringLiteral("  0123456789abcdef "), QString(), QString(), QString());
    EXPECT_EQ(m_app->deviceMap().value(QStringLiteral("hwid")).toString(), QStringLiteral("0123456789abcdef"));
    // An empty field means "use the real value", so the map shows the operating system of this
    // machine.
    EXPECT_EQ(m_app->deviceMap().value(QStringLiteral("os")), m_app->realDeviceMap().value(QStringLiteral("os")));
    // The four values are stored as one change, with one signal.
    EXPECT_EQ(changed.size(), 1);

    // Letters outside ASCII and control characters are refused. An empty value is valid, as it
    // stands for the real one.
    EXPECT_FALSE(m_app->validDeviceValue(QStringLiteral("Модель")));
    EXPECT_FALSE(m_app->validDeviceValue(QStringLiteral("a\tb")));
    EXPECT_TRUE(m_app->validDeviceValue(QString()));
    EXPECT_NE(m_app->randomHwid(), m_app->randomHwid());
}

TEST_F(ControllerEditingTest, ShareTextOfEachKindOfServer)
{
    Profile link;
    link.id = QStringLiteral("p1");
    link.name = QStringLiteral("Link");
    Outbound outbound;
    outbound.protocol = Protocol::Trojan;
    outbound.address = QStringLiteral("127.0.0.1");
    outbound.port = 443;
    outbound.credential = QStringLiteral("secret");
    // This server has a structured outbound and no engine text, while the second has only engine
    // text. That difference decides what sharing gives: a link for the first, the editable JSON
    // for the second.
    link.outbound = outbound;
    Profile json;
    json.id = QStringLiteral("p2");
    json.name = QStringLiteral("Json");
    json.engineJson = QStringLiteral(R"({"outbounds":[{"protocol":"freedom","tag":"proxy"}]})");
    m_app->repository()->mutate([&](StoredData &data) { data.profiles = {link, json}; });

    EXPECT_TRUE(m_app->shareText(QStringLiteral("p1")).startsWith(QLatin1String("trojan://")));
    EXPECT_EQ(m_app->shareText(QStringLiteral("p2")), m_app->editableJson(QStringLiteral("p2")));
    EXPECT_EQ(m_app->profileName(QStringLiteral("p2")), QStringLiteral("Json"));
    // An unknown id gives empty text from both calls.
    EXPECT_EQ(m_app->shareText(QStringLiteral("none")), QString());
    EXPECT_EQ(m_app->editableJson(QStringLiteral("none")), QString());
    // Lower-case letters need the byte mode of a QR code, which holds at most 2953 of them, so
    // 4000 can't fit.
    EXPECT_EQ(m_app->qrImage(QString(4000, QLatin1Char('x'))), QString()) << "too long for any code";
}

TEST_F(ControllerEditingTest, FormProblemsAreReportedBeforeAnyCheck)
{
    QSignalSpy added(m_app.get(), &AppController::manualServerAdded);
    // Port 0 lies just below the valid range, so the form itself is at fault and there is nothing
    // to ask the core.
    m_app->addManualServer({{QStringLiteral("address"), QStringLiteral("127.0.0.1")}, {QStringLiteral("port"), 0}});
    // Counted right after the call, with no wait on events: the signal has to be sent before
    // addManualServer returns.
    ASSERT_EQ(added.size(), 1) << "answered at once, without the core";
    EXPECT_EQ(added.first().first().toString(), QStringLiteral("The port is a number from 1 to 65535"));
    const QVariantMap problem = m_app->manualProblem({{QStringLiteral("address"), QString()}});
    EXPECT_EQ(problem.value(QStringLiteral("code")).toInt(), int(ManualServer::Address));
    // Code 0 means no problem. A custom server needs neither address nor port, and the form
    // accepts "{}" without judging what is in it.
    EXPECT_EQ(m_app
                  ->manualProblem({{QStringLiteral("protocol"), QStringLiteral("custom")},
                                   {QStringLiteral("customJson"), QStringLiteral("{}")}})
                  .value(QStringLiteral("code"))
                  .toInt(),
              0);
    // Neither the refused server nor the two bare checks may leave anything in the store.
    EXPECT_TRUE(m_app->repository()->storedData().profiles.isEmpty());
}
