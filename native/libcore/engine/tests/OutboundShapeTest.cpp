// Outbounds filled in from their shape against the engine's own converter:
// the filled message must be byte for byte what converting the outbound
// gives, for every kind of server link the engine carries; conversions that
// wait for a run share one, and a bad one among them fails alone.
#include "engine/Engine.h"
#include "engine/OutboundConverter.h"
#include "engine/OutboundShape.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

using namespace tavrine;
using namespace tavrine::engine;

namespace {

// What differs between two servers of one list.
struct Server {
    std::string address;
    int port;
    std::string id;
    std::string password;
    // Goes into the TLS or REALITY settings and also into the WebSocket Host header, so one value
    // can stand at two places in a message.
    std::string serverName;
    std::string publicKey; // REALITY's
    // Hexadecimal with an even number of digits, 16 at most; it may be empty.
    std::string shortId;
};

// Servers are compared in pairs, the shape of one filled with the values of the other. Here
// address and serverName are the same text, while in kNamedToo they differ, so a shape must keep
// the two apart even when their values coincide.
const Server kNamed {"a.example.org", 443, "2a7f3c1e-9b4d-4e8a-b6c5-0d1e2f3a4b5c", "pw", "a.example.org",
                     "Y8ajCvTc6GkHDRxXqKJU3bG8hNp4S2WqLdO5pMf7kEw", "6ba85179e30d4fc2"};
// Shorter port, longer texts: every enclosing length changes, some past 127.
const Server kNamedToo {"node-17.other-provider.example.net", 80, "B1E2C3D4-0000-4e8a-b6c5-ffffffffffff",
                        std::string(200, 'p') + "!#$%&()*+,/:;<=>?@[]^`{|}~", "cdn.example.com",
                        "_-8ajCvTc6GkHDRxXqKJU3bG8hNp4S2WqLdO5pMf7kA", "a1"};
// The pair by IPv4 address. Port 65535 takes three bytes as a protobuf varint and 8443 takes two,
// and an empty short id is set against one of 16 digits, so the lengths around them move here as
// well.
const Server kNumbered {"127.0.0.1", 65535, "0d1e2f3a-9b4d-4e8a-b6c5-2a7f3c1e4b5c", "secret", "localhost",
                        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""};
const Server kNumberedToo {"203.0.113.250", 8443, "ffffffff-9b4d-4e8a-b6c5-000000000000", "x", "203.0.113.250",
                           "zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzw", "00000000000000ff"};

Json tls(const Server &s)
{
    return {{"serverName", s.serverName}, {"allowInsecure", false}, {"alpn", {"h2", "http/1.1"}}};
}

// The path is the same for each server and so belongs to the shape; only the Host value is the
// server's own.
Json ws(const Server &s)
{
    return {{"path", "/ray?ed=2048"}, {"headers", {{"Host", s.serverName}}}};
}

// The server list of a vmess or vless outbound, one user with extra keys.
Json vnext(const Server &s, Json user)
{
    // user is a copy, so the id joins the keys the caller passed, such as encryption or flow,
    // without changing the caller's object.
    user["id"] = s.id;
    return {{"vnext", {{{"address", s.address}, {"port", s.port}, {"users", Json::array({user})}}}}};
}

// The server list of a trojan or shadowsocks outbound.
Json servers(const Server &s, Json server = Json::object())
{
    server["address"] = s.address;
    server["port"] = s.port;
    server["password"] = s.password;
    return {{"servers", Json::array({server})}};
}

// Puts an outbound together without a tag; tagged() adds one where the converter needs it. A null
// stream means the streamSettings key is left out, not written as null.
Json outbound(const char *protocol, Json settings, Json stream = nullptr)
{
    Json o = {{"protocol", protocol}, {"settings", std::move(settings)}};
    if (!stream.is_null())
        o["streamSettings"] = std::move(stream);
    return o;
}

// Only the part common to TLS links. Callers with another transport add its own settings, such as
// wsSettings, to the result.
Json tlsOver(const char *network, const Server &s)
{
    return {{"network", network}, {"security", "tls"}, {"tlsSettings", tls(s)}};
}

// One kind of server link. The function gives the same outbound for any server except for that
// server's values, which is what lets two servers share a shape.
struct LinkKind {
    const char *name;
    // A plain function pointer, so the lambdas in the table can't capture anything.
    Json (*outbound)(const Server &);
};

// Tests below pick entries by position: 0 is vmess tcp, 1 vmess ws tls, 4 vless tcp tls, 6 trojan
// tls and 8 shadowsocks aes-256-gcm. Add new kinds at the end, or those tests will try other links
// than they mean to.
const LinkKind kKinds[] = {
    {"vmess tcp",
     [](const Server &s) { return outbound("vmess", vnext(s, {{"alterId", 0}, {"security", "aes-128-gcm"}})); }},
    {"vmess ws tls, marked and muxed",
     [](const Server &s) {
         Json stream = tlsOver("ws", s);
         stream["wsSettings"] = ws(s);
         // The mark and the mux settings don't depend on the server. They must come through
         // filling unchanged, as part of the shape.
         stream["sockopt"] = {{"mark", 255}};
         Json o = outbound("vmess", vnext(s, {{"alterId", 0}}), stream);
         o["mux"] = {{"enabled", true}, {"concurrency", 8}};
         return o;
     }},
    {"vmess xhttp tls",
     [](const Server &s) {
         Json stream = tlsOver("xhttp", s);
         stream["xhttpSettings"] = {{"host", "x.example.org"}, {"path", "/x"}, {"mode", "packet-up"}};
         return outbound("vmess", vnext(s, {{"alterId", 0}}), stream);
     }},
    {"vmess mkcp",
     [](const Server &s) {
         return outbound("vmess", vnext(s, {{"alterId", 0}}), {{"network", "kcp"}, {"kcpSettings", {{"mtu", 1350}}}});
     }},
    {"vless tcp tls",
     [](const Server &s) { return outbound("vless", vnext(s, {{"encryption", "none"}}), tlsOver("tcp", s)); }},
    {"vless ws tls",
     [](const Server &s) {
         Json stream = tlsOver("ws", s);
         stream["wsSettings"] = ws(s);
         return outbound("vless", vnext(s, {{"encryption", "none"}}), stream);
     }},
    {"trojan tls", [](const Server &s) { return outbound("trojan", servers(s), tlsOver("tcp", s)); }},
    {"trojan ws tls",
     [](const Server &s) {
         Json stream = tlsOver("ws", s);
         stream["wsSettings"] = ws(s);
         return outbound("trojan", servers(s), stream);
     }},
    {"shadowsocks aes-256-gcm",
     [](const Server &s) { return outbound("shadowsocks", servers(s, {{"method", "aes-256-gcm"}})); }},
    {"shadowsocks chacha20 over ws",
     [](const Server &s) {
         return outbound("shadowsocks", servers(s, {{"method", "chacha20-ietf-poly1305"}}),
                         {{"network", "ws"}, {"wsSettings", ws(s)}});
     }},
    {"vless tcp reality vision",
     [](const Server &s) {
         // The kind with the most server values: besides address, port and id it has serverName,
         // publicKey and shortId. The last two are written as URL-safe Base64 and hexadecimal text
         // here, so their text form must be checked before it can be filled in.
         const Json reality = {{"serverName", s.serverName},
                               {"fingerprint", "chrome"},
                               {"publicKey", s.publicKey},
                               {"shortId", s.shortId},
                               {"spiderX", "/"}};
         return outbound("vless", vnext(s, {{"encryption", "none"}, {"flow", "xtls-rprx-vision"}}),
                         {{"network", "tcp"}, {"security", "reality"}, {"realitySettings", reality}});
     }},
};

Json tagged(Json outbound, const std::string &tag)
{
    outbound["tag"] = tag;
    return outbound;
}

// The reference the other results are held against: one direct conversion of all the outbounds,
// with the messages sorted by tag. A failure is recorded without stopping, since an ASSERT can't
// be used in a function that returns a value; at() in the caller then throws for the message that
// isn't there.
std::map<std::string, std::string> convert(const Json &outbounds)
{
    std::map<std::string, std::string> byTag;
    const std::string error = engine::convertOutbounds(outbounds, byTag);
    EXPECT_EQ(error, "");
    return byTag;
}

} // namespace

