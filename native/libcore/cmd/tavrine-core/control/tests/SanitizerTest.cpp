// The system service's configuration check: hostile configurations are
// refused with their message, good ones pass with only the log section
// replaced.
#include "cmd/tavrine-core/control/CoreService.h"
#include "cmd/tavrine-core/tests/KeySpellings.h"
#include "cmd/tavrine-core/control/Sanitizer.h"

#include <gtest/gtest.h>

using namespace tavrine;
using namespace tavrine::core;

namespace {

const std::string kLogs = "/var/lib/tavrine/logs";

// The whole log section a sanitized configuration must have. Its three members are compared
// exactly, so anything else the user put there has to be gone.
Json serviceLog(const std::string &level)
{
    return {{"loglevel", level}, {"error", kLogs + "/engine-error.log"}, {"access", kLogs + "/engine-access.log"}};
}

// Puts the result first and the message in the out parameter, so that a test can check both sides
// of one call.
std::string sanitized(const std::string &config, std::string &error)
{
    std::string out;
    error = sanitizeConfig(config, kLogs, out);
    return out;
}

} // namespace

// Messages are compared in full. They keep the key as the configuration spells it
// ("CertificateFile", "DSSettings") and show a value as quoted JSON, so a tab appears as \t and a
// backslash is doubled.
TEST(Sanitizer, RefusesHostileConfigurations)
{
    const struct {
        const char *what;
        std::string config;
        std::string error;
    } cases[] = {
        {"absolute file path, deep",
         R"({"outbounds":[{"streamSettings":{"tlsSettings":{"certificates":[{"certificateFile":"/etc/shadow"}]}}}]})",
         "certificateFile: file paths are not allowed"},
        {"relative file path, key as written", R"({"outbounds":[{"x":{"CertificateFile":"cert.pem"}}]})",
         "CertificateFile: file paths are not allowed"},
        {"a key file", R"({"inbounds":[{"settings":{"keyFile":"../k"}}]})", "keyFile: file paths are not allowed"},
        {"asset file climbing out", R"({"routing":{"rules":[{"domain":["ext:../../etc/x.dat:tag"]}]}})",
         R"("ext:../../etc/x.dat:tag": only files of the asset directory can be used)"},
        {"asset file by absolute path", R"({"routing":{"rules":[{"ip":["ext:/etc/geo.dat:cn"]}]}})",
         R"("ext:/etc/geo.dat:cn": only files of the asset directory can be used)"},
        {"asset file with a second colon", R"({"routing":{"rules":[{"domain":["ext:a:b:tag"]}]}})",
         R"("ext:a:b:tag": only files of the asset directory can be used)"},
        {"asset file with a backslash", R"({"routing":{"rules":[{"domain":["ext-sub\\x.dat:t"]}]}})",
         R"("ext-sub\\x.dat:t": only files of the asset directory can be used)"},
        {"server address is a socket path",
         R"({"outbounds":[{"settings":{"vnext":[{"address":"/run/x.sock","port":1}]}}]})",
         R"(address "/run/x.sock": local sockets are not allowed)"},
        {"abstract socket", R"({"outbounds":[{"settings":{"servers":[{"address":"@hidden"}]}}]})",
         R"(address "@hidden": local sockets are not allowed)"},
        {"drive path", R"({"inbounds":[{"listen":"c:/sock"}]})", R"(listen "c:/sock": local sockets are not allowed)"},
        {"a listen path", R"({"inbounds":[{"listen":"/tmp/s"}]})", R"(listen "/tmp/s": local sockets are not allowed)"},
        {"a listen path in brackets", R"({"inbounds":[{"listen":"[/tmp/s]"}]})",
         R"(listen "[/tmp/s]": local sockets are not allowed)"},
        {"a listen path after a tab, with a mode", R"({"inbounds":[{"listen":"\t/tmp/s,0666"}]})",
         R"(listen "\t/tmp/s,0666": local sockets are not allowed)"},
        {"a listen from root's environment", R"({"inbounds":[{"listen":"env:HOME"}]})",
         R"(listen "env:HOME": values from the environment are not allowed)"},
        {"a server address from the environment", R"({"outbounds":[{"settings":{"address":"ENV:X"}}]})",
         R"(address "ENV:X": values from the environment are not allowed)"},
        {"socket transport", R"({"outbounds":[{"streamSettings":{"network":"domainsocket"}}]})",
         R"(network "domainsocket": local sockets are not allowed)"},
        {"socket transport, short name in capitals", R"({"outbounds":[{"streamSettings":{"network":"DS"}}]})",
         R"(network "DS": local sockets are not allowed)"},
        {"socket transport settings",
         R"({"outbounds":[{"streamSettings":{"network":"tcp","dsSettings":{"path":"x","abstract":true}}}]})",
         "dsSettings: local sockets are not allowed"},
        {"socket transport settings, global", R"({"transport":{"DSSettings":{}}})",
         "DSSettings: local sockets are not allowed"},
        {"the engine's API", R"({"api":{"tag":"api","services":["HandlerService"]}})",
         "api: the engine's API is not allowed"},
        {"the engine's API in capitals", R"({"API":{}})", "API: the engine's API is not allowed"},
    };
    for (const auto &c : cases) {
        std::string error;
        const std::string out = sanitized(c.config, error);
        EXPECT_EQ(error, c.error) << c.what;
        // A refusal must leave no output at all, not a partly changed configuration that a caller
        // could pass on by mistake.
        EXPECT_EQ(out, "") << c.what;
    }
}

