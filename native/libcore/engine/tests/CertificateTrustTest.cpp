// The certificate check against a server the machine's own roots vouch for:
// the suite's private mounts put a CA of the test's in place of the
// system's bundle, for this process and the engines it starts alone.
#include "engine/CertificateCheck.h"
#include "delay/EngineHost.h"
#include "testkit/EngineTestKit.h"
#include "LoopbackPorts.h"
#include "testkit/NetnsKit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

using namespace tavrine;
using namespace tavrine::engine;
using namespace tavrine::testkit;

namespace {

// The bundle Go reads first on Debian.
constexpr const char *kSystemRoots = "/etc/ssl/certs/ca-certificates.crt";

struct SignedCertificate {
    std::string caFile;
    Certificate leaf;
};

// A certificate for "localhost" and 127.0.0.1, signed by a CA of its own.
SignedCertificate makeSignedCertificate(const TempDir &dir)
{
    SignedCertificate c {dir.file("ca.pem"), {dir.file("leaf.pem"), dir.file("leaf-key.pem")}};
    const std::string ec = "ec_paramgen_curve:prime256v1";
    const std::vector<std::vector<std::string>> steps = {
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-subj", "/CN=Test CA", "-days", "1", "-keyout",
         dir.file("ca-key.pem"), "-out", c.caFile},
        {"req", "-new", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-subj", "/CN=localhost", "-addext",
         "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", c.leaf.keyFile, "-out", dir.file("leaf.csr")},
        {"x509", "-req", "-in", dir.file("leaf.csr"), "-CA", c.caFile, "-CAkey", dir.file("ca-key.pem"),
         "-CAcreateserial", "-copy_extensions", "copyall", "-days", "1", "-out", c.leaf.certFile},
    };
    for (const auto &args : steps) {
        SpawnSpec launch;
        launch.argv = {"/usr/bin/openssl"};
        launch.argv.insert(launch.argv.end(), args.begin(), args.end());
        launch.env = processEnvironment();
        runToEnd(launch, {}, std::chrono::seconds(30));
    }
    return c;
}

} // namespace

// A certificate the machine trusts is no refusal: the check lets it by,
// and the connect is made and carries traffic.
TEST(CertificateTrust, AServerTheMachinesRootsVouchForConnects)
{
    TempDir dir;
    const SignedCertificate trusted = makeSignedCertificate(dir);
    ASSERT_EQ(::mount(trusted.caFile.c_str(), kSystemRoots, nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    HttpSource source(1000);
    const int port = tavrine::test::freePort();
    EngineProcess server(trojanServer(port, "secret", trusted.leaf), port);
    ASSERT_TRUE(server.ok()) << server.error();
    const Json outbound = trojanOutbound(port, "secret", {{"serverName", "localhost"}});
    EXPECT_EQ(certificateProblem(outbound, std::chrono::seconds(4)), "");

    const int socks = tavrine::test::freePort();
    delay::EngineHost host;
    ASSERT_EQ(host.start(compact(clientConfig(socks, outbound))), "");
    std::string error;
    EXPECT_EQ(fetchThroughSocks(socks, source.port(), error), 1000) << error;
    host.stop();
    ::umount2(kSystemRoots, MNT_DETACH);
}
