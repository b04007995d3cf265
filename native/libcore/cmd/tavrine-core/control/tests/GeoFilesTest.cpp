// Geo downloads against a loopback HTTP server (and through a loopback
// SOCKS engine), copies and removal, with hand-made geo files.
#include "cmd/tavrine-core/control/CoreService.h"
#include "testkit/EngineTestKit.h"
#include "cmd/tavrine-core/control/GeoFiles.h"
#include "testkit/HttpTestServer.h"
#include "LoopbackPorts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;

namespace fs = std::filesystem;

namespace {

// One entry "cn" (field 1 holding field 1 = "cn") and a second one "ru".
const std::string kGeoip("\x0a\x04\x0a\x02"
                         "cn"
                         "\x0a\x04\x0a\x02"
                         "ru",
                         12);
// Unlike the entries of kGeoip, this one holds another field beside its code, so the validity
// check has to step over it.
const std::string kGeosite("\x0a\x0a\x0a\x02"
                           "ru\x12\x04\x08\x01\x10\x02",
                           12);

// A file that can't be opened reads as an empty string, so comparing with non-empty content also
// fails when the file is missing.
std::string readAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The temporary stream closes at the end of the statement, so the
// data is on disk before the next line runs. The folder has to exist already.
void writeFile(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary) << data;
}

// With the error code, a folder that doesn't exist yields no entries instead of an exception.
// Tests can therefore ask for leftovers even when the download failed before it made its folder.
std::vector<std::string> partFiles(const std::string &folder)
{
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".part")
            out.push_back(e.path().filename());
    return out;
}

// Chooses the answer by path alone. Paths not listed here, "/missing" among them, get a 404, and
// "/huge" announces its 70,000,000 bytes by a size instead of holding them in memory.
HttpAnswer serveGeo(const HttpRequestSeen &r)
{
    HttpAnswer a;
    if (r.target == "/geoip.dat")
        a.body = kGeoip;
    else if (r.target == "/geosite.dat")
        a.body = kGeosite;
    else if (r.target == "/moved")
        a = HttpAnswer {302, {"Location: /geoip.dat"}, ""};
    else if (r.target == "/huge")
        a.generatedSize = 70u * 1000 * 1000;
    else if (r.target == "/page")
        a.body = "<!doctype html><html><body>Sign in</body></html>";
    else if (r.target == "/empty")
        a.body = "";
    else
        a.status = 404;
    return a;
}

// Gives each test its own folder, server and shipped files. The destination geo/p1 is named but
// not created, so a test that downloads straight away also shows that the download makes it.
class GeoDownload : public ::testing::Test {
protected:
    GeoDownload()
        : m_server(serveGeo)
    {
        fs::create_directories(m_dir.file("assets"));
        // Plain text that is no geo data: it can only reach the destination by a copy that skips
        // the validity check, and it is easily told apart from a downloaded file.
        writeFile(m_dir.file("assets/geoip.dat"), "shipped geoip");
        writeFile(m_dir.file("assets/geosite.dat"), "shipped geosite");
        m_places.dir = m_dir.file("geo/p1");
        m_places.assetDir = m_dir.file("assets");
    }
    // Turns server paths into full addresses. An empty path stays an empty address, which asks for
    // the shipped file to be copied, and must not become the server's root address.
    GeoRequest request(const std::string &geoip, const std::string &geosite) const
    {
        GeoRequest r;
        r.profileId = "p1";
        r.geoipUrl = geoip.empty() ? "" : m_server.url(geoip);
        r.geositeUrl = geosite.empty() ? "" : m_server.url(geosite);
        r.userAgent = "tavrine-test/1";
        return r;
    }
    std::string target(const char *name) const { return m_places.dir + "/" + name; }

    TempDir m_dir;
    HttpTestServer m_server;
    GeoPlaces m_places;
    // Default limits, which a test may tighten before it starts a download.
    GeoLimits m_limits;
};

} // namespace

