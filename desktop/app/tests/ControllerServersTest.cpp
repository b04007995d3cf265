// The controller's servers over a real repository in a private data folder:
// selection and deletion, every kind of import, subscriptions served by a
// loopback HTTP server, the refreshes nobody asked for, the clock check,
// the device data, and delay results measured by a real child core.
#include "AppController.h"
#include "settings/SettingsKeys.h"

#include "HeldPool.h"
#include "LoopbackHttpServer.h"
#include "LoopbackPorts.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "connection/Pinger.h"
#include "lang/Lang.h"
#include "qr/QrWriter.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ControllerFixture.h"
#include "Prerequisite.h"

using namespace tavrine;
using tavrine::test::CannedReply;
using tavrine::test::LoopbackHttpServer;
using tavrine::test::writeFile;

namespace {

// One credential serves all the servers and links built here; they differ by name and port only.
const QString kUuid = QStringLiteral("27848739-7e62-4138-9fd3-098a63964b6b");

// A link to a plain TCP server on the loopback address. The name is put in last, so a percent sign
// in it can't be taken for a placeholder of the other values. It isn't escaped, so names have to
// be plain enough for a link's fragment.
QString vlessLink(const QString &name, int port = 443)
{
    return QStringLiteral("vless://%1@127.0.0.1:%2?encryption=none&security=none&type=tcp#%3")
        .arg(kUuid)
        .arg(port)
        .arg(name);
}

// Puts the server in storage directly, without an import. An empty subscription makes it a
// hand-added one. The default port serves the tests that never look at a connection; tests that
// measure delays pass the port of a listener they own.
Profile server(const QString &id, const QString &name, const QString &subscription = QString(), int port = 9)
{
    Outbound outbound;
    outbound.protocol = Protocol::Vless;
    outbound.address = QStringLiteral("127.0.0.1");
    outbound.port = port;
    outbound.credential = kUuid;
    outbound.network = QStringLiteral("tcp");
    return test::storedServer(id, name, subscription, outbound);
}

// Without a name the id in capitals is used, so "drip" becomes DRIP and "n" becomes N. Expected
// log lines and notifications further down contain these names.
Subscription subscription(const QString &id, const QString &name = QString())
{
    return test::storedSubscription(id, name.isEmpty() ? id.toUpper() : name);
}

// The log is one object for the whole program and outlives each controller, so the count includes
// what earlier cases wrote. Tests that need an exact number in a loop take the count before and
// compare the difference.
int logCount(const QString &needle)
{
    return int(AppLog::instance().text().count(needle));
}

QString realCore()
{
    return test::binaryDir() + QStringLiteral("/native/libcore/cmd/tavrine-core/tavrine-core");
}

// A listener whose one-place accept queue holds a connection of our own:
// the kernel drops further attempts, so a connect made meanwhile completes
// only on the client's retransmission about a second later, once release()
// has made room, and never when nothing does.
class FullQueueListener {
public:
    // Any failure on the way leaves m_port at 0, so ready() is false and the test stops at its
    // assertion instead of measuring a broken listener.
    FullQueueListener()
    {
        // Close-on-exec keeps the descriptor out of the core started as a child process, which
        // could otherwise hold the listener open after this object is gone.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The port is left at 0, so the kernel picks a free one and getsockname() tells which. The
        // zero backlog is what makes the queue so short that a single connection fills it.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0 || ::listen(m_fd, 0) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        // This connection takes the only place in the queue. Nobody accepts it until release(), so
        // it has to be established before the port is handed to a test.
        m_filler.connectToHost(QHostAddress::LocalHost, quint16(m_port));
        m_filler.waitForConnected(5000);
    }
    ~FullQueueListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would own the same descriptor, and the second destructor would close a number that
    // may belong to something else by then.
    FullQueueListener(const FullQueueListener &) = delete;
    FullQueueListener &operator=(const FullQueueListener &) = delete;

    bool ready() const { return m_port > 0 && m_filler.state() == QAbstractSocket::ConnectedState; }
    int port() const { return m_port; }
    // Taking the waiting connection frees its place, so the next retransmitted attempt gets
    // through. The socket is a blocking one: with an empty queue accept() would stop the test
    // thread, so call this only while a connection is waiting.
    void release()
    {
        const int taken = ::accept(m_fd, nullptr, nullptr);
        if (taken >= 0)
            ::close(taken);
    }

private:
    int m_fd = -1;
    int m_port = 0;
    QTcpSocket m_filler;
};

// Connection attempts the kernel dropped for a full accept queue.
int listenOverflows()
{
    // The counter belongs to the whole network namespace and starts anywhere, so only a rise
    // between two readings means something. If the file or the field is missing the result is 0
    // both times, and no rise is ever seen.
    QFile file(QStringLiteral("/proc/net/netstat"));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The file comes in pairs of lines with the same prefix: first the field names, then their
    // values. The bound i + 1 keeps the second line of a pair inside the list.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("TcpExt:") || !lines[i + 1].startsWith("TcpExt:"))
            continue;
        const QList<QByteArray> names = lines[i].simplified().split(' ');
        const QList<QByteArray> values = lines[i + 1].simplified().split(' ');
        // Both lines still start with the prefix as their first word, so a name and its value have
        // the same index. The index is checked against the values as well, in case that line is
        // shorter.
        const qsizetype at = names.indexOf("ListenOverflows");
        return at >= 0 && at < values.size() ? values[at].toInt() : 0;
    }
    return 0;
}

// Connections stay local proxies on free ports: no TUN, no system proxy.
void keepConnectionsLocal(AppController &c)
{
    // In proxy-only mode no tunnel device is made, which would need rights that a test run may not
    // have.
    c.settings()->set(SettingsKey::DesktopTunnelMode, QStringLiteral("PROXY_ONLY"));
    // Free ports are looked up anew for each controller, so its local proxies don't collide with
    // another program's, or with those of a connection that is just closing.
    c.settings()->set(SettingsKey::LocalSocksPort, tavrine::test::freePort());
    c.settings()->set(SettingsKey::LocalHttpPort, tavrine::test::freePort());
    // Replaces the call that would change the desktop's proxy settings. It reports that nothing
    // was enabled.
    c.connection()->enableSystemProxy = [](int, bool, const QString &) { return false; };
}

class ControllerServersTest : public test::ControllerFixture {
protected:
    // The base class comes first, then the loopback server. A failed assertion in SetUp makes the
    // framework skip the test body, so no test runs against a server that didn't start.
    void SetUp() override
    {
        ControllerFixture::SetUp();
        ASSERT_TRUE(http.start());
    }
    // Runs for controllers made through controller(). Tests that build an AppController themselves
    // don't pass here: they stay out of test mode and have to call keepConnectionsLocal() on their
    // own if they connect.
    void prepare(AppController &c) override
    {
        c.setTestMode(true);
        keepConnectionsLocal(c);
    }

    AppController &app() { return controller(); }
    // The repository belongs to the current controller. After m_controller.reset() the next call
    // makes a new controller that reads the stored data again, so don't keep a reference from here
    // across a reset.
    ProfileRepository &repo() { return *app().repository(); }
    const StoredData &stored() { return repo().storedData(); }

    // A subscription body of the given links, served at path.
    void serve(const QByteArray &path, const QStringList &links, const test::HeaderList &headers = {})
    {
        // The links go out as plain text, one per line. Setting a path again replaces its earlier
        // reply, which lets a test turn a working subscription into a failing one halfway.
        CannedReply reply;
        reply.body = links.join(QLatin1Char('\n')).toUtf8();
        reply.headers = headers;
        http.setReply(path, reply);
    }

    // In stored order, so comparisons also check where an import put its servers.
    QStringList names()
    {
        QStringList out;
        for (const Profile &profile : stored().profiles)
            out << profile.name;
        return out;
    }

    LoopbackHttpServer http;
};

} // namespace