TEST(OutboundShape, FillingAShapeGivesTheEnginesOwnConversionForEveryLinkKind)
{
    // Per kind: a server by name and one by IPv4 address; each shape is
    // taken from the other server of its pair and filled with this one's
    // values.
    const std::pair<const Server *, const Server *> pairs[] = {{&kNamed, &kNamedToo}, {&kNumbered, &kNumberedToo}};
    // direct collects the outbounds as they are and shapes the same links with placeholders. Entry
    // i of both, and of splits, belongs to tag "t" + i.
    Json direct = Json::array();
    Json shapes = Json::array();
    std::vector<shape::Split> splits;
    for (const LinkKind &kind : kKinds) {
        for (const auto &[from, to] : pairs) {
            // splits grows by one per pair, so its size numbers the entries: kind k gets 2k by
            // name and 2k + 1 by address. Entry 17, for example, is kind 17 / 2 = 8 by address,
            // which is how the names are found again below.
            const std::string tag = "t" + std::to_string(splits.size());
            shape::Split first, second;
            // This split has no tag and the next one has, yet their keys must be equal: the tag is
            // not part of a shape's key.
            ASSERT_TRUE(shape::split(kind.outbound(*from), first)) << kind.name;
            ASSERT_TRUE(shape::split(tagged(kind.outbound(*to), tag), second)) << kind.name;
            // Two servers of a list share their shape.
            EXPECT_EQ(first.key, second.key) << kind.name;
            direct.push_back(tagged(kind.outbound(*to), tag));
            // The shape comes from the first server and gets the tag back, because messages are
            // returned by tag.
            shapes.push_back(tagged(first.shape, tag));
            // Only the holes of the second server are kept. They hold its values, and their
            // placeholders must be those in the first server's shape, or locate would not find
            // them.
            splits.push_back(std::move(second));
        }
    }
    // All 22 outbounds, 11 kinds by 2 pairs, go through the converter in one call, and their
    // shapes in another.
    const auto directMessages = convert(direct);
    const auto shapeMessages = convert(shapes);
    for (size_t i = 0; i < splits.size(); ++i) {
        const std::string tag = "t" + std::to_string(i);
        const std::string name = std::string(kKinds[i / 2].name) + (i % 2 ? " by address" : " by name");
        shape::Template filled;
        // locate notes where each placeholder sits in the converted shape, so it has to succeed
        // before fill can put values there. The result is compared as bytes, which also checks
        // each length around a changed value.
        ASSERT_TRUE(filled.locate(shapeMessages.at(tag), splits[i].holes)) << name;
        EXPECT_EQ(filled.fill(splits[i].holes), directMessages.at(tag)) << name;
    }
}

