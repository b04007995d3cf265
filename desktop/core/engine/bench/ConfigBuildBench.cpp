// Prints the median and 95th-percentile time of building one server's
// configuration, over 1,000 varied stored servers, in every tunnel mode:
// the builder alone, and the builder with the connection options' tweaks
// (default settings in a scratch folder). Target: the median well under 1 ms.
#include "engine/ConnectionOptions.h"
#include "engine/EngineConfigBuilder.h"
#include "engine/TunnelMode.h"
#include "engine/steps/ConfigSteps.h"
#include "settings/Settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tavrine;
using namespace tavrine::EngineConfigBuilder;

namespace {

// Derives every server from its index alone, with no random input, so that runs measure the same
// data and can be compared. For 1,000 servers, 100 are whole configurations and 900 are single
// outbounds.
std::vector<Profile> storedServers(int count)
{
    static const char *networks[] = {"tcp", "ws", "grpc", "kcp", "xhttp", "httpupgrade"};
    static const char *securities[] = {"none", "tls", "reality"};
    std::vector<Profile> out;
    out.reserve(count);
    for (int i = 0; i < count; ++i) {
        Profile p;
        p.id = QString::number(i);
        p.name = QStringLiteral("Server %1").arg(i);
        if (i % 10 == 9) {
            // Every tenth server is a whole engine configuration.
            p.engineJson =
                QStringLiteral(
                    R"({"inbounds":[{"tag":"in","protocol":"socks","port":1080}],"outbounds":[{"tag":"p-%1","protocol":"vless","settings":{"vnext":[{"address":"198.51.100.%2","port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]}]}},{"tag":"direct","protocol":"freedom"}],"routing":{"balancers":[{"tag":"b","selector":["p-"]}],"rules":[{"inboundTag":["in"],"balancerTag":"b"}]}})")
                    .arg(i)
                    .arg(i % 250);
        } else {
            // The remainders vary the fields together: index 7 gives protocol value 3, "ws" and
            // "tls". The combination repeats every 12 servers, and because 3 divides 6 each
            // network is paired with one security.
            Outbound o;
            o.protocol = static_cast<Protocol>(i % 4);
            o.address = QStringLiteral("server%1.example.com").arg(i);
            o.port = 443;
            o.credential = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
            o.network = QString::fromLatin1(networks[i % 6]);
            o.security = QString::fromLatin1(securities[i % 3]);
            o.sni = o.address;
            o.path = QStringLiteral("/path");
            o.host = o.address;
            o.alpn = {QStringLiteral("h2")};
            p.outbound = o;
        }
        out.push_back(p);
    }
    return out;
}

struct Figures {
    double median = 0;
    double p95 = 0;
    double totalMs = 0;
};

// Times each call of make on its own and the whole loop besides. The servers must not be empty,
// since the percentiles index into the samples.
Figures measure(const std::vector<Profile> &servers, const std::function<QString(const Profile &)> &make)
{
    std::vector<double> micros;
    micros.reserve(servers.size());
    // Adding up the output sizes, and testing the sum at the end, gives the results a use, so the
    // work cannot be optimised away.
    qsizetype sink = 0;
    QElapsedTimer total;
    total.start();
    for (const Profile &p : servers) {
        QElapsedTimer t;
        t.start();
        // The returned text is destroyed within this statement, so freeing it is part of the
        // measured time.
        sink += make(p).size();
        micros.push_back(t.nsecsElapsed() / 1000.0);
    }
    Figures f;
    // Read before the sort, so that sorting does not count towards the total.
    f.totalMs = total.nsecsElapsed() / 1e6;
    std::sort(micros.begin(), micros.end());
    // For 1,000 sorted samples these are the elements at index 500 and 950.
    f.median = micros[micros.size() / 2];
    f.p95 = micros[micros.size() * 95 / 100];
    if (sink == 0)
        std::printf("no output\n");
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the settings, so it is destroyed after them and the folder outlives the
    // object that keeps its file there.
    QTemporaryDir scratch;
    Settings settings(scratch.filePath(QStringLiteral("settings.json")));
    ConnectionOptions options(settings);
    const QString errorLog = scratch.filePath(QStringLiteral("engine-error.log"));
    const QString accessLog = scratch.filePath(QStringLiteral("engine-access.log"));

    const std::vector<Profile> servers = storedServers(1000);
    std::printf("%-14s %-16s %10s %10s %10s\n", "mode", "steps", "median us", "p95 us", "total ms");
    for (int m = 0; m < 4; ++m) {
        const TunnelMode mode = TunnelMode::fromInt(m);
        // The options are built over these settings and the calls below pass them no mode, so the
        // mode under test has to be stored first.
        settings.set(SettingsKey::DesktopTunnelMode, mode.name());
        // Runs inside the timed calls, so choosing the inbound counts in both rows.
        auto inbound = [&](const Profile &p) {
            return mode.usesTun() ? LocalInbound {} : options.proxyModeInbound(&p);
        };

        // Both measurements include the log step, so the difference between the two rows is the
        // cost of gathering the tweaks and applying them.
        const Figures builder = measure(servers, [&](const Profile &p) {
            return withLogs(build(p, inbound(p)), errorLog, accessLog, QStringLiteral("info"));
        });
        const Figures tweaked = measure(servers, [&](const Profile &p) {
            return withLogs(applyTweaks(build(p, inbound(p)), options.configTweaks(&p, false)), errorLog, accessLog,
                            QStringLiteral("info"));
        });
        std::printf("%-14s %-16s %10.1f %10.1f %10.1f\n", qPrintable(mode.name()), "build", builder.median, builder.p95,
                    builder.totalMs);
        std::printf("%-14s %-16s %10.1f %10.1f %10.1f\n", qPrintable(mode.name()), "build+tweaks", tweaked.median,
                    tweaked.p95, tweaked.totalMs);
    }
    return 0;
}
