/*
 * Tests parsing of IPv4 and IPv6 blocks and the complement, the list of blocks that covers
 * everything outside a set of exclusions. Tables fix the accepted spellings and small complements
 * worked out by hand. Random rounds then check the properties themselves: for IPv4 by adding up
 * block sizes over the whole space, for IPv6 by sampling addresses. The generators have fixed
 * seeds, so a failing round comes back on the next run.
 */
#include "engine/steps/Ipv4Routes.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

#include <algorithm>

using namespace tavrine;

namespace {

// The texts have to be valid: value() throws on a refused one, so a typo fails the test instead of
// quietly shortening the list.
QList<Cidr> nets4(const QStringList &texts)
{
    QList<Cidr> out;
    for (const QString &t : texts)
        out.append(Cidr::parse(t).value());
    return out;
}

QList<Cidr6> nets6(const QStringList &texts)
{
    QList<Cidr6> out;
    for (const QString &t : texts)
        out.append(Cidr6::parse(t).value());
    return out;
}

// Gives the blocks in list order, so comparing the texts checks the order of a result as well as
// its content.
template <typename Net> QStringList texts(const QList<Net> &nets)
{
    QStringList out;
    for (const Net &n : nets)
        out.append(n.toString());
    return out;
}

} // namespace

TEST(CidrParse, Ipv4Table)
{
    const struct {
        const char *in;
        const char *out; // nullptr: refused
    } cases[] = {
        {"192.168.1.77/24", "192.168.1.0/24"},
        {"10.1.2.3/8", "10.0.0.0/8"},
        {"1.2.3.4", "1.2.3.4/32"},
        {"  8.8.8.8/32 ", "8.8.8.8/32"},
        {"1.2.3.4/0", "0.0.0.0/0"},
        {"255.255.255.255/32", "255.255.255.255/32"},
        {"1.2.3.4/33", nullptr},
        {"256.0.0.1", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"1.2.3.4/", nullptr},
        {"1.2.3.4/5/6", nullptr},
        {"1.2..4", nullptr},
        {"a.b.c.d", nullptr},
        {"1.2.3.-1", nullptr},
        // Signs and spaces inside are refused, not read past.
        {"+10.0.0.1", nullptr},
        {"10. 0.0.1", nullptr},
        {"10.0.0.1 /8", nullptr},
        {"10.0.0.0/ 8", nullptr},
        {"10.0.0.0/+8", nullptr},
        {"10.0.0.0/-0", nullptr},
        // A leading zero reads as octal to some tools.
        {"010.0.0.1", nullptr},
        {"10.0.0.0/08", nullptr},
        {"0.0.0.0/0", "0.0.0.0/0"},
        {"", nullptr},
        {"fd00::1", nullptr},
    };
    for (const auto &c : cases) {
        const auto got = Cidr::parse(QString::fromLatin1(c.in));
        if (!c.out) {
            EXPECT_FALSE(got.has_value()) << c.in;
            continue;
        }
        // Must be an assertion that ends the test, because the next line reads through the result.
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_EQ(got->toString().toStdString(), c.out) << c.in;
    }
}

TEST(CidrParse, Ipv6Table)
{
    // In 2001:db8:ffff::/33 the prefix covers two full groups and one bit of the third, so ffff
    // keeps just its top bit and becomes 8000. Zone suffixes such as %eth0 and IPv4 blocks are
    // refused.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"fd00::1/8", "fd00::/8"},
        {"2001:db8::1", "2001:db8::1/128"},
        {"2001:db8:ffff::/33", "2001:db8:8000::/33"},
        {"::/0", "::/0"},
        {" fe80::1/10 ", "fe80::/10"},
        {"fe80::1%eth0", nullptr},
        {"fe80::1%eth0/64", nullptr},
        {"10.0.0.0/8", nullptr},
        {"::/129", nullptr},
        {"::/", nullptr},
        {"::/1/2", nullptr},
        {"gggg::1", nullptr},
        {"2001:db8::/ 32", nullptr},
        {"2001:db8::/+32", nullptr},
        {"2001:db8:: /32", nullptr},
        {"2001: db8::/32", nullptr},
        {"", nullptr},
    };
    for (const auto &c : cases) {
        const auto got = Cidr6::parse(QString::fromLatin1(c.in));
        if (!c.out) {
            EXPECT_FALSE(got.has_value()) << c.in;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.in;
        EXPECT_EQ(got->toString().toStdString(), c.out) << c.in;
    }
}

TEST(CidrParse, CanonicalTextRoundTrips)
{
    for (const char *t : {"10.0.0.0/8", "0.0.0.0/0", "100.64.0.0/10", "203.0.113.7/32"})
        EXPECT_EQ(Cidr::parse(QString::fromLatin1(t))->toString().toStdString(), t);
}