TEST_F(ControllerServersTest, SelectionAndDeletion)
{
    // Server a starts with the two regional letters D and E, which together make a flag. The
    // controller splits this into the flag "de" and the bare name Berlin, while profileName()
    // gives the text unchanged.
    store({subscription(QStringLiteral("s1"))},
          {server(QStringLiteral("a"), QStringLiteral("\U0001F1E9\U0001F1EA Berlin"), QStringLiteral("s1")),
           server(QStringLiteral("b"), QStringLiteral("B"), QStringLiteral("s1")),
           server(QStringLiteral("m1"), QStringLiteral("M1")), server(QStringLiteral("m2"), QStringLiteral("M2")),
           server(QStringLiteral("m3"), QStringLiteral("M3"))},
          QStringLiteral("a"));
    AppController &c = app();
    EXPECT_EQ(c.selectedName(), QStringLiteral("Berlin"));
    EXPECT_EQ(c.selectedFlag(), QStringLiteral("de"));
    EXPECT_EQ(c.profileName(QStringLiteral("a")), QStringLiteral("\U0001F1E9\U0001F1EA Berlin"));
    EXPECT_EQ(c.profileName(QStringLiteral("none")), QString());

    // The edits are counted on the repository and the selection on the controller: one is what
    // gets saved, the other what the pages hear. Selecting b must raise each exactly once.
    QSignalSpy edits(&repo(), &ProfileRepository::dataChanged);
    QSignalSpy selection(&c, &AppController::selectionChanged);
    c.select(QStringLiteral("a"));
    EXPECT_EQ(edits.size(), 0) << "the selected server again saves nothing";
    c.select(QStringLiteral("b"));
    EXPECT_EQ(edits.size(), 1);
    EXPECT_EQ(selection.size(), 1);
    EXPECT_EQ(c.selectedName(), QStringLiteral("B"));

    // Deletes the selected server itself, so the selection has to move. Server a is the first in
    // the list and takes over.
    c.deleteProfile(QStringLiteral("b"));
    EXPECT_EQ(c.selectedId(), QStringLiteral("a")) << "the selection moves to the first remaining server";
    // Cleared so that the next count holds only the deletion of m1, m2 and m3, which gives the
    // expected three edits.
    edits.clear();
    c.deleteManualServers();
    EXPECT_EQ(edits.size(), 3) << "one edit per server";
    // Berlin survives because it belongs to a subscription; only servers without one count as
    // hand-added.
    EXPECT_EQ(names(), QStringList {QStringLiteral("\U0001F1E9\U0001F1EA Berlin")});

    // The last servers go with their subscription, so nothing is left to move the selection to and
    // it has to become empty.
    c.deleteSubscription(QStringLiteral("s1"));
    EXPECT_TRUE(stored().profiles.isEmpty());
    EXPECT_EQ(c.selectedId(), QString()) << "never a deleted server";
    EXPECT_FALSE(c.hasData());
    EXPECT_TRUE(c.servers()->empty());
}

// One table covers each kind of pasted text: a case expects either a toast or a failure, never
// both, and lists the servers stored afterwards.
TEST_F(ControllerServersTest, ImportOfEachKindOfText)
{
    serve("/sub", {vlessLink(QStringLiteral("S1")), vlessLink(QStringLiteral("S2"), 444)});
    const QString subLink = http.url(QStringLiteral("/sub"));
    const QString resetLink = QStringLiteral("https://example.invalid/sub?reset-app=1");

    // The star stands for a reason whose wording this test doesn't fix, while the failure itself
    // is still required.
    struct Case {
        QString name;
        QString text;
        QString toast; // empty: none expected
        QString failure; // importFailed's reason, "*" for any
        QStringList servers; // names stored afterwards
    };
    const Case cases[] = {
        {QStringLiteral("blank"), QStringLiteral("  \n "), {}, QStringLiteral("The clipboard is empty"), {}},
        {QStringLiteral("one server"),
         vlessLink(QStringLiteral("One")),
         QStringLiteral("Servers added: 1"),
         {},
         {QStringLiteral("One")}},
        {QStringLiteral("a list"),
         vlessLink(QStringLiteral("L1"), 1001) + QStringLiteral("\n") + vlessLink(QStringLiteral("L2"), 1002),
         QStringLiteral("Servers added: 2"),
         {},
         {QStringLiteral("L1"), QStringLiteral("L2")}},
        {QStringLiteral("garbage"), QStringLiteral("hello there"), {}, QStringLiteral("*"), {}},
        {QStringLiteral("a deep link"),
         QStringLiteral("tavrine://add/") + vlessLink(QStringLiteral("Deep"), 1003),
         QStringLiteral("Servers added: 1"),
         {},
         {QStringLiteral("Deep")}},
        {QStringLiteral("an encrypted link"),
         QStringLiteral("happ://crypt3/abcdef"),
         QStringLiteral("Encrypted Happ links can only be opened by Happ itself"),
         {},
         {}},
        {QStringLiteral("a subscription link"),
         subLink,
         QStringLiteral("Servers added: 2"),
         {},
         {QStringLiteral("S1"), QStringLiteral("S2")}},
    };
    // Each case starts with a new controller over empty data, so the message and the server names
    // can only come from its own text.
    for (const Case &c : cases) {
        m_controller.reset();
        store({}, {});
        AppController &a = app();
        QSignalSpy failed(&a, &AppController::importFailed);
        a.importText(c.text);
        const bool expectsFailure = !c.failure.isEmpty();
        // Waits for the outcome the case expects. An import that ends the other way runs into the
        // time limit here and is reported under the case's name.
        ASSERT_TRUE(test::waitFor([&] { return expectsFailure ? !failed.isEmpty() : !a.message().isEmpty(); }))
            << c.name.toStdString();
        EXPECT_EQ(a.message(), c.toast) << c.name.toStdString();
        if (expectsFailure) {
            if (c.failure != QLatin1String("*")) {
                EXPECT_EQ(failed.first().at(0).toString(), c.failure) << c.name.toStdString();
            }
            // A failed import hands the original text back so that the user can correct it; for
            // blank text there is nothing worth keeping and the second argument is empty.
            EXPECT_EQ(failed.first().at(1).toString(), c.text.trimmed().isEmpty() ? QString() : c.text);
        }
        EXPECT_EQ(names(), c.servers) << c.name.toStdString();
    }

    // The new subscription's servers are being measured; the pasted ones not.
    EXPECT_TRUE(app().pingOf(stored().profiles.first().id).isValid());

    // A base64-wrapped link that asks for a reset is handed to the user first.
    m_controller.reset();
    QSignalSpy reset(&app(), &AppController::subscriptionResetRequested);
    // The reset request has to be found after the base64 layer is taken off, not only in a link
    // pasted as it is.
    app().importText(QString::fromLatin1(resetLink.toUtf8().toBase64()));
    ASSERT_EQ(reset.size(), 1);
    // The address is passed on without its reset-app parameter, which is a demand to the program
    // and not part of the subscription's address.
    EXPECT_EQ(reset.first().at(0).toString(), QStringLiteral("https://example.invalid/sub"));
    EXPECT_EQ(reset.first().at(1).toString(), QString());
    EXPECT_FALSE(reset.first().at(2).toBool());
}