// Each case is written over the same file and checked by its path. Whatever is wrong with the
// bytes, the answer is the same "not a geo file"; an empty string means valid.
TEST(GeoFile, ValidGeoFileWalksEntriesAndCodes)
{
    // The lengths are spelled out because some cases hold zero bytes, at which a string built from
    // a bare literal would end. In the case with skipped fields, 11 bytes and 8 zeros make 19, and
    // the last field ends exactly at the end of the file.
    const struct {
        const char *name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"two entries", kGeoip, true},
        {"entry with other fields", kGeosite, true},
        {"an entry with an empty code", std::string("\x0a\x02\x0a\x00", 4), false},
        {"only field 2 at the top", std::string("\x12\x04\x0a\x02xy", 6), false},
        {"an entry without a code", std::string("\x0a\x02\x08\x01", 4), false},
        {"cut short", std::string("\x0a\x05\x0a\x02xy", 6), false},
        {"a varint of 11 bytes", std::string(10, '\x80') + "\x01", false},
        {"an unknown wire type", std::string("\x0b\x00", 2), false},
        {"a fixed64 field running past the end", std::string("\x09\x01\x02", 3), false},
        {"skipped fields around an entry",
         std::string("\x15\x01\x02\x03\x04\x0a\x03\x0a\x01z\x19", 11) + std::string(8, '\0'), true},
        {"an HTML page", "<html><body>hello</body></html>", false},
        {"nothing", "", false},
    };
    TempDir dir;
    for (const auto &c : cases) {
        writeFile(dir.file("f"), c.bytes);
        EXPECT_EQ(validGeoFile(dir.file("f")), c.valid ? "" : "not a geo file") << c.name;
    }
    // A file that can't be read is reported like a broken one, not as an error of its own.
    EXPECT_EQ(validGeoFile(dir.file("missing")), "not a geo file");
}

// An id may have 64 characters but not 65 and may not be empty. Dots, slashes and spaces are
// refused, which matters because service mode uses the id as a folder name.
TEST(GeoFile, ProfileIdsAndProxies)
{
    EXPECT_TRUE(validProfileId(std::string(64, 'a')));
    EXPECT_TRUE(validProfileId("Profile_1-b"));
    for (const std::string &id : {std::string(65, 'a'), std::string(), std::string("../x"), std::string("a.b"),
                                  std::string("a/b"), std::string("a b")})
        EXPECT_FALSE(validProfileId(id)) << id;

    // An accepted proxy comes back rewritten: socks5 becomes socks5h, which leaves resolving host
    // names to the proxy, and a trailing slash is dropped while user and password stay. The host
    // has to be a loopback address in numbers, so "localhost" is refused too.
    const struct {
        const char *text, *error, *url;
    } proxies[] = {
        {"socks5://127.0.0.1:1080", "", "socks5h://127.0.0.1:1080"},
        {"http://127.0.0.2:8080", "", "http://127.0.0.2:8080"},
        {"http://user:pass@[::1]:8080/", "", "http://user:pass@[::1]:8080/"},
        {"socks5://localhost:1080", "bad proxy", ""},
        {"https://127.0.0.1:1080", "bad proxy", ""},
        {"socks5://10.0.0.1:1080", "bad proxy", ""},
        {"127.0.0.1:1080", "bad proxy", ""},
    };
    for (const auto &p : proxies) {
        std::string url;
        EXPECT_EQ(loopbackProxy(p.text, url), p.error) << p.text;
        // On refusal the output stays empty.
        EXPECT_EQ(url, p.url) << p.text;
    }
}

// The geoip address answers with a redirect, so the stored bytes show that it was followed.
TEST_F(GeoDownload, FetchesBothFilesFollowingRedirectsWithTheUserAgent)
{
    std::string folder;
    ASSERT_EQ(downloadGeo(request("/moved", "/geosite.dat"), m_places, m_limits, folder), "");
    EXPECT_EQ(folder, m_places.dir);
    EXPECT_EQ(readAll(target("geoip.dat")), kGeoip);
    EXPECT_EQ(readAll(target("geosite.dat")), kGeosite);
    EXPECT_TRUE(partFiles(folder).empty());
    // The list holds the redirected request as well, so the user agent has to be sent again on
    // each hop.
    for (const auto &seen : m_server.seen())
        EXPECT_EQ(seen.headers.at("user-agent"), "tavrine-test/1") << seen.target;
}

