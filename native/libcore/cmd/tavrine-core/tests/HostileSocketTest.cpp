// The system service meets the same hostile lines on its socket, each on a
// connection of its own, and after each one answers a heartbeat with its
// descriptors and memory back at their idle level.
#include "BuiltPaths.h"
#include "testkit/EngineTestKit.h"
#include "HostileLines.h"
#include "cmd/tavrine-core/service/ServicePaths.h"
#include "ServiceTestKit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

using namespace tavrine;
using namespace tavrine::core;
using namespace tavrine::testkit;
using namespace std::chrono_literals;

namespace {

class HostileSocket : public testing::Test {
protected:
    TempDir root;
    ServicePaths paths = ServicePaths::under(root.path());
    std::unique_ptr<Program> service;
    int idleDescriptors = 0;
    long long idleResidentKb = 0;

    void SetUp() override
    {
        service = std::make_unique<Program>(std::vector<std::string> {TAVRINE_CORE_PATH, "-service"},
                                            environmentWith({{"TAVRINE_CORE_ROOT", root.path()}}));
        ASSERT_TRUE(service->ok());
        ASSERT_TRUE(eventually([&] { return heartbeat(); })) << service->output();
        idleDescriptors = openDescriptors(service->pid());
        idleResidentKb = statusField(service->pid(), "VmRSS");
        ASSERT_GT(idleDescriptors, 0);
    }

    // A heartbeat on a connection of its own, read until the service has
    // closed it: its descriptor is gone by then.
    bool heartbeat()
    {
        Fd s = connectUnix(paths.socket);
        if (!s.valid()
            || !writeAll(s.get(),
                         R"({"id":1,"method":"heartbeat","client":"probe"})"
                         "\n"))
            return false;
        std::string reply;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(s.get(), buffer, sizeof buffer, 0)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
        const Json answer = Json::parse(reply, nullptr, false);
        return n == 0 && answer.is_object() && answer.contains("result");
    }

    // Connections are closed and workers done after the reply has gone:
    // wait for the idle level, within a bound.
    void expectBackToIdle(const std::string &after)
    {
        SCOPED_TRACE("after " + after);
        ASSERT_TRUE(heartbeat()) << service->output();
        int descriptors = 0;
        long long residentKb = 0;
        const bool settled = eventually(
            [&] {
            descriptors = openDescriptors(service->pid());
            residentKb = statusField(service->pid(), "VmRSS");
            return descriptors == idleDescriptors
                && (!kMeasuresMemory || residentKb <= idleResidentKb + kIdleMemorySlackKb);
            },
            20s);
        EXPECT_TRUE(settled) << descriptors << " descriptors (idle " << idleDescriptors << "), " << residentKb
                             << " KiB resident (idle " << idleResidentKb << ")";
    }
};

} // namespace

TEST_F(HostileSocket, EveryBadLineGetsAPlainErrorAndTheServiceComesBackToIdle)
{
    for (const HostileLine &c : hostileLines()) {
        SCOPED_TRACE(c.what);
        const Json reply = Json::parse(ask(paths.socket, c.line), nullptr, false);
        ASSERT_TRUE(reply.is_object()) << "no reply";
        EXPECT_EQ(reply["id"], c.id) << reply;
        const std::string error = reply.value("error", std::string());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(error.find("panic:"), std::string::npos) << error;
        EXPECT_EQ(error.find(kHostileSecret), std::string::npos);
        EXPECT_LT(error.size(), 600u);
        expectBackToIdle(c.what);
    }
}

TEST_F(HostileSocket, PeersThatLeaveMidLineOrSayNothingCostNothingOnceGone)
{
    {
        // Half a request, then gone.
        Fd half = connectUnix(paths.socket);
        ASSERT_TRUE(half.valid());
        ASSERT_TRUE(writeAll(half.get(), R"({"id":5,"method":"heart)"));
    }
    expectBackToIdle("a peer that left mid-line");

    {
        // Many at once that never say a word.
        std::vector<Fd> silent;
        for (int i = 0; i < 200; ++i) {
            silent.push_back(connectUnix(paths.socket));
            ASSERT_TRUE(silent.back().valid()) << i;
        }
        // Served all the while.
        ASSERT_TRUE(heartbeat());
    }
    expectBackToIdle("silent peers");
}
