/*
 * Starts and stops the one forwarder of the process and runs its thread. start() claims g_running,
 * opens the interface, installs the routes and builds the context before the thread begins. The
 * thread then feeds packets from the TUN to the Stack and runs the stack's timers between waits.
 * ~State undoes the set-up as far as it got, so a failed start and a normal end take the same
 * path.
 */
#include "Forwarder.h"

#include "Context.h"
#include "Stack.h"
#include "TunDevice.h"
#include "TunRoutes.h"
#include "UdpFlow.h"

#include <mutex>
#include <sys/epoll.h>
#include <thread>

namespace tavrine::tun {

namespace {
std::mutex g_runningMutex;
bool g_running = false;

// Leaves room for the headers of a 64 KiB IP packet.
constexpr uint16_t kBigSegment = 65000;
} // namespace

struct Forwarder::State : EventLoop::Handler {
    ForwarderConfig config;
    std::unique_ptr<TunDevice> tun;
    std::unique_ptr<Context> context;
    std::unique_ptr<ReversePathFilter> reversePath;
    std::string notes;
    std::thread thread;
    bool routed = false;

    void onEvents(uint32_t) override { readTun(); }

    void readTun()
    {
        // A bounded batch, so sockets get their turn under a flood.
        static thread_local std::vector<uint8_t> packet(TunDevice::kMaxPacket);
        // The descriptor is watched level-triggered, so packets left after a full batch raise the
        // event again.
        for (int i = 0; i < 256; ++i) {
            const ssize_t n = tun->read(packet.data(), packet.size());
            if (n <= 0)
                return;
            context->stack->input(packet.data(), static_cast<size_t>(n));
        }
    }

    void run()
    {
        Stack stack(*context);
        if (!stack.ok())
            return;
        context->loop.add(tun->fd(), EPOLLIN, this);
        auto lastSweep = Clock::now();
        context->loop.run([&] {
            // idle() runs between batches, so what a handler retires outlives the batch of events
            // being dispatched.
            context->retired.clear();
            const auto now = Clock::now();
            if (now - lastSweep >= std::chrono::seconds(1)) {
                UdpFlow::sweep(*context, now);
                lastSweep = now;
                // Frees what the sweep retired now, not after the coming wait.
                context->retired.clear();
            }
            return stack.runTimers();
        });
        context->loop.remove(tun->fd());
        // Every session ends while lwIP still holds its connection.
        while (!context->sessions.empty())
            context->sessions.begin()->first->abort();
        context->retired.clear();
    }

    ~State() override
    {
        // The thread uses context and tun, so it must have ended before either is destroyed.
        if (thread.joinable()) {
            context->loop.stop();
            thread.join();
        }
        if (routed)
            TunRoutes::remove(config);
        reversePath.reset();
        context.reset();
        tun.reset();
        // The claim is given up last, so no new forwarder starts while this one still holds its
        // interface.
        std::lock_guard lock(g_runningMutex);
        g_running = false;
    }
};

std::unique_ptr<Forwarder> Forwarder::start(const ForwarderConfig &config, std::string &error)
{
    {
        std::lock_guard lock(g_runningMutex);
        if (g_running) {
            error = "tun: a forwarder already runs in this process";
            return nullptr;
        }
        g_running = true;
    }
    // From here on an early return destroys State, whose destructor locks g_runningMutex and
    // clears the flag, so the lock above must already be released.
    auto state = std::make_unique<State>();
    state->config = config;
    if (config.socks.port <= 0 || config.socks.port > 65535) {
        error = "tun: no SOCKS port to carry the traffic to";
        return nullptr;
    }
    state->tun = TunDevice::open(config, error, state->notes);
    if (!state->tun)
        return nullptr;
    state->reversePath = std::make_unique<ReversePathFilter>(config.changes);
    if (auto e = TunRoutes::install(config, state->tun->index(), state->notes); !e.empty()) {
        error = e;
        return nullptr;
    }
    state->routed = true;
    state->context = std::make_unique<Context>(config, *state->tun);
    if (!state->context->loop.ok()) {
        error = "tun: no event loop";
        return nullptr;
    }
    if (state->tun->offloads())
        state->context->bigSegment = kBigSegment;
    // The State stays at this address when its unique_ptr moves, and ~State joins the thread
    // before the object goes.
    State *raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Forwarder>(new Forwarder(std::move(state)));
}

Forwarder::Forwarder(std::unique_ptr<State> state)
    : m_state(std::move(state))
{ }

// Defined here, where State is complete, as unique_ptr needs to delete it.
Forwarder::~Forwarder() = default;

int64_t Forwarder::uplink() const
{
    return m_state->context->up.load(std::memory_order_relaxed);
}

int64_t Forwarder::downlink() const
{
    return m_state->context->down.load(std::memory_order_relaxed);
}

int64_t Forwarder::tcpSessions() const
{
    return m_state->context->tcpSessions.load();
}

int64_t Forwarder::udpFlows() const
{
    return m_state->context->udpFlows.load();
}

const std::string &Forwarder::notes() const
{
    return m_state->notes;
}

} // namespace tavrine::tun