// The files are fetched in order, geoip first, and the first failure ends the download. In the
// first four rows the geosite address is good, yet the old geosite file stays.
TEST_F(GeoDownload, EachFailureNamesItsFileAndLeavesTheOldFileAndNoPartFile)
{
    // The last row shows that the pair is not replaced as a unit: geoip.dat is already the new
    // file when geosite.dat fails. An empty body has its own error, although the validity check
    // alone would call it "not a geo file".
    const struct {
        const char *geoip, *geosite, *error;
        bool geoipReplaced;
    } cases[] = {
        {"/missing", "/geosite.dat", "geoip.dat: HTTP 404", false},
        {"/huge", "/geosite.dat", "geoip.dat: too large", false},
        {"/page", "/geosite.dat", "geoip.dat: not a geo file", false},
        {"/empty", "/geosite.dat", "geoip.dat: empty", false},
        {"/geoip.dat", "/missing", "geosite.dat: HTTP 404", true},
    };
    // The old files are written anew for each case, because a case may have replaced one of them.
    for (const auto &c : cases) {
        fs::create_directories(m_places.dir);
        writeFile(target("geoip.dat"), "old geoip");
        writeFile(target("geosite.dat"), "old geosite");
        std::string folder;
        EXPECT_EQ(downloadGeo(request(c.geoip, c.geosite), m_places, m_limits, folder), c.error) << c.geoip;
        EXPECT_EQ(readAll(target("geoip.dat")), c.geoipReplaced ? kGeoip : "old geoip") << c.geoip;
        EXPECT_EQ(readAll(target("geosite.dat")), "old geosite") << c.geoip;
        EXPECT_TRUE(partFiles(m_places.dir).empty()) << c.geoip;
    }
}

// Each row spoils one thing in a request that would otherwise succeed. The changes are made on
// copies, so they don't add up from row to row.
TEST_F(GeoDownload, RefusesBadRequestsBeforeTouchingAnything)
{
    // The "no source" row has addresses for both files and is still refused: the folder of shipped
    // files is required even when nothing has to be copied from it.
    const struct {
        const char *name;
        std::function<void(GeoRequest &, GeoPlaces &)> change;
        const char *error;
    } cases[] = {
        {"profile id", [](GeoRequest &r, GeoPlaces &) { r.profileId = "../x"; }, "bad profile id"},
        {"no folder", [](GeoRequest &, GeoPlaces &p) { p.dir.clear(); }, "no folder for geo files"},
        {"no source", [](GeoRequest &, GeoPlaces &p) { p.assetDir.clear(); }, "no folder for geo files"},
        {"proxy by name", [](GeoRequest &r, GeoPlaces &) { r.proxy = "socks5://localhost:1"; }, "bad proxy"},
        {"scheme", [](GeoRequest &r, GeoPlaces &) { r.geoipUrl = "ftp://127.0.0.1/geoip.dat"; },
         "geoip.dat: only http(s) addresses"},
    };
    for (const auto &c : cases) {
        GeoRequest r = request("/geoip.dat", "/geosite.dat");
        GeoPlaces places = m_places;
        c.change(r, places);
        std::string folder;
        EXPECT_EQ(downloadGeo(r, places, m_limits, folder), c.error) << c.name;
        // The folder is handed out only by a download that got past these checks.
        EXPECT_TRUE(folder.empty()) << c.name;
    }
    EXPECT_FALSE(fs::exists(m_dir.file("x")));
    // Counted over all rows. In the scheme row the geosite address is good, but the bad geoip
    // address ends the call before it is asked for.
    EXPECT_EQ(m_server.requests(), 0);
}

TEST_F(GeoDownload, EmptyUrlsCopyTheShippedFilesUnchecked)
{
    std::string folder;
    ASSERT_EQ(downloadGeo(request("", "/geosite.dat"), m_places, m_limits, folder), "");
    EXPECT_EQ(readAll(target("geoip.dat")), "shipped geoip");
    EXPECT_EQ(readAll(target("geosite.dat")), kGeosite);
    GeoRequest r = request("", "");
    // An address of nothing but blanks counts as empty. The copy also has to replace the geosite
    // file downloaded just before.
    r.geositeUrl = "  \t";
    ASSERT_EQ(downloadGeo(r, m_places, m_limits, folder), "");
    EXPECT_EQ(readAll(target("geosite.dat")), "shipped geosite");

    // With the shipped file gone the copy fails. Searching backwards from position 0 makes this a
    // test of the prefix, so the system's own wording after "open " is left free.
    fs::remove(m_dir.file("assets/geosite.dat"));
    EXPECT_EQ(downloadGeo(request("", ""), m_places, m_limits, folder).rfind("geosite.dat: open ", 0), 0u);
    EXPECT_TRUE(partFiles(m_places.dir).empty());
}

TEST_F(GeoDownload, ASilentServerEndsAtTheTimeOut)
{
    // The three seconds in the answer are ten times the 300 ms limit set below, so the limit has
    // to end the wait.
    HttpTestServer silent([](const HttpRequestSeen &) { return HttpAnswer {200, {}, "", 0, std::chrono::seconds(3)}; });
    m_limits.timeout = std::chrono::milliseconds(300);
    GeoRequest r = request("", "");
    // Set by hand, because request() builds addresses on the fixture's own server.
    r.geoipUrl = silent.url("/geoip.dat");
    std::string folder;
    const std::string error = downloadGeo(r, m_places, m_limits, folder);
    EXPECT_EQ(error.rfind("geoip.dat: get \"" + r.geoipUrl + "\": ", 0), 0u) << error;
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
    EXPECT_TRUE(partFiles(m_places.dir).empty());
}