// Names and values the engine would read as a forbidden one, and members
// given twice, are refused whatever their spelling.
TEST(Sanitizer, RefusesEverySpellingTheEngineFolds)
{
    // The table of spellings lives with the shared test helpers; each row brings its own
    // configuration and the exact message expected for it.
    for (const auto &c : testkit::kKeySpellings) {
        std::string error;
        EXPECT_EQ(sanitized(c.config, error), "") << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
    // Names outside ASCII are refused in maps too, where they are data;
    // members of different objects may share a name.
    std::string error;
    sanitized(R"({"dns":{"hosts":{"\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444":"10.0.0.1"}}})", error);
    EXPECT_EQ(error, "\"\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444\": member names outside ASCII are not allowed");
    // "tag" occurs three times, but in three different objects, so this is no duplicate: the
    // output must be there and the message empty.
    EXPECT_NE(sanitized(R"({"inbounds":[{"tag":"a","port":1},{"tag":"b","port":2}],"x":{"tag":"c"}})", error), "");
    EXPECT_EQ(error, "");
}

TEST(Sanitizer, RefusesWhatIsNoObject)
{
    // Empty text, two arrays and an object that breaks off. Only the presence of a message is
    // checked, since its wording may come from the JSON parser.
    for (const char *text : {"", "[]", "[{\"log\":{}}]", "{\"a\":"}) {
        std::string error;
        sanitized(text, error);
        EXPECT_FALSE(error.empty()) << text;
    }
}

// The expected result is the input itself with its log section set to the service's, so a row also
// fails when the sanitizer changes or drops anything else.
TEST(Sanitizer, GoodConfigurationsPassWithTheServiceLogs)
{
    // The level column is what the log section must end up with: the user's own when it is text,
    // otherwise "warning", also when there is no log section.
    const struct {
        const char *what;
        std::string config;
        std::string level;
    } cases[] = {
        {"a proxy configuration",
         R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","tag":"tun-in"}],)"
         R"("outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"example.com","port":443}]},)"
         R"("streamSettings":{"network":"ws","wsSettings":{"path":"/ws"}}},{"protocol":"freedom","tag":"direct"}]})",
         "warning"},
        {"geo files of the asset folder",
         R"({"routing":{"rules":[{"domain":["ext:geosite.dat:ru","ext:own.dat"],"outboundTag":"direct"}]}})",
         "warning"},
        {"profiles and empty file members",
         R"({"x":{"profile":"/a/b","sniffingProfile":"c:/x","certificateFile":"","certificate":["-----BEGIN"]}})",
         "warning"},
        {"addresses, names and URLs",
         R"({"dns":{"servers":["https://1.1.1.1/dns-query",{"address":"8.8.8.8"},"localhost"]},)"
         R"("inbounds":[{"listen":"0.0.0.0","settings":{"network":"tcp,udp","address":"::1"}}]})",
         "warning"},
        {"the user's log level kept, file paths dropped",
         R"({"log":{"loglevel":"debug","error":"/etc/cron.d/x","access":"/root/.bashrc","dnsLog":true}})", "debug"},
        {"a log level that is not text", R"({"log":{"loglevel":3}})", "warning"},
    };
    for (const auto &c : cases) {
        std::string error;
        const std::string out = sanitized(c.config, error);
        // Stops the test here, because after a refusal there would be no output to parse below.
        ASSERT_EQ(error, "") << c.what;
        Json expected = Json::parse(c.config);
        // Replaces the section as a whole or adds a missing one. In the "debug" row both file
        // paths become the service's and "dnsLog" disappears, while the level stays.
        expected["log"] = serviceLog(c.level);
        EXPECT_EQ(Json::parse(out), expected) << c.what;
    }
}

