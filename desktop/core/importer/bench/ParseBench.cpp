// Parses a generated 10,000-line subscription body of mixed link kinds, as
// plain lines and as one base64 block, and prints the time and peak memory.
#include "importer/ShareLinkEncoder.h"
#include "importer/SubscriptionParser.h"

#include <QElapsedTimer>
#include <QStringList>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

using namespace tavrine;

namespace {

constexpr int Lines = 10000;

// Lines cycle through `kinds` link kinds: the first five are share links,
// the last two whole-configuration links.
QString line(int i, int kinds)
{
    const QString host = QStringLiteral("srv%1.example.net").arg(i);
    const QString name = QStringLiteral("Server %1 ✓").arg(i);
    Outbound o;
    o.address = host;
    o.port = 443 + i % 1000;
    o.credential = QStringLiteral("c0ffee00-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    switch (i % kinds) {
    case 0:
        o.protocol = Protocol::Vless;
        o.network = QStringLiteral("ws");
        o.security = QStringLiteral("tls");
        o.sni = host;
        o.path = QStringLiteral("/ws");
        o.alpn = {QStringLiteral("h2"), QStringLiteral("http/1.1")};
        return ShareLinkEncoder::encode(name, o);
    case 1:
        o.protocol = Protocol::Vless;
        o.security = QStringLiteral("reality");
        o.publicKey = QStringLiteral("k8hXoUu6sHVWE5oq2hQPNcZ4SQAvpqdd2EfDAX1o4gU");
        o.shortId = QStringLiteral("6ba85179");
        o.flow = QStringLiteral("xtls-rprx-vision");
        return ShareLinkEncoder::encode(name, o);
    case 2:
        o.protocol = Protocol::Vmess;
        o.network = QStringLiteral("grpc");
        o.serviceName = QStringLiteral("svc");
        o.security = QStringLiteral("tls");
        return ShareLinkEncoder::encode(name, o);
    case 3:
        o.protocol = Protocol::Trojan;
        o.security = QStringLiteral("tls");
        return ShareLinkEncoder::encode(name, o);
    case 4:
        o.protocol = Protocol::Shadowsocks;
        o.encryption = QStringLiteral("chacha20-ietf-poly1305");
        return ShareLinkEncoder::encode(name, o);
    case 5:
        return QStringLiteral("hysteria2://pass%1@%2:443,5000-6000?sni=%2&obfs=salamander&obfs-password=x#H%1")
            .arg(i)
            .arg(host);
    default:
        return QStringLiteral("wireguard://cHJpdmF0ZS1rZXktJTE=@%2:51820?publickey=cHVibGljLWtleQ==&reserved=1,2,3#W%1")
            .arg(i)
            .arg(host);
    }
}

long peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double cpuMs()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Peak memory once the bodies are built: the growth past it is the
// parser's.
long g_baseKiB = 0;

// Best of five runs: the machine is shared, so single runs are noisy.
void run(const char *label, const QString &body, int expected)
{
    double bestWall = 1e9;
    double bestCpu = 1e9;
    qsizetype count = 0;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer timer;
        const double cpuStart = cpuMs();
        timer.start();
        const auto servers = SubscriptionParser::parse(body);
        bestWall = std::min(bestWall, timer.nsecsElapsed() / 1e6);
        bestCpu = std::min(bestCpu, cpuMs() - cpuStart);
        count = servers.size();
    }
    std::printf("%-14s %6lld servers (want %d): best %7.2f ms wall, %7.2f ms CPU; peak RSS +%ld KiB\n", label,
                static_cast<long long>(count), expected, bestWall, bestCpu, peakKiB() - g_baseKiB);
}

QString body(int kinds)
{
    QStringList lines;
    lines.reserve(Lines);
    for (int i = 0; i < Lines; ++i)
        lines.append(line(i, kinds));
    return lines.join(QLatin1String("\r\n"));
}

} // namespace

int main()
{
    const QString shareLinks = body(5);
    const QString mixed = body(7);
    const QString mixedBase64 = QString::fromLatin1(mixed.toUtf8().toBase64());
    const QString atLine = QStringLiteral("trojan://a/") + QString(200000, u'@');
    g_baseKiB = peakKiB();
    std::printf("bodies of %d lines: %lld characters of share links, %lld mixed; peak RSS before parsing %ld KiB\n",
                Lines, static_cast<long long>(shareLinks.size()), static_cast<long long>(mixed.size()), g_baseKiB);
    run("share links", shareLinks, Lines);
    run("mixed lines", mixed, Lines);
    run("mixed base64", mixedBase64, Lines);
    // One hostile line: a user part of many "@" after a "/" must not take
    // time that grows with the square of its length.
    run("'@' line", atLine, 0);
    return 0;
}