TEST(OutboundShape, ValuesThatCouldChangeTheShapeAreNotTakenOut)
{
    // Address and port are passed as Json so that a case can hold a value of the wrong type, such
    // as a port given as text.
    const auto vmess = [](const Json &address, const Json &port, const std::string &id) {
        return Json {{"tag", "proxy"},
                     {"protocol", "vmess"},
                     {"settings",
                      {{"vnext", {{{"address", address}, {"port", port}, {"users", {{{"id", id}, {"alterId", 0}}}}}}}}}};
    };
    const std::string uuid = "2a7f3c1e-9b4d-4e8a-b6c5-0d1e2f3a4b5c";
    // Everything but the key and the short id is valid, so a refusal can only be due to one of
    // those two.
    const auto reality = [&](const std::string &key, const std::string &shortId) {
        Json o = vmess("a.example", 443, uuid);
        o["streamSettings"] = {
            {"security", "reality"},
            {"realitySettings", {{"serverName", "a.example"}, {"publicKey", key}, {"shortId", shortId}}}};
        return o;
    };
    // Each case departs from a valid outbound in one respect, and split must refuse it. For the
    // REALITY keys: 43 URL-safe Base64 characters carry 258 bits for a key of 256, so the last two
    // bits must be zero. A final w (48) ends in 00 and passes; x (49) ends in 01 and is the case
    // with stray bits. 42 characters carry 252 bits, which is only 31 whole bytes.
    const struct {
        const char *name;
        Json outbound;
    } cases[] = {
        {"IPv6 address", vmess("2001:db8::1", 443, uuid)},
        {"IPv6 address in brackets", vmess("[::1]", 443, uuid)},
        {"IPv4-mapped address", vmess("::ffff:127.0.0.1", 443, uuid)},
        {"IPv4 address with a leading zero", vmess("127.0.0.01", 443, uuid)},
        {"address of digits and dots only", vmess("1.2.3", 443, uuid)},
        {"empty address", vmess("", 443, uuid)},
        {"address with a blank", vmess("a b.example", 443, uuid)},
        {"port 0", vmess("a.example", 0, uuid)},
        {"port 65536", vmess("a.example", 65536, uuid)},
        {"port as text", vmess("a.example", "443", uuid)},
        {"port with a fraction", vmess("a.example", 443.5, uuid)},
        {"empty id", vmess("a.example", 443, "")},
        {"id beyond ASCII", vmess("a.example", 443, "\xc3\xa9t\xc3\xa9")},
        {"id holding a placeholder's text", vmess("a.example", 443, "h0.tavrine-shape.invalid")},
        {"id the engine would hash", vmess("a.example", 443, "a-short-id")},
        {"id without its dashes", vmess("a.example", 443, "2a7f3c1e9b4d4e8ab6c50d1e2f3a4b5c")},
        {"id looking like a placeholder", vmess("a.example", 443, "00000000-7a5e-4000-8000-000000000001")},
        {"address holding a placeholder's text", vmess("x.tavrine-shape.invalid", 443, uuid)},
        {"REALITY key with padding", reality("Y8ajCvTc6GkHDRxXqKJU3bG8hNp4S2WqLdO5pMf7kEw=", "ab")},
        {"REALITY key in plain Base64", reality("Y8ajCvTc6GkHDRxXqKJU3bG8hNp4S2WqLdO5pMf7k+w", "ab")},
        {"REALITY key of 31 bytes", reality("Y8ajCvTc6GkHDRxXqKJU3bG8hNp4S2WqLdO5pMf7kA", "ab")},
        {"REALITY key with stray bits", reality("Y8ajCvTc6GkHDRxXqKJU3bG8hNp4S2WqLdO5pMf7kEx", "ab")},
        {"short id of odd length", reality(kNamed.publicKey, "abc")},
        {"short id too long", reality(kNamed.publicKey, "6ba85179e30d4fc2aa")},
        {"short id not hexadecimal", reality(kNamed.publicKey, "6ba8517g")},
        {"an outbound that names another", [&] {
             Json o = vmess("a.example", 443, uuid);
             o["proxySettings"] = {{"tag", "front"}};
             return o;
         }()},
    };
    // A refusal is no error for the caller: OutboundConverter then converts the outbound as it is.
    for (const auto &c : cases) {
        shape::Split split;
        EXPECT_FALSE(shape::split(c.outbound, split)) << c.name;
    }
}

