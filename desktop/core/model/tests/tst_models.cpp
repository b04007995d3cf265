/*
 * Checks the model types in memory: enum names, the one-line summary of a profile, subscription
 * titles, equality and lookup by id. Summary and title cases come as rows from a function with the
 * suffix _data, which Qt Test runs before the matching test. The tests share no state, since each
 * builds its own objects. The class is declared in a source file, so the moc output has to be
 * included after it.
 */
#include "model/Models.h"

#include <QtTest>

using namespace tavrine;

class TestModels : public QObject {
    Q_OBJECT
private slots:
    void enumNames();
    // Qt Test pairs summary_data() with summary() by name alone, so renaming one means renaming
    // the other.
    void summary_data();
    void summary();
    void title_data();
    void title();
    void outboundEquality();
    void profileLookup();
};

void TestModels::enumNames()
{
    QCOMPARE(protocolName(Protocol::Vmess), QStringLiteral("VMESS"));
    QCOMPARE(protocolLabel(Protocol::Vmess), QStringLiteral("VMess"));
    // The summary rows use protocol numbers 0 to 3, so 4 and -1 lie just outside that range and
    // must give an empty name.
    QCOMPARE(protocolName(static_cast<Protocol>(4)), QString());
    QCOMPARE(protocolLabel(static_cast<Protocol>(-1)), QString());
    QCOMPARE(protocolFromName(QStringLiteral("SHADOWSOCKS")), std::optional(Protocol::Shadowsocks));
    // Names match with exact case, and an unknown protocol name is reported as nullopt.
    QCOMPARE(protocolFromName(QStringLiteral("vless")), std::nullopt);
    // Unlike protocols, an unknown or empty auto-connect name falls back to LastUsed, so the
    // caller always gets a usable value.
    QCOMPARE(autoConnectTypeFromName(QStringLiteral("random")), AutoConnectType::LastUsed);
    QCOMPARE(autoConnectTypeFromName(QStringLiteral("RANDOM")), AutoConnectType::Random);
    QCOMPARE(autoConnectTypeFromName(QString()), AutoConnectType::LastUsed);
    QCOMPARE(autoConnectTypeName(static_cast<AutoConnectType>(3)), QString());
    QCOMPARE(serverSortFromName(QString()), std::nullopt);
    QCOMPARE(serverSortFromName(QStringLiteral("PING")), std::optional(ServerSort::Ping));
    QCOMPARE(serverSortName(ServerSort::Name), QStringLiteral("NAME"));
}

void TestModels::summary_data()
{
    QTest::addColumn<int>("protocol"); // -1: no outbound
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("security");
    QTest::addColumn<QString>("transport");
    QTest::addColumn<QString>("engineJson");
    QTest::addColumn<QString>("expected");

    QTest::newRow("vless reality") << 0 << "tcp"
                                   << "reality"
                                   << ""
                                   << ""
                                   << "VLESS / TCP / REALITY";
    QTest::newRow("vmess ws tls") << 1 << "ws"
                                  << "tls"
                                  << ""
                                  << ""
                                  << "VMESS / WS / TLS";
    // Plain tcp with security "none" leaves just the protocol name, while the first row keeps TCP
    // beside REALITY.
    QTest::newRow("shadowsocks none") << 3 << "tcp"
                                      << "none"
                                      << ""
                                      << ""
                                      << "SHADOWSOCKS";
    QTest::newRow("empty security") << 0 << "ws"
                                    << ""
                                    << ""
                                    << ""
                                    << "VLESS / WS";
    // Without an outbound the stored transport text is used instead, with its middle dots turned
    // into slashes, and a non-empty engineJson adds the JSON part after a bar.
    QTest::newRow("transport and json") << -1 << ""
                                        << ""
                                        << "WS · TLS"
                                        << "{}"
                                        << "WS / TLS | JSON";
    QTest::newRow("json only") << -1 << ""
                               << ""
                               << ""
                               << "{}"
                               << "JSON";
    QTest::newRow("nothing") << -1 << ""
                             << ""
                             << ""
                             << ""
                             << "";
    QTest::newRow("outbound and json") << 2 << "grpc"
                                       << "tls"
                                       << ""
                                       << "{}"
                                       << "TROJAN / GRPC / TLS | JSON";
}

void TestModels::summary()
{
    // QFETCH needs the same name and type as the column declared in summary_data().
    QFETCH(int, protocol);
    QFETCH(QString, network);
    QFETCH(QString, security);
    QFETCH(QString, transport);
    QFETCH(QString, engineJson);
    QFETCH(QString, expected);
    Profile p;
    // A row with -1 leaves the outbound unset. Other numbers are cast straight to the enum, so the
    // rows depend on its order: 0 is VLESS, 1 VMESS, 2 TROJAN and 3 SHADOWSOCKS.
    if (protocol >= 0) {
        Outbound o;
        o.protocol = static_cast<Protocol>(protocol);
        o.network = network;
        o.security = security;
        p.outbound = o;
    }
    p.transport = transport;
    p.engineJson = engineJson;
    QCOMPARE(p.summary(), expected);
}

void TestModels::title_data()
{
    QTest::addColumn<QString>("customName");
    QTest::addColumn<QString>("expected");
    // A custom name of spaces alone counts as missing, yet the padded one below is returned with
    // its spaces.
    QTest::newRow("blank custom") << "   "
                                  << "Source";
    QTest::newRow("empty custom") << ""
                                  << "Source";
    QTest::newRow("padded custom kept") << " Mine "
                                        << " Mine ";
}

void TestModels::title()
{
    QFETCH(QString, customName);
    QFETCH(QString, expected);
    Subscription s;
    s.name = QStringLiteral("Source");
    s.customName = customName;
    QCOMPARE(s.title(), expected);
}

void TestModels::outboundEquality()
{
    Outbound a;
    a.alpn = {QStringLiteral("h2"), QStringLiteral("http/1.1")};
    Outbound b = a;
    QVERIFY(a == b);
    // The same two ALPN entries in another order make a different outbound.
    b.alpn = {QStringLiteral("http/1.1"), QStringLiteral("h2")};
    QVERIFY(!(a == b));
    // Resets the order changed above, so that the address is the only difference left to compare.
    b = a;
    b.address = QStringLiteral("Example.com");
    a.address = QStringLiteral("example.com");
    QVERIFY(!(a == b));
}

void TestModels::profileLookup()
{
    StoredData d;
    Profile first;
    first.id = QStringLiteral("a");
    first.name = QStringLiteral("first");
    Profile blank;
    blank.name = QStringLiteral("blank");
    // Copies the id "a" too, which gives the list a duplicate; the lookup must return the earlier
    // entry.
    Profile second = first;
    second.name = QStringLiteral("second");
    d.profiles = {first, blank, second};
    QCOMPARE(d.profile(QStringLiteral("a"))->name, QStringLiteral("first"));
    // A null string equals an empty one in Qt, so this finds the profile whose id was never set.
    QCOMPARE(d.profile(QString())->name, QStringLiteral("blank"));
    QVERIFY(d.profile(QStringLiteral("A")) == nullptr);

    // A change through the lookup stays in the copy it was made on.
    const StoredData before = d;
    // The lookup returns a pointer into d's own list, so writing through it changes d.profiles.
    d.profile(QStringLiteral("a"))->name = QStringLiteral("renamed");
    QCOMPARE(before.profiles[0].name, QStringLiteral("first"));
    QCOMPARE(d.profiles[0].name, QStringLiteral("renamed"));
}

QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