TEST_F(ControllerServersTest, FilesAndQrPictures)
{
    QTemporaryDir dir;
    const auto path = [&](const QString &name) { return dir.filePath(name); };
    const auto url = [&](const QString &name) { return QUrl::fromLocalFile(path(name)); };

    // One picture with two codes side by side.
    const QImage first = QrWriter::render(vlessLink(QStringLiteral("QrOne"), 2001), 6);
    const QImage second = QrWriter::render(vlessLink(QStringLiteral("QrTwo"), 2002), 6);
    // The canvas is 40 pixels larger than the codes need in both directions, which leaves a white
    // border of 20 pixels around them.
    QImage both(first.width() + second.width() + 40, std::max(first.height(), second.height()) + 40,
                QImage::Format_RGB32);
    both.fill(Qt::white);
    {
        // The painter lives in its own block because it has to be finished before the picture is
        // saved.
        QPainter painter(&both);
        painter.drawImage(20, 20, first);
        painter.drawImage(20 + first.width(), 20, second);
    }
    ASSERT_TRUE(both.save(path(QStringLiteral("two.png"))));
    QImage white(64, 64, QImage::Format_RGB32);
    white.fill(Qt::white);
    // The format is named here since save() would otherwise choose it by the suffix, and this file
    // has none.
    ASSERT_TRUE(white.save(path(QStringLiteral("white")), "PNG")); // no suffix: read as a picture

    // Two things at once: the suffix is in capitals, and the text starts with a byte order mark
    // that must not reach the import, where it would become part of the first link.
    ASSERT_TRUE(
        writeFile(path(QStringLiteral("list.TXT")), "\xEF\xBB\xBF" + vlessLink(QStringLiteral("FromFile")).toUtf8()));
    ASSERT_TRUE(writeFile(path(QStringLiteral("empty.json")), "  \n"));
    // The limit itself is still allowed and one byte more is refused, so the two files together
    // fix the comparison at exactly MaxImportFileBytes.
    ASSERT_TRUE(writeFile(path(QStringLiteral("limit.conf")), QByteArray(AppController::MaxImportFileBytes, 'a')));
    ASSERT_TRUE(writeFile(path(QStringLiteral("over.conf")), QByteArray(AppController::MaxImportFileBytes + 1, 'a')));

    struct Case {
        QString file;
        QString text; // "*": any non-empty text
        QString toast;
    };
    const QString tooLarge = QStringLiteral("The file is empty or too large");
    const QString noQr = QStringLiteral("No QR code found in the picture");
    // The blank JSON file and the missing one share a message but not a result: the first returns
    // its blank text, the second an empty string.
    const Case cases[] = {
        {QStringLiteral("two.png"),
         vlessLink(QStringLiteral("QrOne"), 2001) + QLatin1Char('\n') + vlessLink(QStringLiteral("QrTwo"), 2002),
         {}},
        {QStringLiteral("white"), QString(), noQr},
        {QStringLiteral("list.TXT"), vlessLink(QStringLiteral("FromFile")), {}},
        {QStringLiteral("empty.json"), QStringLiteral("  \n"), tooLarge},
        {QStringLiteral("limit.conf"), QStringLiteral("*"), {}},
        {QStringLiteral("over.conf"), QString(), tooLarge},
        {QStringLiteral("missing.txt"), QString(), tooLarge},
    };
    AppController &c = app();
    for (const Case &k : cases) {
        // Takes the previous file's message away. A file that reads well is expected to leave
        // none, which could not be seen with an old one still there.
        c.consumeMessage();
        const QString text = c.importFile(url(k.file));
        if (k.text == QLatin1String("*"))
            EXPECT_EQ(text.size(), AppController::MaxImportFileBytes) << k.file.toStdString();
        else
            EXPECT_EQ(text, k.text) << k.file.toStdString();
        EXPECT_EQ(c.message(), k.toast) << k.file.toStdString();
    }

    // A dropped file goes on to the import like pasted text.
    c.importText(c.importFile(url(QStringLiteral("two.png"))));
    // The two codes come back as two lines of one text, so the import takes them for a list and
    // stores both servers.
    ASSERT_TRUE(test::waitFor([&] { return stored().profiles.size() == 2; }));
    EXPECT_EQ(names(), (QStringList {QStringLiteral("QrOne"), QStringLiteral("QrTwo")}));
}

TEST_F(ControllerServersTest, ClipboardTextOrAQrPicture)
{
    const QString link = vlessLink(QStringLiteral("FromQr"), 2101);
    const QImage code = QrWriter::render(link, 6);
    // A fully transparent picture: it exists and has a size but holds no code, which is a
    // different case from having no picture at all.
    QImage blank(120, 120, QImage::Format_ARGB32);
    blank.fill(Qt::transparent);

    struct Case {
        QString name;
        QString text;
        QImage image;
        QString read; // what clipboardText gives
        QString toast; // after pasting it: empty when the import fails
        QStringList servers;
    };
    // The order of preference is traced here: non-blank text wins over a picture, and blank text
    // gives way to one with a code. With neither, the blank text is returned as it is, so the
    // caller has to trim it.
    const Case cases[] = {
        {QStringLiteral("a QR picture of a share link"),
         QString(),
         code,
         link,
         QStringLiteral("Servers added: 1"),
         {QStringLiteral("FromQr")}},
        {QStringLiteral("blank text beside the picture"),
         QStringLiteral("  \n"),
         code,
         link,
         QStringLiteral("Servers added: 1"),
         {QStringLiteral("FromQr")}},
        {QStringLiteral("text beside the picture wins"),
         vlessLink(QStringLiteral("FromText"), 2102),
         code,
         vlessLink(QStringLiteral("FromText"), 2102),
         QStringLiteral("Servers added: 1"),
         {QStringLiteral("FromText")}},
        {QStringLiteral("a picture without a code"), QString(), blank, QString(), QString(), {}},
        {QStringLiteral("only blank text"), QStringLiteral("  "), QImage(), QStringLiteral("  "), QString(), {}},
    };
    for (const Case &k : cases) {
        m_controller.reset();
        store({}, {});
        AppController &c = app();
        // Sets what test mode takes for the clipboard, text and picture together, so the cases
        // don't depend on the desktop's real clipboard.
        c.setTestClipboard(k.text, k.image);
        EXPECT_EQ(c.clipboardText(), k.read) << k.name.toStdString();

        // As the server list pastes it.
        QSignalSpy failed(&c, &AppController::importFailed);
        c.importText(c.clipboardText().trimmed());
        // A paste may end either way, so the wait takes whichever signal or message comes first
        // and the checks below decide whether it was the right one.
        ASSERT_TRUE(test::waitFor([&] { return !failed.isEmpty() || !c.message().isEmpty(); })) << k.name.toStdString();
        EXPECT_EQ(c.message(), k.toast) << k.name.toStdString();
        if (k.toast.isEmpty()) {
            // Asserted before first() is called, which must not be used on an empty spy.
            ASSERT_EQ(failed.size(), 1) << k.name.toStdString();
            EXPECT_EQ(failed.first().at(0).toString(), QStringLiteral("The clipboard is empty"));
        }
        EXPECT_EQ(names(), k.servers) << k.name.toStdString();
    }

    // Copying text replaces the picture, as it does on a real clipboard.
    app().setTestClipboard(QString(), code);
    app().copyText(QStringLiteral("plain"));
    EXPECT_EQ(app().clipboardText(), QStringLiteral("plain"));
}

// The system clipboard itself (in-process offscreen, or X under Xvfb
// with QT_QPA_PLATFORM=xcb).
TEST_F(ControllerServersTest, SystemClipboardPicture)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    ASSERT_NE(clipboard, nullptr);
    const QString link = vlessLink(QStringLiteral("Copied"), 2103);
    // Built directly and not through app(), so test mode stays off and clipboardText() reads the
    // system clipboard.
    m_controller = std::make_unique<AppController>(false);
    AppController &c = *m_controller;

    clipboard->setImage(QrWriter::render(link, 6), QClipboard::Clipboard);
    // Under X the clipboard is shared between programs and the new content may not be readable at
    // once, hence the wait before the controller is asked.
    ASSERT_TRUE(test::waitFor([&] { return !clipboard->image(QClipboard::Clipboard).isNull(); }));
    EXPECT_EQ(c.clipboardText(), link);

    auto *both = new QMimeData; // the clipboard takes it
    both->setText(QStringLiteral("typed text"));
    both->setImageData(QrWriter::render(link, 6));
    clipboard->setMimeData(both, QClipboard::Clipboard);
    ASSERT_TRUE(test::waitFor([&] { return !clipboard->text(QClipboard::Clipboard).isEmpty(); }));
    // The same preference as in the table above, now with both kinds in a single clipboard entry.
    EXPECT_EQ(c.clipboardText(), QStringLiteral("typed text"));
    // The clipboard is shared with the rest of the run, so nothing of this test is left in it.
    clipboard->clear(QClipboard::Clipboard);
}

