// The server list model over a real repository and settings store in a
// private data folder: its rows and roles, the orders and the filter, how a
// changed row list reaches the view, and the folding of groups.
#include "servers/ServerListModel.h"

#include "EventWait.h"
#include "QtPrinters.h"
#include "TestSupport.h"
#include "settings/Settings.h"
#include "settings/SettingsKeys.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace tavrine;
using tavrine::test::TempDataDir;

namespace {

// Without a subscription id the server belongs to the manual group. The engine text is filled so
// that a test can empty it to reach the description instead.
Profile server(const QString &id, const QString &name, const QString &subscription = QString())
{
    Profile profile;
    profile.id = id;
    profile.name = name;
    profile.subscriptionId = subscription;
    profile.engineJson = QStringLiteral("{}");
    return profile;
}

// The name is the id in capitals, so a title such as "S1" can be told from the group id "s1" in
// the checks.
Subscription subscription(const QString &id, bool pinned = false)
{
    Subscription s;
    s.id = id;
    s.name = id.toUpper();
    s.url = QStringLiteral("http://127.0.0.1:9/") + id;
    s.pinned = pinned;
    return s;
}

// Every structural signal of a model, in order, as short texts.
class SignalLog : public QObject {
public:
    // The log is the context of its connections, so they end with it. One created inside a loop or
    // after some setup records just what follows.
    explicit SignalLog(QAbstractItemModel &model)
    {
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int a, int b) { lines << QStringLiteral("insert %1-%2").arg(a).arg(b); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int a, int b) { lines << QStringLiteral("remove %1-%2").arg(a).arg(b); });
        connect(&model, &QAbstractItemModel::modelReset, this, [this] { lines << QStringLiteral("reset"); });
        connect(&model, &QAbstractItemModel::layoutChanged, this,
                [this](const QList<QPersistentModelIndex> &, QAbstractItemModel::LayoutChangeHint hint) {
            // Tells the rebuild's sorted layout change from one sent without that hint.
            lines << (hint == QAbstractItemModel::VerticalSortHint ? QStringLiteral("sort") : QStringLiteral("layout"));
        });
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &a, const QModelIndex &b, const QList<int> &roles) {
            // A change that names its roles is left out. The log therefore holds the refreshes
            // that cover whole rows, and updates of single roles don't disturb the expected lists.
            if (roles.isEmpty())
                lines << QStringLiteral("data %1-%2").arg(a.row()).arg(b.row());
        });
    }
    QStringList lines;
};

class ServerListModelTest : public ::testing::Test {
protected:
    ServerListModelTest()
        : settings(data.file(QStringLiteral("settings.json")))
        , repository(data.file(QStringLiteral("profiles.json")), DeviceIdentity())
    { }

    // Built on first use, so a test can store records and settings beforehand; the model's
    // constructor reads the saved folds once. The first rows are made before `ping` is set, so
    // delays count from the next rebuild on.
    ServerListModel &model()
    {
        if (!m_model) {
            m_model = std::make_unique<ServerListModel>(repository, settings);
            m_model->ping = [this](const QString &id) { return delays.value(id, -1); };
            // Watches the model in every test and aborts when its signals and its row count
            // disagree, which catches a wrong insert or remove range even where a test doesn't
            // look at it.
            m_tester = std::make_unique<QAbstractItemModelTester>(
                m_model.get(), QAbstractItemModelTester::FailureReportingMode::Fatal);
        }
        return *m_model;
    }

    void store(const QList<Subscription> &subscriptions, const QList<Profile> &profiles)
    {
        // mutate() returns an error text, empty on success. A failed ASSERT leaves just this
        // helper and not the calling test, which would go on with the old data.
        ASSERT_EQ(repository.mutate([&](StoredData &stored) {
            stored.subscriptions = subscriptions;
            stored.profiles = profiles;
        }),
                  QString());
    }