TEST(OutboundShape, ALocatedPlaceholderMustBeOneWholeField)
{
    shape::Split split;
    ASSERT_TRUE(shape::split(kKinds[0].outbound(kNamed), split));
    // A real message of the shape, so the checks below start from bytes the engine's converter
    // made.
    const auto message = convert(Json::array({tagged(split.shape, "t")})).at("t");
    shape::Template filled;
    // This must succeed first; only then do the refusals below follow from what was changed.
    ASSERT_TRUE(filled.locate(message, split.holes));
    // Found twice, or missing, or inside a field that doesn't read as a
    // message: the shape can't be filled.
    EXPECT_FALSE(filled.locate(message + message, split.holes));
    // Just one of the holes loses its placeholder: a single one not found is enough to refuse the
    // whole shape.
    std::vector<shape::Hole> missing = split.holes;
    missing[0].placeholder = "nowhere";
    EXPECT_FALSE(filled.locate(message, missing));
    const std::string text = "h0.tavrine-shape.invalid";
    // A protobuf field made by hand: 0x12 is field 2 with a length, and 0x08 says 8 bytes follow,
    // "ab" and the 6 of "h0.tav". The placeholder starts two bytes into the field, so replacing it
    // would not replace a whole field. The literal is split after \x08 because "ab" are hex digits
    // and would be read as part of the escape.
    const std::string insideText = "\x12\x08" "ab" + text.substr(0, 6);
    EXPECT_FALSE(filled.locate(insideText, {{false, text.substr(0, 6), "x"}}));
}