TEST_F(ControllerServersTest, SubscriptionsAgainstALoopbackServer)
{
    // The traffic header counts in bytes: 536870912 up and 1073741824 down add up to 1.5 GB, and
    // 10737418240 is 10.0 GB. The log line after the refresh is expected with these figures.
    serve("/a", {vlessLink(QStringLiteral("A1")), vlessLink(QStringLiteral("A2"), 444)},
          {{"subscription-userinfo", "upload=536870912; download=1073741824; total=10737418240"},
           {"profile-title", "Provider A"}});
    serve("/b", {vlessLink(QStringLiteral("B1"), 445)});
    AppController &c = app();

    // The blanks around the address and the name are cut. The user's own name is stored as
    // customName and wins over the provider's title in the log.
    c.addSubscription(QStringLiteral("  ") + http.url(QStringLiteral("/a")), QStringLiteral(" Mine "), false, false);
    ASSERT_TRUE(test::waitFor([&] { return !c.message().isEmpty(); }));
    EXPECT_EQ(c.message(), QStringLiteral("Servers added: 2"));
    ASSERT_EQ(stored().subscriptions.size(), 1);
    const QString a = stored().subscriptions.first().id;
    EXPECT_EQ(stored().subscriptions.first().customName, QStringLiteral("Mine"));
    EXPECT_EQ(logCount(QStringLiteral("subscription Mine: 2 servers")), 1);
    // The log names the subscription by host and port only; the full address often carries a
    // personal key.
    EXPECT_EQ(logCount(QStringLiteral("adding subscription 127.0.0.1:%1").arg(http.serverPort())), 1);
    EXPECT_TRUE(c.pingOf(stored().profiles.first().id).isValid()) << "the new group is measured";

    c.addSubscription(http.url(QStringLiteral("/b")), QString(), true, false);
    // Waits for the servers too, because the subscription is stored before its download has ended.
    ASSERT_TRUE(test::waitFor([&] { return stored().subscriptions.size() == 2 && stored().profiles.size() == 3; }));
    const QString b = stored().subscriptions.last().id;
    EXPECT_TRUE(stored().subscriptions.last().hideSettings);

    // A failed first download removes the subscription and says why.
    c.consumeMessage();
    // No reply is set for this path, so the very first download fails. The subscription added for
    // it has to go again, or an empty group would stay behind.
    c.addSubscription(http.url(QStringLiteral("/missing")), QString(), false, false);
    ASSERT_TRUE(test::waitFor([&] { return !c.message().isEmpty(); }));
    EXPECT_EQ(stored().subscriptions.size(), 2);

    // Refreshing: one, again while it runs (dropped), and all.
    const int before = int(http.requestsFor("/a").size());
    c.refresh(a);
    EXPECT_EQ(c.refreshing(), QStringList {a});
    // The second call comes while the first is still running and must not send a request; the
    // count one higher than before shows that it was dropped.
    c.refresh(a);
    ASSERT_TRUE(test::waitFor([&] { return c.refreshing().isEmpty(); }));
    EXPECT_EQ(http.requestsFor("/a").size(), before + 1);
    EXPECT_GE(logCount(QStringLiteral("Mine: 2 servers, traffic 1.5 GB of 10.0 GB")), 1);
    c.refreshAll();
    ASSERT_TRUE(test::waitFor([&] { return c.refreshing().isEmpty() && http.requestsFor("/a").size() == before + 2; }));
    // One request from adding the subscription and one from refreshing them all.
    EXPECT_EQ(http.requestsFor("/b").size(), 2);

    // A failing refresh keeps the servers and says so.
    http.setReply("/b", CannedReply {500, {}, "down"});
    // The old message has to go first, since the wait below takes any message for the sign that
    // the refresh has ended.
    c.consumeMessage();
    c.refresh(b);
    ASSERT_TRUE(test::waitFor([&] { return !c.message().isEmpty(); }));
    EXPECT_EQ(logCount(QStringLiteral("the server list isn't available, the 1 saved servers are kept")), 1);

    // Editing and options.
    c.editSubscription(a, QString(200, QLatin1Char('x')), QStringLiteral(" http://127.0.0.1:1/new "), true, false, true,
                       true);
    const Subscription *edited = repo().subscription(a);
    // The 200 letters are cut to 127, so a name that is too long is shortened and not refused.
    EXPECT_EQ(edited->customName, QString(127, QLatin1Char('x')));
    EXPECT_EQ(edited->url, QStringLiteral("http://127.0.0.1:1/new"));
    EXPECT_EQ(edited->hideSettingsByUser, std::optional<bool>(true));
    EXPECT_FALSE(edited->encryptedByUser.has_value());
    c.editSubscription(a, repo().subscription(a)->name, QString(), true, true, false, false);
    EXPECT_EQ(repo().subscription(a)->customName, QString()) << "the provider's name clears the own name";
    // The address is kept from being read or changed once the subscription is encrypted: the new
    // one is ignored, and both ways of asking for it give an empty string.
    c.editSubscription(a, QStringLiteral("T"), QStringLiteral("http://127.0.0.1:2/other"), true, true, false, false);
    EXPECT_EQ(repo().subscription(a)->url, QStringLiteral("http://127.0.0.1:1/new")) << "encrypted: kept";
    EXPECT_EQ(c.subscriptionUrl(a), QString());
    EXPECT_EQ(c.subscriptionInfo(a).value(QStringLiteral("url")), QString());

    // An option is set under one key and read back under another, so a row can show what a setting
    // does to a different value, or that it does nothing.
    struct Option {
        QString key;
        QVariant value;
        QString infoKey;
        QVariant info;
    };
    // With the provider demanding the device id, the user's false for sendHwid is overruled and
    // the information still says true.
    repo().updateSubscription(b, [](Subscription &s) { s.hwidRequired = true; });
    // The rows are applied to one subscription in this order, so "sort" is first set and then
    // cleared by the next row. An odd autoConnectType falls back to LAST_USED, the user agent is
    // trimmed, and an unknown key leaves the rest alone.
    const Option options[] = {
        {QStringLiteral("sort"), QStringLiteral("NAME"), QStringLiteral("sort"), QStringLiteral("NAME")},
        {QStringLiteral("sort"), QString(), QStringLiteral("sort"), QString()},
        {QStringLiteral("timeout"), 30, QStringLiteral("timeout"), 30},
        {QStringLiteral("timeout"), 0, QStringLiteral("timeout"), 0},
        {QStringLiteral("sendHwid"), false, QStringLiteral("sendHwid"), true}, // required by the provider
        {QStringLiteral("autoConnectType"), QStringLiteral("RANDOM"), QStringLiteral("autoConnectType"),
         QStringLiteral("RANDOM")},
        {QStringLiteral("autoConnectType"), QStringLiteral("odd"), QStringLiteral("autoConnectType"),
         QStringLiteral("LAST_USED")},
        {QStringLiteral("userAgent"), QStringLiteral(" ua/1 "), QStringLiteral("userAgent"), QStringLiteral("ua/1")},
        {QStringLiteral("notifyUpdates"), true, QStringLiteral("notifyUpdates"), true},
        {QStringLiteral("unknown"), true, QStringLiteral("autoUpdate"), true},
    };
    for (const Option &o : options) {
        c.setSubscriptionOption(b, o.key, o.value);
        EXPECT_EQ(c.subscriptionInfo(b).value(o.infoKey), o.info) << o.key.toStdString();
    }
    // The number of keys is fixed here, so a key added to or taken from the view has to be changed
    // in this test too.
    EXPECT_EQ(c.subscriptionInfo(b).size(), 27);
    EXPECT_TRUE(c.subscriptionInfo(QStringLiteral("none")).isEmpty());
    c.setSubscriptionDevice(b, QStringLiteral(" hw "), QString(), QStringLiteral("12"), QString());
    EXPECT_EQ(c.subscriptionInfo(b).value(QStringLiteral("deviceHwid")), QStringLiteral("hw"));

    // Pinning moves the group to the front.
    EXPECT_EQ(c.serverGroups().first().toMap().value(QStringLiteral("id")), a);
    // Subscription b was added second and stands behind a, so only pinning can bring it to the
    // front.
    c.togglePin(b);
    EXPECT_EQ(c.serverGroups().first().toMap().value(QStringLiteral("id")), b);

    c.deleteSubscription(a);
    EXPECT_EQ(stored().subscriptions.size(), 1);
    EXPECT_EQ(names(), QStringList {QStringLiteral("B1")});
}

TEST_F(ControllerServersTest, AnUpdateThatNeverEndsStopsAtItsTimeOut)
{
    // A provider that sends a byte every 2 s, never silent for as long as
    // the request time-out (1 s in the settings counts as the 5 s minimum):
    // its body would take minutes.
    Subscription dripping = subscription(QStringLiteral("drip"));
    // The address is set on the stored copy, so the subscription exists with its server before the
    // first refresh and the test can see that server survive.
    dripping.url = http.url(QStringLiteral("/drip"));
    store({dripping}, {server(QStringLiteral("d"), QStringLiteral("Kept"), QStringLiteral("drip"))},
          QStringLiteral("d"));
    CannedReply reply;
    // The hundred line ends alone take 200 s at one byte every 2 s, far longer than the test
    // waits. The update can therefore end only through its time limit.
    reply.body = vlessLink(QStringLiteral("New")).toUtf8() + QByteArray(100, '\n');
    reply.dripMs = 2000;
    http.setReply("/drip", reply);
    AppController &c = app();
    c.settings()->set(SettingsKey::SubTimeout, 1);

    c.refresh(QStringLiteral("drip"));
    EXPECT_EQ(c.refreshing(), QStringList {QStringLiteral("drip")});
    // The limit of 15 s lies well above the 5 s the update is allowed and well below the length of
    // the body, so passing here means the whole transfer was timed and not just the pauses between
    // bytes.
    ASSERT_TRUE(test::waitFor([&] { return !c.message().isEmpty(); }, 15000)) << "still updating";
    EXPECT_EQ(c.message(), QStringLiteral("Subscription update failed: network timeout"));
    EXPECT_TRUE(c.refreshing().isEmpty());
    // The part that had arrived is thrown away: the saved server and the selection stay as they
    // were.
    EXPECT_EQ(names(), QStringList {QStringLiteral("Kept")});
    EXPECT_EQ(c.selectedId(), QStringLiteral("d"));
    EXPECT_EQ(logCount(QStringLiteral("DRIP: the server list isn't available, the 1 saved servers are kept")), 1);
    // One request: a time-out isn't followed by another attempt.
    EXPECT_EQ(http.requestsFor("/drip").size(), 1);
}