// The proxy is a real engine process with a SOCKS inbound that asks for no login and a direct
// outbound.
TEST_F(GeoDownload, GoesThroughALoopbackSocksProxy)
{
    const int socks = tavrine::test::freePort();
    const Json config =
        Json::parse(R"({"log":{"loglevel":"warning"},"inbounds":[{"listen":"127.0.0.1","port":)" + std::to_string(socks)
                    + R"(,"protocol":"socks","settings":{"auth":"noauth"}}],"outbounds":[{"protocol":"freedom"}]})");
    EngineProcess proxy(config, socks);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    GeoRequest r = request("/geoip.dat", "/geosite.dat");
    r.proxy = "socks5://127.0.0.1:" + std::to_string(socks);
    std::string folder;
    ASSERT_EQ(downloadGeo(r, m_places, m_limits, folder), "");
    EXPECT_EQ(readAll(target("geosite.dat")), kGeosite);
    // A dead proxy is the transport's error, not a direct download.
    r.proxy = "socks5://127.0.0.1:" + std::to_string(tavrine::test::freePort());
    // An unchanged count shows that nothing reached the server around the dead proxy.
    const int before = m_server.requests();
    EXPECT_EQ(downloadGeo(r, m_places, m_limits, folder).rfind("geoip.dat: get ", 0), 0u);
    EXPECT_EQ(m_server.requests(), before);
}

// In service mode the folder is the geo root plus the profile id, here root/p1, and the shipped
// files come from the default asset folder, as no assetDir is set.
TEST_F(GeoDownload, ServiceModeKeepsEachProfileUnderTheGeoRoot)
{
    GeoPlaces service;
    service.serviceMode = true;
    service.geoRoot = m_dir.file("root");
    service.defaultAssetDir = m_dir.file("assets");
    service.dir = m_dir.file("elsewhere"); // ignored by the service
    std::string folder;
    ASSERT_EQ(downloadGeo(request("/geoip.dat", ""), service, m_limits, folder), "");
    EXPECT_EQ(folder, m_dir.file("root/p1"));
    EXPECT_EQ(readAll(m_dir.file("root/p1/geosite.dat")), "shipped geosite");
    EXPECT_TRUE(insideGeoRoot(service.geoRoot, folder));
    EXPECT_TRUE(geoComplete(folder));
    EXPECT_FALSE(fs::exists(m_dir.file("elsewhere")));

    // The id is checked before it is joined to the root, so it can't lead out of it.
    EXPECT_EQ(removeGeo("../root", service), "bad profile id");
    EXPECT_EQ(removeGeo("p1", service), "");
    EXPECT_FALSE(fs::exists(folder));
    // Only the profile's folder goes; the root stays for other profiles.
    EXPECT_TRUE(fs::exists(service.geoRoot));
    EXPECT_EQ(removeGeo("p1", service), ""); // already gone
    // A missing root is an error even with nothing left to delete, unlike a profile folder that is
    // already gone.
    service.geoRoot.clear();
    EXPECT_EQ(removeGeo("p1", service), "no folder for geo files");
}

// Outside service mode the request itself brings both folders, and geoRemove deletes the folder it
// names, not just the files in it.
TEST_F(GeoDownload, TheControlMethodsAnswerWithTheFolder)
{
    CoreService core;
    Request geo;
    geo.id = 4;
    geo.method = "geo";
    geo.profileId = "p1";
    geo.geoipUrl = m_server.url("/geoip.dat");
    geo.geositeUrl = m_server.url("/geosite.dat");
    geo.dir = m_places.dir;
    geo.assetDir = m_places.assetDir;
    // The folder is pasted into the expected JSON as it is, which works as long as the temporary
    // path holds no character that JSON escapes.
    EXPECT_EQ(encodeReply(core.handle(geo)), R"({"id":4,"result":{"dir":")" + m_places.dir + R"("}})");
    Request remove;
    remove.id = 5;
    remove.method = "geoRemove";
    remove.profileId = "p1";
    remove.dir = m_places.dir;
    EXPECT_EQ(encodeReply(core.handle(remove)), R"({"id":5,"result":{}})");
    EXPECT_FALSE(fs::exists(m_places.dir));
    geo.profileId = "../x";
    EXPECT_EQ(encodeReply(core.handle(geo)), R"({"id":4,"error":"bad profile id"})");
}