TEST(Cidr6, SamePrefix)
{
    const Cidr6 a = *Cidr6::parse(QStringLiteral("2001:db8::1"));
    const Cidr6 b = *Cidr6::parse(QStringLiteral("2001:db9::1"));
    const Cidr6 c = *Cidr6::parse(QStringLiteral("ffff::"));
    // With zero or fewer bits to compare, nothing can differ, so even unrelated addresses match.
    EXPECT_TRUE(a.samePrefix(c, 0));
    EXPECT_TRUE(a.samePrefix(c, -5));
    // One bit is enough to tell them apart: 2001 begins with a 0 bit, ffff with a 1 bit.
    EXPECT_FALSE(a.samePrefix(c, 1));
    EXPECT_TRUE(a.samePrefix(b, 31)); // 0x...b8 vs 0x...b9 differ in bit 32
    EXPECT_FALSE(a.samePrefix(b, 32));
    // A count beyond the 128 bits of an address is accepted and compares the whole address.
    EXPECT_TRUE(a.samePrefix(a, 500));
}

TEST(RouteComplement, Ipv4Examples)
{
    const struct {
        QStringList excluded;
        QStringList expected;
    } cases[] = {
        {{}, {"0.0.0.0/0"}},
        {{"0.0.0.0/0"}, {}},
        {{"10.0.0.0/8"},
         {"0.0.0.0/5", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/2",
          "128.0.0.0/1"}},
        {{"10.1.0.0/16", "10.0.0.0/8"},
         {"0.0.0.0/5", "8.0.0.0/7", "11.0.0.0/8", "12.0.0.0/6", "16.0.0.0/4", "32.0.0.0/3", "64.0.0.0/2",
          "128.0.0.0/1"}},
        {{"128.0.0.0/1"}, {"0.0.0.0/1"}},
        {{"0.0.0.0/1", "128.0.0.0/1"}, {}},
        {{"255.255.255.255/32"},
         {"0.0.0.0/1",          "128.0.0.0/2",        "192.0.0.0/3",        "224.0.0.0/4",        "240.0.0.0/5",
          "248.0.0.0/6",        "252.0.0.0/7",        "254.0.0.0/8",        "255.0.0.0/9",        "255.128.0.0/10",
          "255.192.0.0/11",     "255.224.0.0/12",     "255.240.0.0/13",     "255.248.0.0/14",     "255.252.0.0/15",
          "255.254.0.0/16",     "255.255.0.0/17",     "255.255.128.0/18",   "255.255.192.0/19",   "255.255.224.0/20",
          "255.255.240.0/21",   "255.255.248.0/22",   "255.255.252.0/23",   "255.255.254.0/24",   "255.255.255.0/25",
          "255.255.255.128/26", "255.255.255.192/27", "255.255.255.224/28", "255.255.255.240/29", "255.255.255.248/30",
          "255.255.255.252/31", "255.255.255.254/32"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(texts(Ipv4Routes::complement(nets4(c.excluded))), c.expected) << c.excluded.join(u',').toStdString();

    EXPECT_EQ(Ipv4Routes::complement(nets4({"1.2.3.4/32"})).size(), 32);
    // The order of the exclusions does not matter.
    EXPECT_EQ(texts(Ipv4Routes::complement(nets4({"192.168.0.0/16", "10.0.0.0/8"}))),
              texts(Ipv4Routes::complement(nets4({"10.0.0.0/8", "192.168.0.0/16"}))));
}

TEST(RouteComplement, Ipv6Examples)
{
    EXPECT_EQ(texts(Ipv6Routes::complement({})), QStringList {"::/0"});
    EXPECT_TRUE(Ipv6Routes::complement(nets6({"::/0"})).isEmpty());
    EXPECT_EQ(texts(Ipv6Routes::complement(nets6({"8000::/1"}))), QStringList {"::/1"});
    // Seven prefix bits give seven siblings. In fc the first six bits are 1, so their siblings lie
    // below the exclusion, and the seventh is 0, which puts fe00::/7 above it.
    EXPECT_EQ(texts(Ipv6Routes::complement(nets6({"fc00::/7"}))),
              (QStringList {"::/1", "8000::/2", "c000::/3", "e000::/4", "f000::/5", "f800::/6", "fe00::/7"}));
    const QList<Cidr6> single = Ipv6Routes::complement(nets6({"2001:db8::1"}));
    EXPECT_EQ(single.size(), 128);
    EXPECT_TRUE(texts(single).contains(QStringLiteral("2001:db8::/128"))); // the sibling of ::1
    // The address starts with a 0 bit, so the sibling for that bit is the upper half of the space,
    // which ascending order puts last.
    EXPECT_EQ(single.last().toString(), QStringLiteral("8000::/1"));
}

TEST(RouteArithmetic, LanRanges)
{
    EXPECT_EQ(texts(Ipv4Routes::lan()),
              (QStringList {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16"}));
}

// The complement and the exclusions together cover the IPv4 space exactly
// once, and the complement is minimal (no two blocks merge into one).
TEST(RouteComplement, Ipv4CoversSpaceWithoutOverlap)
{
    QRandomGenerator rng(7);
    for (int round = 0; round < 200; ++round) {
        QList<Cidr> excluded;
        // The upper bound is exclusive, so a round has zero to five exclusions and the empty list
        // is covered too.
        const int n = rng.bounded(0, 6);
        for (int i = 0; i < n; ++i) {
            const int prefix = rng.bounded(0, 33);
            // Shifting a 32-bit value by 32 is undefined in C++, so prefix 0 gets its mask
            // separately. For prefix 8 the shift is 24 and the mask 0xFF000000.
            const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
            // The block is built without parse, so the bits behind the prefix have to be cleared
            // here.
            excluded.append(Cidr {rng.generate() & mask, prefix});
        }
        const QList<Cidr> result = Ipv4Routes::complement(excluded);

        // Union length of the exclusions.
        QList<std::pair<quint64, quint64>> spans;
        for (const Cidr &e : excluded)
            spans.append({e.first(), e.last()});
        std::sort(spans.begin(), spans.end());
        // The sum can reach 2^32, which does not fit into 32 bits. The variable reach holds the
        // last address counted so far.
        quint64 excludedSize = 0, reach = 0;
        bool started = false;
        for (auto [first, last] : spans) {
            if (!started || first > reach) {
                excludedSize += last - first + 1;
                reach = last;
                started = true;
            } else if (last > reach) {
                // A span that overlaps counts just the addresses past reach; one lying wholly
                // inside adds nothing.
                excludedSize += last - reach;
                reach = last;
            }
        }

        quint64 complementSize = 0;
        for (int i = 0; i < result.size(); ++i) {
            const Cidr &b = result[i];
            complementSize += b.last() - b.first() + 1;
            for (const Cidr &e : excluded)
                ASSERT_TRUE(b.last() < e.first() || e.last() < b.first())
                    << b.toString().toStdString() << " meets " << e.toString().toStdString();
            if (i > 0) {
                const Cidr &a = result[i - 1];
                ASSERT_LT(a.last(), b.first()); // ascending, disjoint
                // Two sibling halves would have been one block.
                const bool siblings =
                    a.prefix == b.prefix && a.prefix > 0 && (a.address ^ b.address) == (quint32(1) << (32 - a.prefix));
                ASSERT_FALSE(siblings) << a.toString().toStdString();
            }
        }
        // The blocks overlap neither each other nor an exclusion, so sizes adding up to 2^32 prove
        // that no address is left out.
        ASSERT_EQ(complementSize + excludedSize, quint64(1) << 32);
    }
}

// For IPv6 the space is too large to measure; random addresses must lie in
// exactly one of the complement and the exclusions.
TEST(RouteComplement, Ipv6PartitionsSampledAddresses)
{
    QRandomGenerator rng(11);
    // Purely random addresses would hardly ever fall inside a long prefix. Near an exclusion the
    // whole bytes of its prefix are copied and the rest stays random: for a /20 two bytes match,
    // and the remaining four bits hit by chance.
    auto randomAddress = [&](const Cidr6 *near) {
        Cidr6 a;
        for (auto &byte : a.address)
            byte = quint8(rng.bounded(256));
        if (near && rng.bounded(2)) // half the samples inside an exclusion's neighbourhood
            for (int i = 0; i < near->prefix / 8; ++i)
                a.address[i] = near->address[i];
        a.prefix = 128;
        return a;
    };
    for (int round = 0; round < 100; ++round) {
        QList<Cidr6> excluded;
        // At least one exclusion is needed, because the sampling below takes an index modulo the
        // list size.
        const int n = rng.bounded(1, 5);
        for (int i = 0; i < n; ++i) {
            Cidr6 e = randomAddress(nullptr);
            e.prefix = rng.bounded(0, 129);
            // The random address still has bits set behind its prefix. Writing it as text, cutting
            // off the suffix and parsing it again with the prefix lets parse clear them.
            excluded.append(*Cidr6::parse(e.toString().section(u'/', 0, 0) + u'/' + QString::number(e.prefix)));
        }
        const QList<Cidr6> result = Ipv6Routes::complement(excluded);
        for (int s = 0; s < 200; ++s) {
            const Cidr6 a = randomAddress(&excluded[s % excluded.size()]);
            int hits = 0;
            for (const Cidr6 &b : result)
                hits += a.samePrefix(b, b.prefix) ? 1 : 0;
            bool inExcluded = false;
            for (const Cidr6 &e : excluded)
                inExcluded = inExcluded || a.samePrefix(e, e.prefix);
            // An address outside the exclusions must lie in exactly one block, so a gap and an
            // overlap both fail. Exclusions may overlap one another, which is why they give a yes
            // or no instead of a count.
            ASSERT_EQ(hits, inExcluded ? 0 : 1) << a.toString().toStdString();
        }
    }
}