TEST(OutboundConverter, ServersOfAKnownShapeNeedNoConverterRun)
{
    OutboundConverter converter;
    const auto item = [](const Server &s, const std::string &tag) {
        // Every item here is of kind 1, vmess over WebSocket with TLS, so a single shape covers
        // them all.
        return OutboundConverter::Item {tag, tagged(kKinds[1].outbound(s), tag)};
    };
    std::vector<std::string> messages;
    ASSERT_EQ(converter.convert({item(kNamed, "a")}, messages), "");
    // Kept as the base for the counts below. A first server of a shape may cost one run, not two.
    const int runs = converter.counts().runs;
    EXPECT_EQ(runs, 1); // the server and its shape in one run

    // Many at once of the shape just checked: filled in, each its own.
    std::vector<std::future<std::pair<std::string, std::string>>> many;
    // std::launch::async gives every conversion its own thread, so the sixteen use the stored
    // shape at the same time.
    for (int i = 0; i < 16; ++i)
        many.push_back(std::async(std::launch::async, [&, i] {
            Server s = kNamedToo;
            // Ports 1000 to 1015 make each message different. If two threads mixed up their
            // values, the comparison by tag below would show it.
            s.port = 1000 + i;
            std::vector<std::string> out;
            const std::string error = converter.convert({item(s, "m" + std::to_string(i))}, out);
            return std::make_pair(error, out.empty() ? std::string() : out[0]);
        }));
    Json direct = Json::array();
    for (int i = 0; i < 16; ++i) {
        Server s = kNamedToo;
        s.port = 1000 + i;
        direct.push_back(item(s, "m" + std::to_string(i)).outbound);
    }
    // convert() calls the engine directly and not through the converter object, so it doesn't add
    // to the counts checked below.
    const auto expected = convert(direct);
    for (int i = 0; i < 16; ++i) {
        const auto [error, message] = many[static_cast<size_t>(i)].get();
        EXPECT_EQ(error, "");
        EXPECT_EQ(message, expected.at("m" + std::to_string(i))) << i;
    }
    EXPECT_EQ(converter.counts().runs, runs);
    // The sixteen were filled in. The very first server isn't counted among them, as its message
    // came from the run.
    EXPECT_EQ(converter.counts().filled, 16);

    // A value that can't be filled in safely is converted as it is.
    Server odd = kNamed;
    // split refuses an IPv6 address, so this server can't use the known shape and costs exactly
    // one run more.
    odd.address = "2001:db8::7";
    ASSERT_EQ(converter.convert({item(odd, "odd")}, messages), "");
    EXPECT_EQ(messages[0], convert(Json::array({item(odd, "odd").outbound})).at("odd"));
    EXPECT_EQ(converter.counts().runs, runs + 1);
}