TEST_F(ControllerServersTest, AnEditAndADeleteDuringALongUpdateOutliveAQuit)
{
    Subscription updating = subscription(QStringLiteral("long"));
    updating.url = http.url(QStringLiteral("/long"));
    store({updating, subscription(QStringLiteral("keep")), subscription(QStringLiteral("gone"))},
          {server(QStringLiteral("k"), QStringLiteral("K"), QStringLiteral("keep")),
           server(QStringLiteral("g"), QStringLiteral("G"), QStringLiteral("gone"))},
          QStringLiteral("k"));
    // Ten thousand links make the worker's result large, as with a provider whose list takes a
    // while to read and to put in place.
    QStringList links;
    for (int i = 0; i < 10000; ++i)
        links << vlessLink(QStringLiteral("L%1").arg(i), 1000 + i);
    // The clock check of the Date header comes right before the body goes
    // to the worker, with its copy of the data.
    serve("/long", links, {{"Date", test::httpDate(QDateTime::currentDateTimeUtc())}});
    AppController &c = app();
    // Holds the worker threads until release(), so that the edit and the deletion surely fall
    // between the worker's copy of the data and its result, however fast the machine is.
    test::HeldPool pool;
    QSignalSpy clock(&repo(), &ProfileRepository::serverClock);
    c.refresh(QStringLiteral("long"));
    // The clock signal marks the moment: the headers have been handled, and the body is about to
    // go to a worker with the data as it was then.
    ASSERT_TRUE(test::waitFor([&] { return clock.size() == 1; }));
    c.editSubscription(QStringLiteral("keep"), QStringLiteral("Mine"), QString(), false, false, false, false);
    c.deleteSubscription(QStringLiteral("gone"));
    pool.release();
    // Waits for the workers without running the event loop, so their result is ready but not yet
    // handed to the main thread. That is exactly the state in which the program quits below.
    QThreadPool::globalInstance()->waitForDone();

    // The program quits before the update's servers are put in place: the
    // next start has the edit and not the deleted subscription.
    m_controller->shutdown();
    m_controller.reset();
    // repo() makes a new controller here, so these checks see what was written to disk and not
    // what the old one had in memory.
    ASSERT_NE(repo().subscription(QStringLiteral("keep")), nullptr);
    EXPECT_EQ(repo().subscription(QStringLiteral("keep"))->customName, QStringLiteral("Mine"));
    EXPECT_EQ(repo().subscription(QStringLiteral("gone")), nullptr);
    // None of the ten thousand servers was stored, and G went with its subscription.
    EXPECT_EQ(names(), QStringList {QStringLiteral("K")});

    // Updated again, it keeps both.
    app().refresh(QStringLiteral("long"));
    // The ten thousand new servers and K. The longer limit allows for reading and storing that
    // many.
    ASSERT_TRUE(test::waitFor([&] { return stored().profiles.size() == 10001; }, 30000));
    EXPECT_EQ(repo().subscription(QStringLiteral("keep"))->customName, QStringLiteral("Mine"));
    EXPECT_EQ(repo().subscription(QStringLiteral("gone")), nullptr);
}

TEST_F(ControllerServersTest, ResetDemandOfALink)
{
    serve("/fresh", {vlessLink(QStringLiteral("F1"))});
    store({subscription(QStringLiteral("old"))},
          {server(QStringLiteral("o"), QStringLiteral("Old"), QStringLiteral("old"))});
    AppController &c = app();
    QSignalSpy asked(&c, &AppController::subscriptionResetRequested);
    // The parameter is accepted as "true" here and as "1" in the import test, so both spellings
    // have to lead to the question.
    const QString link = http.url(QStringLiteral("/fresh")) + QStringLiteral("?reset-app=true");
    c.addSubscription(link, QStringLiteral("N"), true, true);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first(), (QVariantList {http.url(QStringLiteral("/fresh")), QStringLiteral("N"), true, true}));
    EXPECT_EQ(stored().subscriptions.size(), 1) << "nothing stored before the user agrees";

    // Called with the same link, parameter included. The user has already agreed at this point, so
    // it must be added without another question, or the two would go round in a circle.
    c.resetAndAddSubscription(link, QStringLiteral("N"), false, false);
    // The name is part of the condition because there is one stored server before the reset as
    // well; the number alone would be met by Old.
    ASSERT_TRUE(test::waitFor(
        [&] { return stored().profiles.size() == 1 && stored().profiles.first().name == QLatin1String("F1"); }));
    EXPECT_EQ(stored().subscriptions.size(), 1);
    EXPECT_EQ(asked.size(), 1) << "the second pass does not ask again";
    EXPECT_EQ(logCount(QStringLiteral("the subscription 127.0.0.1:%1 asked for a reset").arg(http.serverPort())), 1);
}

TEST_F(ControllerServersTest, RefreshesNobodyAskedFor)
{
    serve("/one", {vlessLink(QStringLiteral("One"))}, {{"profile-update-interval", "12"}});
    serve("/two", {vlessLink(QStringLiteral("Two"), 444)});
    // Taken once, so the ages below are measured from the same moment.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    Subscription one = subscription(QStringLiteral("one"));
    one.url = http.url(QStringLiteral("/one"));
    one.updateOnOpen = true;
    one.updatedAt = now - 13 * 3'600'000; // provider interval 12 h: due
    one.updateIntervalHours = 12;
    Subscription two = subscription(QStringLiteral("two"));
    two.url = http.url(QStringLiteral("/two"));
    two.updatedAt = now - 13 * 3'600'000; // 24 h by default: not due
    store({one, two}, {});
    AppController &c = app();
    const auto requests = [&](const char *path) { return int(http.requestsFor(path).size()); };
    // True once no refresh is running, and at once when none was started. The checks for "no
    // request" rely on that second case.
    const auto settle = [&] { return test::waitFor([&] { return c.refreshing().isEmpty(); }); };

    // With the general setting off, only the subscription that has updateOnOpen itself is
    // refreshed at the start.
    c.settings()->set(SettingsKey::SubUpdateOnStart, false);
    c.updateOnStart();
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/one"), 1);
    EXPECT_EQ(requests("/two"), 0);
    // With the setting on, both are refreshed whatever their age: one was updated a moment ago and
    // two isn't due for another 11 hours.
    c.settings()->set(SettingsKey::SubUpdateOnStart, true);
    c.updateOnStart();
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/one"), 2);
    EXPECT_EQ(requests("/two"), 1);

    // Hourly: only what is due; with automatic updates off, nothing.
    const auto age = [&](const QString &id, qint64 hours) {
        // A refresh sets the time of the last update anew, so a test that needs an old
        // subscription has to set it back each time.
        repo().updateSubscription(id, [&](Subscription &s) { s.updatedAt = now - hours * 3'600'000; });
    };
    age(QStringLiteral("one"), 13);
    age(QStringLiteral("two"), 13);
    // Both are 13 hours old: more than the 12 hours of one, less than the default 24 of two, so
    // only the first count goes up.
    c.backgroundUpdates();
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/one"), 3);
    EXPECT_EQ(requests("/two"), 1);
    // At 25 hours both are due, so it is the switched-off setting alone that stops them. They stay
    // due and are what the wake below finds.
    age(QStringLiteral("one"), 25);
    age(QStringLiteral("two"), 25);
    c.settings()->set(SettingsKey::SubAutoUpdate, false);
    c.backgroundUpdates();
    ASSERT_TRUE(settle());
    EXPECT_EQ(requests("/one"), 3);
    c.settings()->set(SettingsKey::SubAutoUpdate, true);

    // After a wake: once the network is back; a second wake cancels the first.
    int polls = 0;
    // Reports no network for the first two polls and a network from the third on, so the update
    // has to keep asking instead of giving up after one answer.
    c.networkOnline = [&]() -> std::optional<bool> { return ++polls > 2; };
    // Waits short enough for a test. The settling time further down has to stay longer than the
    // largest of them, 400.
    c.wakeTimings = {400, 20, 50};
    c.updatesAfterWake();
    c.updatesAfterWake();
    ASSERT_TRUE(test::waitFor([&] { return requests("/one") == 4 && requests("/two") == 2; }));
    ASSERT_TRUE(settle());
    // A second run would come only after its own wait, so the counts are compared once both wakes
    // can have nothing left to start.
    test::settleFor(600); // past the fallback of both wakes
    EXPECT_EQ(requests("/one"), 4) << "one run for two wakes";
    EXPECT_EQ(logCount(QStringLiteral("the network is back, updating subscriptions that are due")), 1);

    // Without network information the run comes after the shorter wait.
    age(QStringLiteral("one"), 25);
    // An empty value means that the system can't tell, which is different from false: there is
    // nothing to wait for, so the run must not depend on a later yes. Only one was made old again,
    // so only its count goes up.
    c.networkOnline = [] { return std::optional<bool>(); };
    c.updatesAfterWake();
    ASSERT_TRUE(test::waitFor([&] { return requests("/one") == 5; }));
}

