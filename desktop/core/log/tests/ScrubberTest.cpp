/*
 * Feeds sample log lines through scrub() and engine messages through scrubEngineMessage(), and
 * compares the results with exact expected text. The rows fix both sides of the behaviour: what
 * must turn into a placeholder such as <ip> or <host>, and what must stay readable. A last test
 * calls scrub() from many threads at once. The program has its own main and creates no Qt
 * application object, so scrubbing has to work without one.
 */
#include "log/Scrubber.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

using namespace tavrine;

// One table covers ordinary log lines, with neighbouring samples chosen to show where a rule
// stops. A change to one pattern can therefore fail rows written for another, because a row's
// whole output is compared.
TEST(Scrubber, RealLogLines)
{
    // The input and the exact text expected back, both as UTF-8 bytes.
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"", ""},
        {"[05.03 14:03:09] [CORE]: engine stopped", "[05.03 14:03:09] [CORE]: engine stopped"},
        // Links go whole, credentials and hosts inside them with them.
        {"[05.03 14:03:09] [SUBSCRIPTION] ERROR: fetch https://sub.example.net/api/v1/sub?token=abc123 failed",
         "[05.03 14:03:09] [SUBSCRIPTION] ERROR: fetch <url> failed"},
        {"vless://8a4f2c1e-1b2c-4d5e-9f00-123456789abc@vpn.example.org:443?security=tls#Home", "<url>"},
        {"contact alice.smith+vpn@mail.example.com for help", "contact <email> for help"},
        {"profile 8a4f2c1e-1b2c-4d5e-9f00-123456789abc selected", "profile <uuid> selected"},
        // User folders keep their prefixes.
        {R"(opening C:\Users\Alice Smith\AppData\Roaming\Tavrine\settings.json)",
         R"(opening C:\Users\<user>\AppData\Roaming\Tavrine\settings.json)"},
        {"opening /home/alice/.local/share/Tavrine/settings.json and /Users/bob/Library/x.log",
         "opening /home/<user>/.local/share/Tavrine/settings.json and /Users/<user>/Library/x.log"},
        {R"({"hwid":"0123456789abcdef","HWID = 'DEADBEEF01'"})", R"({"hwid":"<hwid>","HWID = '<hwid>'"})"},
        // IPv4: private, loopback, link-local and benchmark networks stay.
        {"local 192.168.1.10, vpn 10.0.0.1, loop 127.0.0.1, public 203.0.113.7, bad 999.1.1.1",
         "local 192.168.1.10, vpn 10.0.0.1, loop 127.0.0.1, public <ip>, bad 999.1.1.1"},
        {"ll 169.254.3.4 cgnat 100.64.0.1 p 172.16.0.1 172.31.9.9 172.32.0.1 bench 198.18.0.1 198.20.0.1 any 0.0.0.0 "
         "bc 255.255.255.255 dns 8.8.8.8",
         "ll 169.254.3.4 cgnat <ip> p 172.16.0.1 172.31.9.9 <ip> bench 198.18.0.1 <ip> any 0.0.0.0 "
         "bc 255.255.255.255 dns <ip>"},
        {"version 1.2.3.4.5 and 10.0.0.1.2 and v1.2.3.4", "version 1.2.3.4.5 and 10.0.0.1.2 and v1.2.3.4"},
        // IPv6: an address with "::" or more than four colons; loopback and any stay.
        {"ipv6 2001:db8:85a3::8a2e:370:7334 and fe80::1%eth0 loop ::1 any :: full "
         "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
         "ipv6 <ip6> and <ip6>%eth0 loop ::1 any :: full <ip6>"},
        {"time 14:03:09 ratio 1:2:3", "time 14:03:09 ratio 1:2:3"},
        // Long tokens: letters and digits together are secrets; paths stay.
        {"key 0123456789abcdefghijklmnopqrstuvwxyzabcd and abcdefghijklmnopqrstuvwxyzabcdefghijklmn",
         "key <secret> and abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
        {"psk Zm9vYmFyYmF6cXV4MTIzNDU2Nzg5MGFiY2RlZmdoaWprbA==", "psk <secret>"},
        {"path /usr/share/tavrine/geo/0123456789abcdef0123456789abcdef01234567/geoip.dat",
         "path /usr/share/tavrine/geo/0123456789abcdef0123456789abcdef01234567/geoip.dat"},
        // Host names go; file names, packages, class names and known hosts stay.
        {"dial tcp vpn.example.org:443: i/o timeout; resolved my-server.provider.net",
         "dial tcp <host>:443: i/o timeout; resolved <host>"},
        {"failed to load config.json from core.tavrine.dat; see qml/Main.qml",
         "failed to load config.json from core.tavrine.dat; see qml/Main.qml"},
        {"at com.tavrine.app.MainActivity.onCreate(MainActivity.kt:42)",
         "at com.tavrine.app.MainActivity.onCreate(MainActivity.kt:42)"},
        {"at golang.org/x/net/http2.(*Transport).RoundTrip and java.lang.thread.run",
         "at golang.org/x/net/http2.(*Transport).RoundTrip and java.lang.thread.run"},
        {"hosts github.com raw.githubusercontent.com fonts.gstatic.com www.google.com cloudflare.com x.workers.dev",
         "hosts github.com raw.githubusercontent.com fonts.gstatic.com www.google.com cloudflare.com x.workers.dev"},
        {"evil-github.com and github.com.attacker.net and objects.githubusercontent.com",
         "<host> and <host> and <host>"},
        {"Host Example.COM stays, report.tar.gz stays, example.cc goes",
         "Host Example.COM stays, report.tar.gz stays, <host> goes"},
        // Non-ASCII letters are not word characters to the scrubber.
        {"сервер vpn.example.org недоступен", "сервер <host> недоступен"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row. The
    // fromUtf8 calls matter for the Cyrillic row, whose literal is several bytes per letter.
    for (const Case &c : cases)
        EXPECT_EQ(scrub(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
}

// What the engine says about a configuration it cannot read quotes the value
// whole, well-formed or not.
TEST(Scrubber, EngineMessagesLoseTheValuesTheyQuote)
{
    // Same shape as above, but the rows go through scrubEngineMessage().
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"engine: failed to parse ID > invalid UUID: not-a-uuid-s3cr3t",
         "engine: failed to parse ID > invalid UUID: <secret>"},
        {"invalid password: \"hunter 2\" (line 3)", "invalid password: <secret> (line 3)"},
        {"Invalid user id = 'x-1'; bad key: k3y!", "Invalid user id = <secret>; bad key: <secret>"},
        // What scrub() already knows goes as before; other words stay.
        {"dial vpn.example.org:443 for 27848739-7e62-4138-9fd3-098a63964b6b", "dial <host>:443 for <uuid>"},
        {"json: cannot unmarshal number into Go struct field of type string",
         "json: cannot unmarshal number into Go struct field of type string"},
    };
    // Streams the input into the failure message, so the failing row can be found from the output
    // alone.
    for (const Case &c : cases)
        EXPECT_EQ(scrubEngineMessage(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(Scrubber, SafeOnManyThreadsAtOnce)
{
    // Holds one address and one host name, so each call has to apply two different rules. The
    // threads only read this string.
    const QString line = QStringLiteral("public 203.0.113.7 host vpn.example.org");
    const QString expected = QStringLiteral("public <ip> host <host>");
    // The first calls race to build the patterns.
    std::vector<QString> results(16);
    // The results vector already has its full size, so no thread can see its storage move.
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while threads run. Each thread
    // writes only its own element, so the results need no lock.
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = scrub(line); });
    // Joining comes before the comparison: it makes the threads' writes visible here, and
    // destroying a thread that is still joinable would end the program.
    for (std::thread &t : threads)
        t.join();
    // Checked on the main thread, after all writers are done.
    for (const QString &r : results)
        EXPECT_EQ(r, expected);
}

// InitGoogleTest must run before the tests, since it takes its own flags, such as a filter, out of
// the arguments.
int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // The result is non-zero when a test failed; returning it is what lets a test runner notice.
    return RUN_ALL_TESTS();
}