TEST(OutboundConverter, AFailedConversionIsTheCallersAlone)
{
    OutboundConverter converter;
    const auto item = [](const Server &s, const std::string &tag, const std::string &method) {
        // The method is part of the shape and not one of the values taken out, so changing it
        // gives another shape.
        Json o = kKinds[8].outbound(s);
        o["settings"]["servers"][0]["method"] = method;
        return OutboundConverter::Item {tag, tagged(o, tag)};
    };
    std::vector<std::string> messages;
    // The converter refuses the method: the caller gets its reason.
    const std::string error = converter.convert({item(kNamed, "bad", "no-such-cipher")}, messages);
    // The text comes from the converter, so only its prefix is checked, not its wording.
    EXPECT_NE(error.find("engine: "), std::string::npos) << error;
    // A good server of another shape, converted after it, is not blamed.
    ASSERT_EQ(converter.convert({item(kNamed, "good", "aes-128-gcm")}, messages), "");
    EXPECT_EQ(messages[0], convert(Json::array({item(kNamed, "good", "aes-128-gcm").outbound})).at("good"));
    // A second server of the shape just converted; its message must equal the direct conversion
    // too.
    ASSERT_EQ(converter.convert({item(kNumbered, "next", "aes-128-gcm")}, messages), "");
    EXPECT_EQ(messages[0], convert(Json::array({item(kNumbered, "next", "aes-128-gcm").outbound})).at("next"));
}