// These members are dropped silently, not refused. The key log goes in either spelling and whether
// its value is text or an object, while "serverName" beside it has to survive.
TEST(Sanitizer, MasterKeyLogsGoAndNoSecondLogSectionSurvives)
{
    std::string error;
    const std::string out =
        sanitized(R"({"Log":{"access":"/etc/passwd"},"outbounds":[{"streamSettings":{"tlsSettings":)"
                  R"({"MASTERKEYLOG":"/root/keys","masterKeyLog":{"file":"/x"},"serverName":"a"}}}]})",
                  error);
    ASSERT_EQ(error, "");
    // Neither "Log" nor an empty rest of it is expected: a second section under another spelling
    // would make the comparison fail.
    Json expected = Json::parse(R"({"outbounds":[{"streamSettings":{"tlsSettings":{"serverName":"a"}}}]})");
    expected["log"] = serviceLog("warning");
    EXPECT_EQ(Json::parse(out), expected) << out;
}

TEST(Sanitizer, SocketPathsAreToldFromAddresses)
{
    const struct {
        const char *text;
        bool socket;
    } cases[] = {
        {"/run/a", true},     {"@abstract", true}, {"a\\b", true},       {"C:\\x", true},
        {"z:/x", true},       {"1:/x", false},     {"127.0.0.1", false}, {"example.com", false},
        {"unix:///x", false}, {"c:", false},       {"", false},          {"[::1]:80", false},
        // As the engine reads addresses: brackets and blanks around them go.
        {"[/run/a]", true},   {" /run/a", true},   {"\t/run/a", true},   {"/run/a\n", true},
        {"[ @x ]", true},     {" [/a] ", true},    {"\u00A0/a", true},   {"/a\u3000", true},
        {"[::1]", false},     {" 127.0.0.1", false},
        // A folder may be named "x:", so a path with "://" stays a path.
        {"/tmp/x://y", true}, {"[/tmp/x://y]", true},
    };
    // The text is the failure message, so a wrong row names itself without stopping the others.
    for (const auto &c : cases)
        EXPECT_EQ(isSocketPath(c.text), c.socket) << c.text;
}

// The service sanitizes before anything else of check, start, delay and
// relay; a child core passes every configuration on.
TEST(Sanitizer, RunsFirstInServiceModeOnly)
{
    const std::string hostile = R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"domainsocket"}}]})";
    CoreService service;
    Request r;
    r.config = hostile;
    // The hook answers with an error of its own. Seeing that text proves that the request got past
    // the place where the sanitizer would have refused it.
    service.state.configHook = [](const std::string &, std::string &) { return std::string("hook reached"); };
    r.method = "start";
    EXPECT_EQ(service.handle(r).error, "hook reached") << "a child core does not sanitize";

    // From here on the same service object, with the hook still in place, works as the system
    // service. The log root is what the sanitizer writes its log paths under.
    service.state.serviceMode = true;
    service.state.logRoot = kLogs;
    // The configuration stays the same and only the method changes. Since the hook would answer
    // with its own text, the sanitizer's message shows that it ran before the hook.
    for (const char *method : {"start", "check", "delay", "relay"}) {
        r.method = method;
        EXPECT_EQ(service.handle(r).error, R"(network "domainsocket": local sockets are not allowed)") << method;
    }
    // What the engine layer itself refuses comes only after the sanitizer.
    r.method = "check";
    r.config = R"({"outbounds":[{"protocol":"vless","streamSettings":{"security":"reality","tlsSettings":)"
               R"({"certificates":[{"keyFile":"/k"}]}}}]})";
    // The file path is reported although the hook is still set, so the refusal came before the
    // engine layer was asked.
    EXPECT_EQ(service.handle(r).error, "keyFile: file paths are not allowed");
}