TEST_F(ControllerServersTest, QuietRefreshNotifiesOnlyWhenAsked)
{
    serve("/n", {vlessLink(QStringLiteral("N1"))});
    Subscription s = subscription(QStringLiteral("n"));
    s.url = http.url(QStringLiteral("/n"));
    store({s}, {});
    AppController &c = app();
    QSignalSpy notified(&c, &AppController::notificationRequested);

    // The subscription's own choice may be unset, which is why it is an optional: unset and false
    // lead to different results when the general setting is on.
    struct Case {
        std::optional<bool> own;
        bool setting;
        bool quiet;
        bool notifies;
    };
    // The subscription's own choice wins over the general setting in both directions, and the
    // setting counts only when there is none. In the last case both say yes, yet nothing is sent
    // because the refresh wasn't a quiet one.
    const Case cases[] = {
        {std::nullopt, false, true, false}, {std::nullopt, true, true, true}, {false, true, true, false},
        {true, false, true, true},          {true, true, false, false}, // a refresh the user started reports through the list
    };
    for (const Case &k : cases) {
        // Each case is checked for exactly one notification or none, so those of earlier cases are
        // removed first.
        notified.clear();
        repo().updateSubscription(QStringLiteral("n"), [&](Subscription &x) { x.notifyUpdates = k.own; });
        c.settings()->set(SettingsKey::SubUpdateNotifications, k.setting);
        c.refreshQuietly(QStringLiteral("n"), k.quiet);
        ASSERT_TRUE(test::waitFor([&] { return c.refreshing().isEmpty(); }));
        EXPECT_EQ(notified.size(), k.notifies ? 1 : 0);
        if (k.notifies) {
            EXPECT_EQ(notified.first(),
                      (QVariantList {QStringLiteral("N"), QStringLiteral("Subscription updated: 1 servers")}));
        }
    }
}

TEST_F(ControllerServersTest, ClockCheckShowsTheDialogOnce)
{
    AppController &c = app();
    QSignalSpy changed(&c, &AppController::clockSkewChanged);
    QSignalSpy found(&c, &AppController::clockSkewFound);
    // The last two numbers are totals since the start of the test, because the spies aren't
    // cleared between the steps.
    struct Step {
        qint64 skew;
        int minutes;
        int changes;
        int founds;
    };
    // A difference of up to 180 s either way is tolerated. From 181 s on whole minutes are shown
    // without a sign and rounded down: 181 gives 3, 400 gives 6 and 500 gives 8. Going from 181 to
    // 200 stays at 3 and signals no change. The dialog comes with the first finding only, even
    // after 10 s has brought the value back to 0.
    const Step steps[] = {
        {180, 0, 0, 0},  {-180, 0, 0, 0}, {181, 3, 1, 1},  {200, 3, 1, 1},
        {-400, 6, 2, 1}, {10, 0, 3, 1},   {-500, 8, 4, 1},
    };
    for (const Step &s : steps) {
        c.onServerClock(s.skew);
        EXPECT_EQ(c.clockSkewMinutes(), s.minutes) << s.skew;
        EXPECT_EQ(changed.size(), s.changes) << s.skew;
        EXPECT_EQ(found.size(), s.founds) << s.skew;
    }
    EXPECT_GE(logCount(QStringLiteral("the system clock is 181 s ahead of the server's time")), 1);
    EXPECT_GE(logCount(QStringLiteral("the system clock is 400 s behind the server's time")), 1);

    // The download's Date header reaches the check.
    m_controller.reset();
    CannedReply reply;
    reply.body = vlessLink(QStringLiteral("D")).toUtf8();
    // The server's time is an hour behind, so the local clock appears 3600 s ahead. The time the
    // request takes only adds to that, and rounding down still gives 60 minutes.
    reply.headers = {{"Date", QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::RFC2822Date).toLatin1()}};
    http.setReply("/dated", reply);
    // A new controller is needed for this part: the earlier one has already raised its single
    // clockSkewFound.
    QSignalSpy foundAgain(&app(), &AppController::clockSkewFound);
    app().addSubscription(http.url(QStringLiteral("/dated")), QString(), false, false);
    ASSERT_TRUE(test::waitFor([&] { return !foundAgain.isEmpty(); }));
    EXPECT_EQ(app().clockSkewMinutes(), 60);
}

TEST_F(ControllerServersTest, DeviceData)
{
    AppController &c = app();
    EXPECT_EQ(c.deviceMap(), c.realDeviceMap());
    QSignalSpy changed(c.settings(), &Settings::changed);
    // Only the device id is given, with blanks that get cut. Empty fields don't store an empty
    // value but let the real device data show through, as the "os" check below confirms.
    c.setDevice(QStringLiteral("  abcdef0123456789 "), QString(), QString(), QString());
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(c.deviceMap().value(QStringLiteral("hwid")), QStringLiteral("abcdef0123456789"));
    EXPECT_EQ(c.deviceMap().value(QStringLiteral("os")), c.realDeviceMap().value(QStringLiteral("os")));
    // The same id without the blanks equals what is stored after trimming, so nothing may be saved
    // or signalled.
    c.setDevice(QStringLiteral("abcdef0123456789"), QString(), QString(), QString());
    EXPECT_EQ(changed.size(), 1) << "the same values save nothing";

    // An empty value is valid because it means the real one. Letters outside ASCII and control
    // characters such as a tab are refused.
    for (const auto &[value, valid] : {std::pair {QStringLiteral(""), true},
                                       {QStringLiteral("Linux 6.1"), true},
                                       {QStringLiteral("Привет"), false},
                                       {QStringLiteral("a\tb"), false}}) {
        EXPECT_EQ(c.validDeviceValue(value), valid) << value.toStdString();
    }
    const QString one = c.randomHwid();
    EXPECT_EQ(one.size(), 16);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(one).hasMatch());
    EXPECT_NE(one, c.randomHwid());
}

