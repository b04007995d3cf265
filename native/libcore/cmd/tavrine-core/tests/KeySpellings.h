// Configurations that spell a forbidden member or value so that a check by
// ASCII rules and the engine's own reading (Unicode case folding, the last
// of a member given twice) would disagree, with the refusal each must get.
// The plain spellings stand beside them: they must stay refused too.
#pragma once

#include <string>

namespace tavrine::testkit {

// Lists configurations that must be refused, each with its refusal, as rows for a test to walk
// through. The rows cover three rules: a local socket transport or its settings, a member name
// with characters outside ASCII, and a member given twice. A forbidden value is recognized through
// its odd spelling, while an odd member name is refused for its characters alone, whatever it
// would fold to.
struct KeySpelling {
    const char *what;
    std::string config;
    // Quotes the spelling the configuration used, with escapes decoded: "NETWORK" stays in
    // capitals, and KELVIN SIGN appears as the character.
    std::string error;
};

inline const KeySpelling kKeySpellings[] = {
    {"socket transport, plain", R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"domainsocket"}}]})",
     R"(network "domainsocket": local sockets are not allowed)"},
    {"socket transport with KELVIN SIGN written out",
     R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"domainsoc)" "\u212A" R"(et"}}]})",
     "network \"domainsoc\u212Aet\": local sockets are not allowed"},
    {"socket transport with KELVIN SIGN as an escape",
     R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"domainsoc\u212Aet"}}]})",
     "network \"domainsoc\u212Aet\": local sockets are not allowed"},
    {"socket transport with a dotted capital I", R"({"outbounds":[{"streamSettings":{"network":"DOMA\u0130NSOCKET"}}]})",
     "network \"DOMA\u0130NSOCKET\": local sockets are not allowed"},
    {"socket settings, plain", R"({"outbounds":[{"protocol":"freedom","streamSettings":{"dsSettings":{"path":"/run/x"}}}]})",
     "dsSettings: local sockets are not allowed"},
    {"socket settings with LONG S",
     R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"tcp","d\u017FSettings":{"path":"/run/x"}}}]})",
     "\"d\u017FSettings\": member names outside ASCII are not allowed"},
    {"listen with LONG S", R"({"inbounds":[{"protocol":"socks","port":1080,"li\u017Ften":"/tmp/s"}]})",
     "\"li\u017Ften\": member names outside ASCII are not allowed"},
    {"address with LONG S, nested deep",
     R"({"outbounds":[{"protocol":"socks","settings":{"servers":[{"addre\u017F\u017F":"/run/root.sock","port":1}]}}]})",
     "\"addre\u017F\u017F\": member names outside ASCII are not allowed"},
    {"master key log with LONG S",
     R"({"outbounds":[{"protocol":"freedom","streamSettings":{"tlsSettings":{"ma\u017FterKeyLog":"/root/k"}}}]})",
     "\"ma\u017FterKeyLog\": member names outside ASCII are not allowed"},
    {"a certificate file under KELVIN SIGN's name",
     R"({"outbounds":[{"protocol":"freedom","streamSettings":{"tlsSettings":{"certificates":[{"\u212AeyFile":"/k"}]}}}]})",
     "\"\u212AeyFile\": member names outside ASCII are not allowed"},
    {"the API with a dotless i", R"({"ap\u0131":{"tag":"api"}})", "\"ap\u0131\": member names outside ASCII are not allowed"},
    {"a listen given twice, the path last",
     R"({"inbounds":[{"protocol":"socks","port":1080,"listen":"127.0.0.1","listen":"/tmp/s"}]})",
     R"("listen": a member may be given only once)"},
    {"a listen given twice in two cases",
     R"({"inbounds":[{"protocol":"socks","port":1080,"listen":"127.0.0.1","Listen":"127.0.0.2"}]})",
     R"("Listen": a member may be given only once)"},
    {"a transport given twice",
     R"({"outbounds":[{"protocol":"freedom","streamSettings":{"network":"tcp","NETWORK":"ds"}}]})",
     R"("NETWORK": a member may be given only once)"},
    {"a log section given twice below the top",
     R"({"outbounds":[{"protocol":"freedom","log":{"a":1},"LOG":{"b":2}}]})", R"("LOG": a member may be given only once)"},
};

} // namespace tavrine::testkit