namespace {

// Stands in front of the converter program: every run waits at its start
// until the gate opens, so a test can line conversions up behind it.
class RunGate {
public:
    // Counts the run as entered before waiting, so waitEntered sees runs that are still held back.
    // The lock is given up before the conversion itself; otherwise released runs would go one
    // after another.
    std::string run(const Json &outbounds, std::map<std::string, std::string> &byTag)
    {
        {
            std::unique_lock lock(m_mutex);
            ++m_entered;
            // One condition variable serves both the test waiting for entries and the runs waiting
            // for the gate, hence notify_all: waking just one thread could pick the wrong kind.
            m_wake.notify_all();
            m_wake.wait(lock, [&] { return m_open; });
        }
        return engine::convertOutbounds(outbounds, byTag);
    }
    // Waits until this many runs have entered since the gate was made; the count never goes down.
    // Gives false after 20 seconds, so that a run that never starts fails the test instead of
    // hanging it.
    bool waitEntered(int runs)
    {
        std::unique_lock lock(m_mutex);
        return m_wake.wait_for(lock, std::chrono::seconds(20), [&] { return m_entered >= runs; });
    }
    // The gate never closes again, so later runs of the same converter pass without waiting.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_wake.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    int m_entered = 0;
    bool m_open = false;
};

// Polls a condition that has nothing to wait on, such as the converter's counts, for up to 20
// seconds. False means the time ran out.
bool waitUntil(const std::function<bool()> &condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

using Converted = std::pair<std::string, std::string>; // error, message

// Converts one item on its own thread. The item is copied but the converter is only referred to,
// so the converter must live until the future is done. A future from std::async waits for its
// thread when destroyed.
std::future<Converted> convertAside(OutboundConverter &converter, const OutboundConverter::Item &item)
{
    return std::async(std::launch::async, [&converter, item] {
        std::vector<std::string> out;
        const std::string error = converter.convert({item}, out);
        return Converted {error, out.empty() ? std::string() : out[0]};
    });
}

} // namespace

TEST(OutboundConverter, ConversionsWaitingForARunAreDoneByOneRunAndABadOneFailsAlone)
{
    // Both rounds use a converter and a gate of their own, so no shape is known at the start of
    // either.
    for (const bool oneBad : {false, true}) {
        SCOPED_TRACE(oneBad ? "one bad outbound among them" : "all good");
        OutboundConverter converter;
        RunGate gate;
        // Puts the gate in the place of the converter program. It must be set before the first
        // conversion, or that one would run unguarded.
        converter.program = [&gate](const Json &outbounds, std::map<std::string, std::string> &byTag) {
            return gate.run(outbounds, byTag);
        };
        // Every run there may be at once, each busy with a server of no
        // shape (an IPv6 address).
        std::vector<std::future<Converted>> busy;
        for (int i = 0; i < OutboundConverter::kParallelRuns; ++i) {
            // Each busy server has its own address, 2001:db8::1 onwards, and no shape, so it makes
            // a single job.
            Server s = kNamed;
            s.address = "2001:db8::" + std::to_string(i + 1);
            const std::string tag = "busy" + std::to_string(i);
            busy.push_back(convertAside(converter, {tag, tagged(kKinds[0].outbound(s), tag)}));
            // Waiting for each run to enter before adding the next server gives every server a run
            // of its own; two queued together could share one and leave a slot free.
            if (!gate.waitEntered(i + 1)) {
                // The gate has to open before the test returns early: the futures wait for their
                // threads when destroyed, and those threads wait for the gate.
                gate.open();
                FAIL() << "run " << i << " never started";
            }
        }
        // Servers of four new shapes wait behind them, each with its shape.
        const size_t kinds[] = {0, 4, 6, 8};
        std::vector<OutboundConverter::Item> waiting;
        for (const size_t kind : kinds) {
            const std::string tag = "w" + std::to_string(kind);
            Json o = kKinds[kind].outbound(kNamed);
            // Only the shadowsocks entry is spoiled, and it is the last to join.
            if (oneBad && kind == 8)
                o["settings"]["servers"][0]["method"] = "no-such-cipher";
            waiting.push_back({tag, tagged(o, tag)});
        }
        std::vector<std::future<Converted>> results;
        int jobs = 0;
        for (const auto &item : waiting) {
            shape::Split split;
            // An outbound that can be split queues two jobs, itself and its shape; any other
            // queues one. Four that split make 8.
            jobs += shape::split(item.outbound, split) ? 2 : 1;
            results.push_back(convertAside(converter, item));
        }
        // The gate may open only when every job is queued. Opened earlier, a freed run could start
        // with some of them and the rest would need another. The result is asserted after opening,
        // so that a failure can't leave threads stuck.
        const bool lined = waitUntil([&] { return converter.counts().queued == jobs; });
        gate.open();
        ASSERT_TRUE(lined) << converter.counts().queued << " waiting";

        for (auto &b : busy)
            EXPECT_EQ(b.get().first, "");
        for (size_t i = 0; i < waiting.size(); ++i) {
            const auto [error, message] = results[i].get();
            SCOPED_TRACE(waiting[i].tag);
            // The spoiled outbound must report an error of its own, while the others that waited
            // with it come out as if it had not been there.
            if (oneBad && kinds[i] == 8) {
                EXPECT_NE(error.find("engine: "), std::string::npos) << error;
                continue;
            }
            EXPECT_EQ(error, "");
            EXPECT_EQ(message, convert(Json::array({waiting[i].outbound})).at(waiting[i].tag));
        }
        if (!oneBad) {
            // The count is checked only when all are good. With a bad one among them no number is
            // fixed here; just the results matter.
            EXPECT_EQ(converter.counts().runs, OutboundConverter::kParallelRuns + 1) << "one run for all that waited";
        }

        // The good shapes were checked in that run: more servers of them are
        // filled in without one.
        const int runs = converter.counts().runs;
        int good = 0;
        for (const size_t kind : kinds) {
            if (oneBad && kind == 8)
                continue;
            const std::string tag = "n" + std::to_string(kind);
            // kNamedToo differs from kNamed in every value, so a message left over from the first
            // server would not pass.
            const Json o = tagged(kKinds[kind].outbound(kNamedToo), tag);
            std::vector<std::string> messages;
            ASSERT_EQ(converter.convert({{tag, o}}, messages), "");
            EXPECT_EQ(messages[0], convert(Json::array({o})).at(tag)) << kKinds[kind].name;
            ++good;
        }
        EXPECT_EQ(converter.counts().runs, runs);
        // 4 when all are good, 3 with the bad one left out. Those that waited for the run don't
        // count as filled.
        EXPECT_EQ(converter.counts().filled, good);
    }
}
