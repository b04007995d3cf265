// The delay tester: how quickly servers answer, for the delays the server
// list shows. Each profile becomes one measurement job (one per balancer
// member for an engine configuration with balancers); jobs wait in one
// first-in-first-out queue and at most ping_concurrency run at once. A job
// measures through the core service (a delay through the proxy engine, or
// a TCP or ICMP ping), or inside this program once the core has shown it
// doesn't know the pings. Every profile gets exactly one number: the least
// delay of its members in milliseconds, or a negative code saying what
// went wrong (-1 a time-out).
#pragma once

#include "model/Models.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <deque>
#include <functional>
#include <memory>

namespace tavrine {

class ConnectionOptions;
class CoreClient;
class Settings;

class Pinger : public QObject {
    Q_OBJECT

public:
    using Job = std::function<void(std::function<void()> done)>;
    using Measured = std::function<void(qint64 ms, const QString &error)>;
    // What a failed test ran into; -2 is a test under way. The interface
    // shows each in words of its own.
    static constexpr qint64 TimedOut = -1;
    static constexpr qint64 CertificateRefused = -3;
    static constexpr qint64 ServerRefused = -4;
    static constexpr qint64 ServerReset = -5;
    static constexpr qint64 NameNotResolved = -7;
    static constexpr qint64 Failed = -8; // any other error
    // The code of a failure's error text; serverPing for the TCP and ICMP
    // pings, whose errors are the system's own words.
    static qint64 failureOf(const QString &error, bool serverPing);

    Pinger(Settings &settings, ConnectionOptions &options, CoreClient &core, QObject *parent = nullptr);
    ~Pinger() override;

    // Queues the measurement of one profile; done gets its delay or -1,
    // once, as a rule later from the event loop.
    void delay(const Profile &profile, std::function<void(qint64 ms)> done);
    // Drops the tests of these profiles: queued jobs go without reaching the
    // core, running ones report nothing (the core's answer still frees the
    // slot, so the core is never asked for more at once than allowed).
    void cancel(const QSet<QString> &profileIds);
    // One measurement of one outbound (an empty tag: the profile's server).
    void measure(const Profile &profile, const QString &tag, std::function<void(qint64 ms)> done);

    // Jobs allowed at once: ping_concurrency within 1..32.
    int parallel() const;
    int running() const { return m_running; }
    bool pingInProcess() const { return m_pingInProcess; }

    // The measurements made here: a TCP connect (the name lookup not
    // counted) and the system's ping program.
    void tcp(const QString &host, int port, int timeoutMs, Measured done);
    void icmp(const QString &host, int timeoutMs, Measured done);

private:
    struct Queued {
        QString owner; // the profile the job measures
        Job job;
    };
    struct Test;

    void schedule(const QString &owner, Job job);
    void runQueued();
    void pingHere(bool icmp, const QString &host, int port, int timeoutMs, Measured done);

    Settings &m_settings;
    ConnectionOptions &m_options;
    CoreClient &m_core;
    bool m_pingInProcess = false;
    int m_running = 0;
    std::deque<Queued> m_queue;
    // The profiles whose delay() has not reported yet.
    QMultiHash<QString, std::shared_ptr<Test>> m_tests;
};

} // namespace tavrine