    // The rows as the screen would show them: a header as its group id with
    // its numbers (a "+" when collapsed), a server as its stored name.
    QString shown()
    {
        QStringList out;
        ServerListModel &m = model();
        for (int i = 0; i < m.rowCount(); ++i) {
            const QModelIndex at = m.index(i);
            if (at.data(ServerListModel::KindRole).toString() == QLatin1String("header")) {
                // A folded group with two servers reads "b+(2/2)"; one with one match out of two
                // reads "b(2/1)".
                out << QStringLiteral("%1%2(%3/%4)")
                           .arg(at.data(ServerListModel::GroupIdRole).toString(),
                                at.data(ServerListModel::CollapsedRole).toBool() ? QStringLiteral("+") : QString())
                           .arg(at.data(ServerListModel::CountRole).toInt())
                           .arg(at.data(ServerListModel::ShownRole).toInt());
            } else {
                // Takes the name from the record and not from NameRole, which would have the flag
                // split off.
                out << m.rows().at(i).profile->name;
            }
        }
        return out.join(QLatin1Char(' '));
    }

    // A row past the end gives an invalid index and so an invalid value, not a failure.
    QVariant role(int row, int role) { return model().index(row).data(role); }

    // The order of these members matters. The folder comes first because both stores take their
    // paths from it, and the model comes after the stores and the delays it refers to. Destruction
    // runs backwards: the tester goes before the model, and the model before what it reads.
    TempDataDir data;
    Settings settings;
    ProfileRepository repository;
    QHash<QString, qint64> delays;
    std::unique_ptr<ServerListModel> m_model;
    std::unique_ptr<QAbstractItemModelTester> m_tester;
};

} // namespace