TEST_F(ControllerServersTest, HowDelaysAreDrawn)
{
    // This subscription brings its own wishes for the drawing, the plain one has none, and server
    // m belongs to no subscription: the three sources a server's display can have.
    Subscription icon = subscription(QStringLiteral("icon"));
    icon.pingResult = QStringLiteral("ICON");
    icon.pingColor = QStringLiteral("AVAILABILITY");
    store({icon, subscription(QStringLiteral("plain"))},
          {server(QStringLiteral("i"), QStringLiteral("I"), QStringLiteral("icon")),
           server(QStringLiteral("p"), QStringLiteral("P"), QStringLiteral("plain")),
           server(QStringLiteral("m"), QStringLiteral("M"))});
    AppController &c = app();
    struct Case {
        QString result;
        QString color;
        QString id;
        bool asIcon;
        bool byAvailability;
    };
    // PROVIDER passes the decision to the server's subscription: i gets the icon, while p and m
    // fall back to text coloured by delay. Any other choice of the user holds for all servers, so
    // m gets the icon in the fourth case and i loses it in the last.
    const Case cases[] = {
        {QStringLiteral("PROVIDER"), QStringLiteral("PROVIDER"), QStringLiteral("i"), true, true},
        {QStringLiteral("PROVIDER"), QStringLiteral("PROVIDER"), QStringLiteral("p"), false, false},
        {QStringLiteral("PROVIDER"), QStringLiteral("PROVIDER"), QStringLiteral("m"), false, false},
        {QStringLiteral("ICON"), QStringLiteral("AVAILABILITY"), QStringLiteral("m"), true, true},
        {QStringLiteral("TEXT"), QStringLiteral("DELAY"), QStringLiteral("i"), false, false},
    };
    for (const Case &k : cases) {
        c.settings()->set(SettingsKey::PingResultUser, k.result);
        c.settings()->set(SettingsKey::PingColorUser, k.color);
        EXPECT_EQ(c.pingAsIcon(k.id), k.asIcon) << k.result.toStdString() << " " << k.id.toStdString();
        EXPECT_EQ(c.pingByAvailability(k.id), k.byAvailability) << k.color.toStdString() << " " << k.id.toStdString();
    }
}

TEST_F(ControllerServersTest, FastestAmongLoopbackServersSomeDead)
{
    // The delays are measured by the real core, so this test has nothing to say when that program
    // hasn't been built.
    TAVRINE_REQUIRE(QFile::exists(realCore()), "tavrine-core built in this tree");
    struct Case {
        QString name;
        QStringList ids;
        QString chosen; // empty: no server answers
    };
    // A chosen server means that the test expects a connection to it; an empty one means a message
    // and an unchanged selection. The slow server comes before the fast one in its case, so taking
    // the first that answers in list order would be caught.
    const Case cases[] = {
        {QStringLiteral("the only live server among dead ones"),
         {QStringLiteral("dead1"), QStringLiteral("fast"), QStringLiteral("dead2")},
         QStringLiteral("fast")},
        {QStringLiteral("the faster of two live servers, listed after the slower"),
         {QStringLiteral("dead1"), QStringLiteral("slow"), QStringLiteral("fast")},
         QStringLiteral("fast")},
        {QStringLiteral("every server refuses"), {QStringLiteral("dead1"), QStringLiteral("dead2")}, QString()},
        {QStringLiteral("a server that never answers"), {QStringLiteral("dead1"), QStringLiteral("silent")}, QString()},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name.toStdString());
        // It only takes TCP connections and speaks no proxy protocol. That is enough here, because
        // the delay type set below is plain TCP.
        QTcpServer fast;
        ASSERT_TRUE(fast.listen(QHostAddress::LocalHost, 0));
        // The object lives as long as the case, keeping its port in the refusing state while the
        // two dead servers point to it.
        const test::RefusingPort closed;
        const int deadPort = closed.port();
        FullQueueListener slow;
        FullQueueListener silent;
        ASSERT_TRUE(slow.ready() && silent.ready());
        // The slow server takes the delay test's connection only on its
        // retransmission: its queue is freed once the first attempt is dropped.
        const int overflowsBefore = listenOverflows();
        // Declared after the listeners, so it is destroyed before them and can't fire into one
        // that is gone.
        QTimer freeSlow;
        QObject::connect(&freeSlow, &QTimer::timeout, [&] {
            // A rise means that an attempt has been dropped. No case tests the slow and the silent
            // server together, so in the case of the slow one the rise comes from its own
            // listener. It is released once and the timer stops, as a second accept() would block.
            if (listenOverflows() > overflowsBefore) {
                slow.release();
                freeSlow.stop();
            }
        });
        freeSlow.start(2);

        m_controller.reset();
        // All five servers are stored in each case, but only the ids of the case are measured. The
        // selection starts on a dead server, so staying there and moving away can be told apart.
        store({subscription(QStringLiteral("s"))},
              {server(QStringLiteral("dead1"), QStringLiteral("Dead 1"), QStringLiteral("s"), deadPort),
               server(QStringLiteral("slow"), QStringLiteral("Slow"), QStringLiteral("s"), slow.port()),
               server(QStringLiteral("fast"), QStringLiteral("Fast"), QStringLiteral("s"), fast.serverPort()),
               server(QStringLiteral("dead2"), QStringLiteral("Dead 2"), QStringLiteral("s"), deadPort),
               server(QStringLiteral("silent"), QStringLiteral("Silent"), QStringLiteral("s"), silent.port())},
              QStringLiteral("dead1"));
        // Built directly, so that test mode stays off and the core really runs; the local proxy
        // settings then have to be made by hand.
        m_controller = std::make_unique<AppController>(false);
        AppController &c = *m_controller;
        keepConnectionsLocal(c);
        c.core()->setExecutable(realCore(), QFileInfo(realCore()).path());
        c.settings()->set(SettingsKey::PingType, QStringLiteral("TCP"));
        // The time-out has to leave room for the slow server's answer after about a second, or it
        // would count as dead and the comparison of two live servers would be lost.
        c.settings()->set(SettingsKey::PingTimeout, 2);
        // The earlier cases may have written the same line, so only the difference counts.
        const int failuresBefore = logCount(QStringLiteral("connect on open: lowest delay -1 ms"));

        c.connectFastest(k.ids);
        // The group counts as being measured as soon as the call returns, before any result is in.
        EXPECT_TRUE(c.groupPinging(QStringLiteral("s")));
        if (k.chosen.isEmpty()) {
            // Ends with the delay tester's time-out at the latest.
            ASSERT_TRUE(test::waitFor([&] { return !c.message().isEmpty(); }, 15000));
            // All the results are failures, so no connection is started and the selection stays on
            // the server it had.
            EXPECT_EQ(c.message(), QStringLiteral("No reachable server"));
            EXPECT_EQ(c.selectedId(), QStringLiteral("dead1"));
            EXPECT_EQ(logCount(QStringLiteral("connect on open: lowest delay -1 ms")), failuresBefore + 1);
            // A dead server's port refuses; a silent one lets the test time out.
            for (const QString &id : k.ids)
                EXPECT_EQ(c.pingOf(id).toLongLong(),
                          id.startsWith(QLatin1String("dead")) ? Pinger::ServerRefused : Pinger::TimedOut)
                    << id.toStdString();
        } else {
            // The connection is started by the measurement itself; the test does nothing more than
            // wait for it.
            ASSERT_TRUE(test::waitFor([&] { return c.connection()->state() == ConnectionManager::Connected; }, 15000));
            EXPECT_EQ(c.selectedId(), k.chosen);
            EXPECT_EQ(c.connection()->profileName(), QStringLiteral("Fast"));
            EXPECT_NE(c.message(), QStringLiteral("No reachable server"));
            EXPECT_FALSE(c.groupPinging(QStringLiteral("s")));
            const qint64 best = c.pingOf(k.chosen).toLongLong();
            // Failures are negative numbers, so zero or more is a real delay. Compared by size
            // alone, a failure would look like the shortest one.
            EXPECT_GE(best, 0);
            for (const QString &id : k.ids) {
                if (id.startsWith(QLatin1String("dead"))) {
                    EXPECT_EQ(c.pingOf(id).toLongLong(), Pinger::ServerRefused) << id.toStdString();
                } else if (id != k.chosen) {
                    // This also rules out a failure of the slow server, since a negative number
                    // would be smaller than the best delay.
                    EXPECT_GT(c.pingOf(id).toLongLong(), best) << id.toStdString() << " is measurably slower";
                }
            }
            // The server list sorts by the results once they have settled.
            c.settings()->set(SettingsKey::SubSort, QStringLiteral("PING"));
            EXPECT_EQ(c.servers()->index(1).data(ServerListModel::ProfileIdRole), k.chosen);
        }
        // Disconnects before the next case replaces the controller, so the core and its local
        // ports are free again.
        c.connection()->disconnectNow();
        ASSERT_TRUE(test::waitFor([&] { return c.connection()->state() == ConnectionManager::Disconnected; }));
    }
}