TEST_F(ServerListModelTest, RolesOfHeadersAndServers)
{
    Subscription full = subscription(QStringLiteral("s1"));
    full.customName = QStringLiteral("  ");
    // Upload and download add up to the 42 that UsedRole is expected to give.
    full.upload = 10;
    full.download = 32;
    full.total = 1000;
    full.expire = 1'900'000'000;
    // One of the two alert flags is enough, as long as there is an expiry time.
    full.expireBanner = true;
    full.webPageUrl = QStringLiteral("https://web");
    full.supportUrl = QStringLiteral("https://support");
    full.announce = QStringLiteral(" hello ");
    full.encrypted = true;
    full.hideSettings = true;
    // Zero hours of its own sends the lookup on to the setting and then to the 12 below.
    full.autoUpdateHours = 0;
    full.updateIntervalHours = 12;
    full.info = SubscriptionInfo {QStringLiteral("note"), QStringLiteral("red"), QStringLiteral("Go"),
                                  QStringLiteral("https://go")};
    Profile flagged =
        server(QStringLiteral("p1"), QStringLiteral("\U0001F1E9\U0001F1EA Frankfurt"), QStringLiteral("s1"));
    flagged.engineJson.clear(); // no summary of its own: the description stands in
    flagged.description = QStringLiteral("described");
    store({full}, {flagged, server(QStringLiteral("m1"), QStringLiteral("Mine"))});
    ServerListModel &m = model();
    // Fixes the row numbers used by the table below: 0 is the subscription's header, 1 its server,
    // 2 the manual header, 3 the manual server.
    ASSERT_EQ(shown(), QStringLiteral("s1(1/1) \U0001F1E9\U0001F1EA Frankfurt manual(1/1) Mine"));

    const QHash<int, QByteArray> names = m.roleNames();
    // The numbers are written out on purpose instead of using the enum: Qt::UserRole is 256, so
    // the roles run from 257 to 288. A role added, removed or moved shows up here.
    EXPECT_EQ(names.size(), 32);
    EXPECT_EQ(names.value(257), "kind");
    EXPECT_EQ(names.value(284), "name");
    EXPECT_EQ(names.value(288), "editable");

    struct Case {
        int row;
        int role;
        QVariant value;
    };
    // Values are compared as QVariant, so the expected types matter as well: the byte counts are
    // qint64, the hours int and the progress double.
    const Case cases[] = {
        {0, ServerListModel::KindRole, QStringLiteral("header")},
        {0, ServerListModel::TitleRole, QStringLiteral("S1")}, // a blank custom name is no name
        {0, ServerListModel::AutoUpdateHoursRole, 12}, // the provider's interval last
        {0, ServerListModel::UsedRole, qint64(42)},
        {0, ServerListModel::TotalRole, qint64(1000)},
        {0, ServerListModel::ExpireAlertRole, true},
        {0, ServerListModel::RenewUrlRole, QStringLiteral("https://web")},
        {0, ServerListModel::AnnounceRole, QStringLiteral(" hello ")},
        {0, ServerListModel::UrlHiddenRole, true},
        {0, ServerListModel::EditableRole, false},
        {0, ServerListModel::InfoColorRole, QStringLiteral("red")},
        {0, ServerListModel::InfoButtonUrlRole, QStringLiteral("https://go")},
        {0, ServerListModel::HasRowsRole, true},
        {0, ServerListModel::ProgressRole, 1.0},
        {0, ServerListModel::SettledRole, true},
        {0, ServerListModel::ProfileIdRole, QString()},
        {1, ServerListModel::KindRole, QStringLiteral("server")},
        {1, ServerListModel::GroupIdRole, QStringLiteral("s1")},
        {1, ServerListModel::TitleRole, QStringLiteral("S1")}, // server rows carry their group
        {1, ServerListModel::ProfileIdRole, QStringLiteral("p1")},
        {1, ServerListModel::NameRole, QStringLiteral("Frankfurt")},
        {1, ServerListModel::FlagRole, QStringLiteral("de")},
        {1, ServerListModel::SummaryRole, QStringLiteral("described")},
        {1, ServerListModel::LastRole, true},
        {1, ServerListModel::CountRole, 0},
        {2, ServerListModel::GroupIdRole, QStringLiteral("manual")},
        {2, ServerListModel::TitleRole, QString()},
        {2, ServerListModel::IsSubscriptionRole, false},
        {2, ServerListModel::EditableRole, true},
        {2, ServerListModel::RenewUrlRole, QString()},
        {2, ServerListModel::UpdatedAtRole, qint64(0)},
        {3, ServerListModel::NameRole, QStringLiteral("Mine")},
        {3, ServerListModel::FlagRole, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(role(c.row, c.role), c.value) << "row " << c.row << " role " << names.value(c.role).data();

    // One role below the range, one above it, and an index past the last row. The first two are
    // refused by data(); the third is already invalid when index() returns it.
    EXPECT_FALSE(role(0, Qt::DisplayRole).isValid());
    EXPECT_FALSE(role(0, 289).isValid());
    EXPECT_FALSE(m.index(4).data(ServerListModel::KindRole).isValid());

    // The renewal link falls back from the page to the support link.
    repository.updateSubscription(QStringLiteral("s1"), [](Subscription &s) {
        // No renewal link was ever set, so with the page gone the support link is what remains.
        // Switching updates off gives 0 hours although the interval of 12 is still stored.
        s.webPageUrl.clear();
        s.autoUpdate = false;
    });
    EXPECT_EQ(role(0, ServerListModel::RenewUrlRole), QStringLiteral("https://support"));
    EXPECT_EQ(role(0, ServerListModel::AutoUpdateHoursRole), 0);
}

TEST_F(ServerListModelTest, GroupsFilterAndCollapse)
{
    store({subscription(QStringLiteral("a")), subscription(QStringLiteral("b"), true),
           subscription(QStringLiteral("c")), subscription(QStringLiteral("d"), true)},
          // Owners interleaved in the stored order: each group still gathers
          // all of its own.
          {server(QStringLiteral("2"), QStringLiteral("Bus"), QStringLiteral("b")),
           server(QStringLiteral("1"), QStringLiteral("\U0001F1FA\U0001F1F8 usa-1"), QStringLiteral("a")),
           server(QStringLiteral("5"), QStringLiteral("Home")),
           server(QStringLiteral("3"), QStringLiteral("Paris"), QStringLiteral("b")),
           server(QStringLiteral("4"), QStringLiteral("Lost"), QStringLiteral("gone"))});
    // Has to come before the first call of model(), which reads the saved folds as it is built.
    settings.set(SettingsKey::CollapsedGroups, QStringList {QStringLiteral("b")});

    // The expected rows are given in the notation of shown().
    struct Case {
        QString filter;
        bool collapsible;
        QString rows;
    };
    const Case cases[] = {
        // Pinned first, the manual group last, a server of a gone subscription nowhere.
        {QString(), true, QStringLiteral("b+(2/2) d(0/0) a(1/1) \U0001F1FA\U0001F1F8 usa-1 c(0/0) manual(1/1) Home")},
        {QString(), false,
         QStringLiteral("b(2/2) Bus Paris d(0/0) a(1/1) \U0001F1FA\U0001F1F8 usa-1 c(0/0) manual(1/1) Home")},
        // A filter opens a collapsed group and drops groups without a match.
        {QStringLiteral("  US "), true, QStringLiteral("b(2/1) Bus a(1/1) \U0001F1FA\U0001F1F8 usa-1")},
        {QStringLiteral("zzz"), true, QString()},
    };
    for (const Case &c : cases) {
        // Both changes rebuild the rows by themselves, the setting through its change signal and
        // the filter through setFilter(); the test never calls rebuild().
        settings.set(SettingsKey::SubscriptionsCollapse, c.collapsible);
        model().setFilter(c.filter);
        EXPECT_EQ(shown(), c.rows) << c.filter.toStdString() << c.collapsible;
        // Holds for "zzz" too, where no row is left: empty() is about the stored data.
        EXPECT_FALSE(model().empty());
    }
    // Header numbers of a collapsed group: it keeps its count, has no rows.
    model().setFilter(QString());
    settings.set(SettingsKey::SubscriptionsCollapse, true);
    // Row 0 is the folded b and row 1 is d, as pinned subscriptions come first. HasRowsRole is
    // false for both, for different reasons: b hides its servers and d has none.
    EXPECT_EQ(role(0, ServerListModel::HasRowsRole), false);
    EXPECT_EQ(role(0, ServerListModel::FoldedRole), true);
    // No animation has run, so this is the resting value of a folded group.
    EXPECT_EQ(role(0, ServerListModel::ProgressRole), 0.0);
    EXPECT_EQ(role(1, ServerListModel::HasRowsRole), false) << "a group without servers";

    // With subscriptions and servers both gone empty() finally turns true.
    store({}, {});
    EXPECT_EQ(model().rowCount(), 0);
    EXPECT_TRUE(model().empty());
}

TEST_F(ServerListModelTest, ServerOrders)
{
    // Its own order has to hold in each case below, whatever the setting says.
    Subscription byName = subscription(QStringLiteral("own"));
    byName.sort = ServerSort::Name;
    store({subscription(QStringLiteral("s")), byName},
          {server(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("s")),
           server(QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("s")),
           server(QStringLiteral("C"), QStringLiteral("C"), QStringLiteral("s")),
           server(QStringLiteral("D"), QStringLiteral("D"), QStringLiteral("s")),
           server(QStringLiteral("E"), QStringLiteral("E"), QStringLiteral("s")),
           server(QStringLiteral("x1"), QStringLiteral("beta"), QStringLiteral("own")),
           server(QStringLiteral("x2"), QStringLiteral("Alpha"), QStringLiteral("own")),
           server(QStringLiteral("x3"), QStringLiteral("alpha"), QStringLiteral("own")),
           server(QStringLiteral("m1"), QStringLiteral("zed")), server(QStringLiteral("m2"), QStringLiteral("Yak"))});
    // Two ties on purpose: C and E share 80, and B and D are both negative with different values.
    // Stored order must decide within each pair. The manual servers have no entry, which the
    // fixture turns into -1.
    delays = {{QStringLiteral("A"), 120},
              {QStringLiteral("B"), -1},
              {QStringLiteral("C"), 80},
              {QStringLiteral("D"), -2},
              {QStringLiteral("E"), 80}};

    struct Case {
        QString setting;
        QString rows;
    };
    // In the PING case the delays 120, -1, 80, -2, 80 give C E A B D: the 80s first in stored
    // order, then 120, then the two without a delay. The manual group keeps zed before Yak there,
    // as neither has a delay, and swaps them under NAME.
    const Case cases[] = {
        {QStringLiteral("NONE"), QStringLiteral("s(5/5) A B C D E own(3/3) Alpha alpha beta manual(2/2) zed Yak")},
        {QStringLiteral("PING"), QStringLiteral("s(5/5) C E A B D own(3/3) Alpha alpha beta manual(2/2) zed Yak")},
        {QStringLiteral("NAME"), QStringLiteral("s(5/5) A B C D E own(3/3) Alpha alpha beta manual(2/2) Yak zed")},
        {QStringLiteral("nonsense"), QStringLiteral("s(5/5) A B C D E own(3/3) Alpha alpha beta manual(2/2) zed Yak")},
    };
    for (const Case &c : cases) {
        // The first turn sets the order before the model exists, the later ones reach it through
        // the settings signal, so both ways are covered.
        settings.set(SettingsKey::SubSort, c.setting);
        EXPECT_EQ(shown(), c.rows) << c.setting.toStdString();
    }
}

TEST_F(ServerListModelTest, RebuildResetsOnlyWhenTheRowsChange)
{
    // Three rows in all, the header and two servers, which is the range 0-2 in the log below.
    store({subscription(QStringLiteral("s"))},
          {server(QStringLiteral("A"), QStringLiteral("A"), QStringLiteral("s")),
           server(QStringLiteral("B"), QStringLiteral("B"), QStringLiteral("s"))});
    settings.set(SettingsKey::SubSort, QStringLiteral("PING"));
    // Attached after the model is built, so the reset made by its constructor isn't logged.
    SignalLog log(model());

    // No delay is known yet, so A and B tie and the rows come out as before.
    model().rebuild();
    // An edit in place (a new title) keeps the records where they were.
    repository.updateSubscription(QStringLiteral("s"), [](Subscription &s) { s.customName = QStringLiteral("Mine"); });
    EXPECT_EQ(log.lines, (QStringList {QStringLiteral("data 0-2"), QStringLiteral("data 0-2")}));
    EXPECT_EQ(role(0, ServerListModel::TitleRole), QStringLiteral("Mine"));

    // New delays only sort the group again: the view keeps its rows.
    log.lines.clear();
    // Only B has a delay now. A counts as having none and goes last, so the two swap.
    delays = {{QStringLiteral("B"), 10}};
    model().rebuild();
    EXPECT_EQ(log.lines, QStringList {QStringLiteral("sort")});
    EXPECT_EQ(shown(), QStringLiteral("s(2/2) B A"));
    EXPECT_EQ(role(1, ServerListModel::ProfileIdRole), QStringLiteral("B"));
    // `last` belongs to the position and not to the server: A has it now, where B had it before.
    EXPECT_EQ(role(2, ServerListModel::LastRole), true);

    // A server more is a new row list.
    log.lines.clear();
    // C has no delay either and ties with A, so it follows A in stored order. The longer list
    // can't pass as sorted again, and no fold asked for animation, which leaves the reset.
    repository.mutate([](StoredData &d) { d.profiles << server(QStringLiteral("C"), QStringLiteral("C"), QStringLiteral("s")); });
    EXPECT_EQ(log.lines, QStringList {QStringLiteral("reset")});
    EXPECT_EQ(shown(), QStringLiteral("s(3/3) B A C"));

    // The rows are the same and the list isn't empty before or after; the signal still comes once.
    QSignalSpy empty(&model(), &ServerListModel::emptyChanged);
    model().rebuild();
    EXPECT_EQ(empty.size(), 1) << "announced on every rebuild";
}

TEST_F(ServerListModelTest, MoveToInsertsAndRemovesInRuns)
{
    // Rows made by hand: groups g and h, servers from a fixed list.
    static const Profile records[] = {
        server(QStringLiteral("1"), QStringLiteral("one")), server(QStringLiteral("2"), QStringLiteral("two")),
        server(QStringLiteral("3"), QStringLiteral("three")), server(QStringLiteral("4"), QStringLiteral("four"))};
    // One letter alone is a header and a letter with a number is a server of that group, counted
    // from 1: "g h h3" is the header g, the header h and the third record under h. An empty text
    // gives no rows.
    const auto rows = [](const QString &layout) {
        QList<ServerListModel::Row> out;
        for (const QString &item : layout.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            ServerListModel::Row row;
            row.groupId = item.left(1);
            row.header = item.size() == 1;
            if (!row.header) {
                // Rows are told apart by profileId, so it has to be filled along with the pointer.
                // The other fields keep their defaults, so a server that stays compares equal
                // before and after.
                row.profile = &records[item.mid(1).toInt() - 1];
                row.profileId = row.profile->id;
            }
            out << row;
        }
        return out;
    };

    struct Case {
        QString name;
        QString from;
        QString to;
        QStringList signalsSeen; // empty with ok false: refused untouched
        bool ok = true;
    };
    // Each accepted move lists its runs and then one refresh over all the rows it ends with. When
    // everything goes there is no row to refresh and the removal stands alone. In "replace one"
    // the removal comes first, so both runs carry the number 1. In "groups swap" the new g1
    // doesn't matter: g and h both survive and change order, which is enough to refuse.
    const Case cases[] = {
        {QStringLiteral("open"),
         QStringLiteral("g h h3"),
         QStringLiteral("g g1 g2 h h3"),
         {QStringLiteral("insert 1-2"), QStringLiteral("data 0-4")}},
        {QStringLiteral("fold"),
         QStringLiteral("g g1 g2 h h3"),
         QStringLiteral("g h h3"),
         {QStringLiteral("remove 1-2"), QStringLiteral("data 0-2")}},
        {QStringLiteral("add at the end"),
         QStringLiteral("g g1"),
         QStringLiteral("g g1 h h3 h4"),
         {QStringLiteral("insert 2-4"), QStringLiteral("data 0-4")}},
        {QStringLiteral("remove the tail"),
         QStringLiteral("g g1 h h3"),
         QStringLiteral("g g1"),
         {QStringLiteral("remove 2-3"), QStringLiteral("data 0-1")}},
        {QStringLiteral("replace one"),
         QStringLiteral("g g1 g2"),
         QStringLiteral("g g4 g2"),
         {QStringLiteral("remove 1-1"), QStringLiteral("insert 1-1"), QStringLiteral("data 0-2")}},
        {QStringLiteral("everything goes"), QStringLiteral("g g1 h"), QString(), {QStringLiteral("remove 0-2")}},
        {QStringLiteral("from nothing"),
         QString(),
         QStringLiteral("g g1"),
         {QStringLiteral("insert 0-1"), QStringLiteral("data 0-1")}},
        {QStringLiteral("reorder"), QStringLiteral("g g1 g2"), QStringLiteral("g g2 g1"), {}, false},
        {QStringLiteral("groups swap"), QStringLiteral("g h"), QStringLiteral("h g1 g"), {}, false},
    };
    for (const Case &c : cases) {
        ServerListModel &m = model();
        // Starts from an empty model, so this is all insertion and must succeed. The log is made
        // after it to keep these signals out.
        ASSERT_TRUE(m.moveTo(rows(c.from)));
        SignalLog log(m);
        EXPECT_EQ(m.moveTo(rows(c.to)), c.ok) << c.name.toStdString();
        EXPECT_EQ(log.lines, c.signalsSeen) << c.name.toStdString();
        // After a refusal the rows must still be the ones the case started from.
        EXPECT_EQ(m.rows(), rows(c.ok ? c.to : c.from)) << c.name.toStdString();
        // Empties the model for the next case; without it leftover rows could make its first move
        // a refused reorder.
        m.moveTo({});
    }
}

TEST_F(ServerListModelTest, FoldingAGroupAnimatesThenRemovesItsRows)
{
    // The rows are s at 0 with its servers at 1 and 2, and t at 3 with its server at 4.
    store({subscription(QStringLiteral("s")), subscription(QStringLiteral("t"))},
          {server(QStringLiteral("1"), QStringLiteral("one"), QStringLiteral("s")),
           server(QStringLiteral("2"), QStringLiteral("two"), QStringLiteral("s")),
           server(QStringLiteral("3"), QStringLiteral("three"), QStringLiteral("t"))});
    ServerListModel &m = model();
    SignalLog log(m);
    QSignalSpy collapsed(&m, &ServerListModel::collapsedChanged);

    // Marks the group as folding but leaves its rows in place, so rows 1 and 3 can still be asked
    // below.
    m.toggleGroup(QStringLiteral("s"));
    EXPECT_EQ(settings.value(SettingsKey::CollapsedGroups).toStringList(), QStringList {QStringLiteral("s")})
        << "saved when the fold begins";
    // Closing counts from its start, as toggleAll() sees it: the menu offers
    // to expand a group that is still folding.
    EXPECT_TRUE(m.allCollapsed());
    EXPECT_EQ(collapsed.size(), 1);
    // Folded but not settled is the state of a row on its way out. Row 3 belongs to t and must not
    // notice.
    EXPECT_EQ(role(1, ServerListModel::FoldedRole), true);
    EXPECT_EQ(role(1, ServerListModel::SettledRole), false);
    EXPECT_EQ(role(3, ServerListModel::SettledRole), true) << "other groups untouched";
    // The rows go when the fold ends, which needs the event loop; three rows are left, the two
    // headers and the server of t.
    ASSERT_TRUE(tavrine::test::waitFor([&] { return m.rowCount() == 3; }));
    EXPECT_EQ(collapsed.size(), 1) << "announced once, not again when the fold ends";
    EXPECT_EQ(log.lines, (QStringList {QStringLiteral("remove 1-2"), QStringLiteral("data 0-2")}));
    EXPECT_EQ(shown(), QStringLiteral("s+(2/2) t(1/1) three"));

    log.lines.clear();
    // Opening works the other way round: the rows are inserted at once and then grow, so the log
    // can be checked without waiting.
    m.toggleGroup(QStringLiteral("s"));
    EXPECT_FALSE(m.allCollapsed());
    EXPECT_EQ(log.lines, (QStringList {QStringLiteral("insert 1-2"), QStringLiteral("data 0-4")}));
    EXPECT_EQ(role(1, ServerListModel::ProgressRole).toDouble(), 0.0) << "rows grow from nothing";
    EXPECT_EQ(settings.value(SettingsKey::CollapsedGroups).toStringList(), QStringList());
    // Settled comes when the progress value is dropped, after which ProgressRole reports the
    // resting 1.
    ASSERT_TRUE(tavrine::test::waitFor([&] { return role(1, ServerListModel::SettledRole).toBool(); }));
    EXPECT_EQ(role(1, ServerListModel::ProgressRole).toDouble(), 1.0);

    // Folding and reopening within the delay removes nothing.
    log.lines.clear();
    // Both calls happen before the event loop runs again, so the second finds the fold still under
    // way.
    m.toggleGroup(QStringLiteral("t"));
    m.toggleGroup(QStringLiteral("t"));
    EXPECT_EQ(role(4, ServerListModel::FoldedRole), false);
    ASSERT_TRUE(tavrine::test::waitFor([&] { return role(4, ServerListModel::SettledRole).toBool(); }));
    // Goes on waiting after the group has settled, so that a removal left over from the cancelled
    // fold would have time to show up in the log.
    tavrine::test::settleFor(500);
    EXPECT_FALSE(m.allCollapsed());
    // Empty also because the log skips changes that name their roles.
    EXPECT_EQ(log.lines, QStringList());
    EXPECT_EQ(m.rowCount(), 5);
}

TEST_F(ServerListModelTest, ToggleAllAndTheCollapseSetting)
{
    store({subscription(QStringLiteral("s")), subscription(QStringLiteral("t"))},
          {server(QStringLiteral("1"), QStringLiteral("one"), QStringLiteral("s")),
           server(QStringLiteral("2"), QStringLiteral("two"), QStringLiteral("t")),
           server(QStringLiteral("3"), QStringLiteral("mine"))});
    // "deleted" matches no subscription. It must neither show up in the list nor survive the next
    // save.
    settings.set(SettingsKey::CollapsedGroups, QStringList {QStringLiteral("t"), QStringLiteral("deleted")});
    ServerListModel &m = model();
    EXPECT_EQ(shown(), QStringLiteral("s(1/1) one t+(1/1) manual(1/1) mine"));

    // True with a single listed group closed, in spite of the name; toggleAll() opens or folds
    // according to this.
    EXPECT_TRUE(m.allCollapsed());
    m.toggleAll(); // one closed: only it opens
    // Opening inserts the rows within the call, so they can be read straight away, unlike the fold
    // further down.
    EXPECT_EQ(shown(), QStringLiteral("s(1/1) one t(1/1) two manual(1/1) mine"));
    EXPECT_FALSE(m.allCollapsed()) << "a deleted subscription's fold doesn't count";
    EXPECT_EQ(settings.value(SettingsKey::CollapsedGroups).toStringList(), QStringList()) << "unknown ids dropped";

    m.toggleAll(); // none closed: all fold, the manual group too
    // The expected ids are in alphabetical order and not in list order. The model holds them in a
    // QSet, which has no order of its own to rely on.
    EXPECT_EQ(settings.value(SettingsKey::CollapsedGroups).toStringList(),
              (QStringList {QStringLiteral("manual"), QStringLiteral("s"), QStringLiteral("t")}));
    // Three rows are the three headers, so this waits until all the folds have ended.
    ASSERT_TRUE(tavrine::test::waitFor([&] { return m.rowCount() == 3; }));
    EXPECT_EQ(shown(), QStringLiteral("s+(1/1) t+(1/1) manual+(1/1)"));

    // With collapsing off the chevron does nothing and every group lists its rows.
    settings.set(SettingsKey::SubscriptionsCollapse, false);
    // The folds are ignored and not forgotten: the same three groups are still saved below.
    EXPECT_EQ(shown(), QStringLiteral("s(1/1) one t(1/1) two manual(1/1) mine"));
    m.toggleGroup(QStringLiteral("s"));
    // Still true although every group lists its servers, as the flag follows the remembered folds.
    EXPECT_TRUE(m.allCollapsed());
    EXPECT_EQ(settings.value(SettingsKey::CollapsedGroups).toStringList().size(), 3);

    // A subscription that asks to be shown opens even so.
    settings.set(SettingsKey::SubscriptionsCollapse, true);
    // Sent by hand in place of the repository. The model opens the group just when it is closed,
    // and the other two stay folded.
    emit repository.expandRequested(QStringLiteral("t"));
    EXPECT_EQ(shown(), QStringLiteral("s+(1/1) t(1/1) two manual+(1/1)"));
}