// A group's tests end with the group: the queued ones never reach the core
// and the running ones report nothing. The tester keeps its first-in-first-
// out order, so a test asked for afterwards reports only once everything
// queued before it has run: when it does, the count of the group's
// measurements in the log says how many the core was asked for. The group's
// servers take the connection and never answer, so each of its tests runs
// until its time-out.
TEST_F(ControllerServersTest, DeletedOrRefreshedGroupsTestsEnd)
{
    TAVRINE_REQUIRE(QFile::exists(realCore()), "tavrine-core built in this tree");
    enum class End { Deleted, Refreshed };
    const struct {
        const char *name;
        End end;
    } cases[] = {{"the subscription deleted", End::Deleted}, {"the subscription refreshed", End::Refreshed}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Takes the connections, but nothing here ever answers on them. With a test type that
        // waits for a reply, each measurement of the group runs until its time-out.
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
        const test::RefusingPort closed;
        // The refreshed list holds only Fresh, so the six old servers disappear and their tests
        // have to end just as after a deletion.
        serve("/s", {vlessLink(QStringLiteral("Fresh"), closed.port())});

        m_controller.reset();
        Subscription group = subscription(QStringLiteral("s"));
        group.url = http.url(QStringLiteral("/s"));
        QList<Profile> servers;
        for (int i = 0; i < 6; ++i)
            servers << server(QStringLiteral("q%1").arg(i), QStringLiteral("Queued %1").arg(i), QStringLiteral("s"),
                              silent.serverPort());
        // Outside the group, so it survives both the deletion and the refresh. Its port refuses,
        // which gives a quick result once its turn comes.
        servers << server(QStringLiteral("after"), QStringLiteral("After"), QString(), closed.port());
        store({group}, servers);
        AppController &c = app();
        c.core()->setExecutable(realCore(), QFileInfo(realCore()).path());
        c.settings()->set(SettingsKey::PingType, QStringLiteral("PROXY_GET"));
        c.settings()->set(SettingsKey::PingTimeout, 2);
        // Two at a time out of six leaves four waiting in the queue. These are the ones that must
        // never reach the core.
        c.settings()->set(SettingsKey::PingConcurrency, 2);
        // The servers are named "Queued 0" to "Queued 5", so the word with its blanks counts their
        // lines in the log and no others.
        const int measuredBefore = logCount(QStringLiteral(" Queued "));

        c.pingGroup(QStringLiteral("s"));
        EXPECT_EQ(c.pingingGroups(), QStringList {QStringLiteral("s")});
        EXPECT_EQ(c.pinger()->running(), 2);
        if (k.end == End::Deleted) {
            c.deleteSubscription(QStringLiteral("s"));
        } else {
            c.refresh(QStringLiteral("s"));
            // Waits until the new list is in place, because the old servers and their tests go
            // only when it replaces them.
            ASSERT_TRUE(test::waitFor([&] { return !c.repository()->refreshingIds().contains(QStringLiteral("s")); }));
            ASSERT_TRUE(names().contains(QStringLiteral("Fresh")));
            ASSERT_FALSE(names().contains(QStringLiteral("Queued 0")));
        }
        // Checked without waiting: the group has to stop counting as measured when its servers go,
        // not when the running tests time out.
        EXPECT_TRUE(c.pingingGroups().isEmpty());
        EXPECT_FALSE(c.groupPinging(QStringLiteral("s")));

        QStringList reported;
        // Connected only now, after the group has gone, so any id of the group in this list would
        // be a late result.
        QObject::connect(&c, &AppController::delayMeasured, [&](const QString &id) { reported << id; });
        c.pingProfiles({QStringLiteral("after")});
        ASSERT_TRUE(test::waitFor([&] {
            const QVariant ms = c.pingOf(QStringLiteral("after"));
            // The value -2 doesn't count as a result yet, so both an invalid value and -2 keep the
            // wait going. The long limit covers the running tests' time-outs, which may have to
            // pass first.
            return ms.isValid() && ms.toLongLong() != -2;
        }, 20000));
        // At most two, as a running test may also be ended before it writes its line. Three or
        // more would mean that a queued one had started after all.
        EXPECT_LE(logCount(QStringLiteral(" Queued ")) - measuredBefore, 2) << "only the running tests were made";
        // Whatever the core still answers of the group comes to nothing.
        QTest::qWait(500);
        EXPECT_EQ(reported, QStringList {QStringLiteral("after")});
        for (int i = 0; i < 6; ++i)
            EXPECT_FALSE(c.pingOf(QStringLiteral("q%1").arg(i)).isValid()) << i;
        EXPECT_TRUE(c.pingingGroups().isEmpty());
    }
}

TEST_F(ControllerServersTest, FastestGivesUpWhenResultsNeverCome)
{
    store({}, {server(QStringLiteral("a"), QStringLiteral("A"))}, QStringLiteral("a"));
    AppController &c = app();
    // Shortens the wait for results so that giving up takes a moment. Without such a limit a list
    // whose results never come would leave the user waiting for good.
    c.fastestIdleMs = 100;
    // An id without a server never gets a test, so never a result.
    const int failuresBefore = logCount(QStringLiteral("connect on open: lowest delay -1 ms"));
    c.connectFastest({QStringLiteral("gone")});
    ASSERT_TRUE(test::waitFor([&] { return !c.message().isEmpty(); }));
    EXPECT_EQ(c.message(), QStringLiteral("No reachable server"));
    // Giving up leaves the connection alone: there is no server to connect to, and the one
    // selected before isn't used in its place.
    EXPECT_EQ(c.connection()->state(), ConnectionManager::Disconnected);
    EXPECT_EQ(logCount(QStringLiteral("connect on open: lowest delay -1 ms")), failuresBefore + 1);
}

TEST_F(ControllerServersTest, AutomaticConnectionChoosesItsServer)
{
    Subscription first = subscription(QStringLiteral("first"));
    first.autoConnect = true;
    Subscription second = subscription(QStringLiteral("second"));
    second.autoConnect = true;
    second.pinned = true;
    // Asks for the automatic connection but has no servers, so it can't offer one and has to be
    // passed over.
    Subscription empty = subscription(QStringLiteral("empty"));
    empty.autoConnect = true;
    struct Case {
        QString name;
        QList<Subscription> subscriptions;
        bool onOpen;
        QString selectedBefore;
        QString selectedAfter; // empty: nothing happens
    };
    // In the first case empty is skipped and first comes before second in the list, so f1 is taken
    // although second is pinned. With f2 already selected, first keeps it. In the third case no
    // subscription asks, but the open setting does, and m stays selected. In the last nothing
    // asks, and f1 being selected isn't enough.
    const Case cases[] = {
        {QStringLiteral("the first asking subscription, pinned or not"),
         {empty, first, second},
         false,
         QStringLiteral("m"),
         QStringLiteral("f1")},
        {QStringLiteral("its last used server is kept"), {first}, false, QStringLiteral("f2"), QStringLiteral("f2")},
        {QStringLiteral("the whole list on open"),
         {subscription(QStringLiteral("first"))},
         true,
         QStringLiteral("m"),
         QStringLiteral("m")},
        {QStringLiteral("nothing asks"),
         {subscription(QStringLiteral("first"))},
         false,
         QStringLiteral("f1"),
         QString()},
    };
    for (const Case &k : cases) {
        m_controller.reset();
        store(k.subscriptions,
              {server(QStringLiteral("f1"), QStringLiteral("F1"), QStringLiteral("first")),
               server(QStringLiteral("f2"), QStringLiteral("F2"), QStringLiteral("first")),
               server(QStringLiteral("s1"), QStringLiteral("S1"), QStringLiteral("second")),
               server(QStringLiteral("m"), QStringLiteral("M"))},
              k.selectedBefore);
        AppController &c = app();
        c.settings()->set(SettingsKey::ConnectOnOpen, k.onOpen);
        // Made before the call, so that a change of status during autoConnect() itself is counted.
        // The check further down doesn't wait.
        QSignalSpy status(c.connection(), &ConnectionManager::statusChanged);
        c.autoConnect();
        // When nothing is expected to happen, the selection must still be the one stored for the
        // case.
        EXPECT_EQ(c.selectedId(), k.selectedAfter.isEmpty() ? k.selectedBefore : k.selectedAfter)
            << k.name.toStdString();
        // An attempt to connect shows up as a change of status, whether or not it succeeds later.
        // Both sides are true only in the case where nothing asks.
        EXPECT_EQ(status.isEmpty(), k.selectedAfter.isEmpty()) << k.name.toStdString();
        // Ends the attempt before the next case replaces the controller. In the case without one
        // the state is already Disconnected and the wait returns at once.
        c.connection()->disconnectNow();
        test::waitFor([&] { return c.connection()->state() == ConnectionManager::Disconnected; });
    }
}
