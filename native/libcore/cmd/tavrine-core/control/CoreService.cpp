/*
 * Carries out the control protocol's requests on the proxy engine, the TUN provider and the event
 * ring. handle() gives a request to dispatch(), which picks the handler by method name, and turns
 * the handler's value, error text or exception into one Reply. An Outcome with an empty error
 * means success, with or without a value. The hooks built here for the TUN provider and the CPU
 * watch call back into this object, so they see the engine and the program state as they are at
 * the time of the call. Program state is read without a lock and must therefore be set before
 * requests are served.
 */
#include "cmd/tavrine-core/control/CoreService.h"

#include "cmd/tavrine-core/control/ServerNames.h"
#include "cmd/tavrine-core/control/ServiceLog.h"
#include "cmd/tavrine-core/tunnel/TunProviderConfig.h"

#include "engine/Engine.h"
#include "cmd/tavrine-core/control/Sanitizer.h"
#include "cmd/tavrine-core/control/ServiceLog.h"
#include "base/Text.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <openssl/evp.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace fs = std::filesystem;

namespace {

// Longer than any method name; a longer one is echoed cut short.
constexpr size_t kMethodEcho = 64;

// Removes top-level keys; the text comes back untouched when none is there.
std::string takeKeys(const std::string &text, std::initializer_list<const char *> keys, std::string &out)
{
    Json config;
    std::string error;
    if (!parseObject(text, config, error))
        return error;
    // erase stands left of || so that it runs for each key; with removed in front, finding
    // tavrineTun would leave tavrineSplit in the configuration.
    bool removed = false;
    for (const char *k : keys)
        removed = config.erase(k) > 0 || removed;
    out = removed ? compact(config) : text;
    return {};
}

// The second field of statm counts resident pages, so 2560 pages of 4096 bytes give 10485760. A
// process that has ended since its pid was listed has no statm to read and counts as 0 instead of
// failing the sum.
int64_t residentBytes(const std::string &process)
{
    std::ifstream statm("/proc/" + process + "/statm");
    long long size = 0, resident = 0;
    if (!(statm >> size >> resident))
        return 0;
    return resident * ::sysconf(_SC_PAGESIZE);
}

// The core's memory: its own and that of the engine processes it runs,
// which do the core's work in processes of their own.
int64_t coreMemory()
{
    int64_t total = residentBytes("self");
    for (const pid_t pid : engine::Instance::runningPids())
        total += residentBytes(std::to_string(pid));
    return total;
}

} // namespace

std::string fileSha256(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    char buf[65536];
    // The last read usually comes up short and sets the fail bit along with end of file, so the
    // bytes are taken by gcount and not by the stream's state. Only bad() marks a real read error;
    // a file that breaks off midway then gives no digest instead of the digest of its first part.
    while (in) {
        in.read(buf, sizeof buf);
        if (in.gcount() > 0)
            EVP_DigestUpdate(ctx, buf, static_cast<size_t>(in.gcount()));
    }
    const bool failed = in.bad();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    if (failed)
        return {};
    static const char *hex = "0123456789abcdef";
    std::string out;
    // High half first: the byte 0xAF becomes "af", and the 32 bytes of a SHA-256 become 64
    // characters.
    for (unsigned i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The watch starts in the body, when all members exist, because its hooks reach into engine,
// tunProvider and diagnostics.
CoreService::CoreService()
{
    diagnostics.sanitize = [this](const std::string &config, std::string &out) { return sanitize(config, out); };
    cpuWatch.start();
}

CoreService::~CoreService()
{
    stopCore();
}

std::string CoreService::defaultAssetDir() const
{
    std::lock_guard lock(m_stateMutex);
    return m_defaultAssetDir;
}

void CoreService::setDefaultAssetDir(const std::string &folder)
{
    std::lock_guard lock(m_stateMutex);
    m_defaultAssetDir = folder;
}

// /proc/self/exe leads to the image this process runs even after the file at its path was
// replaced, so the hash names the running build and not the installed one. An empty result from a
// failed read is kept as well and not tried again.
std::string CoreService::runningBuild()
{
    std::call_once(m_buildOnce, [this] { m_runningBuild = fileSha256("/proc/self/exe"); });
    return m_runningBuild;
}

std::string CoreService::takeCpuReport()
{
    return cpuWatch.take();
}

CpuWatch::Hooks CoreService::cpuHooks()
{
    CpuWatch::Hooks hooks;
    hooks.engineRuns = [this] { return engine.isRunning(); };
    hooks.traffic = [this] {
        const auto t = engine.totals({});
        return t.uplink + t.downlink;
    };
    hooks.processes = [this] {
        std::vector<WatchedProcess> out {{"tavrine-core", 0, {}}};
        // Each pid is listed once, under the first name that claims it. The core's own entry
        // carries pid 0, so its real pid is put into the set here to keep it from being listed
        // again.
        std::set<pid_t> seen {::getpid()};
        // The engine's time is the core's own work, done in a process of
        // its own that the core's resource usage leaves out.
        if (const pid_t running = engine.enginePid(); running > 0 && seen.insert(running).second)
            out.push_back({engine::name(), running, {}});
        WatchedProcess provider;
        if (tunProvider.process(provider.name, provider.pid, provider.detail) && seen.insert(provider.pid).second)
            out.push_back(provider);
        std::vector<Interceptor> found;
        findInterceptorsIn(diagnostics.interceptors.procFolder, found);
        for (const auto &i : found) {
            if (i.pid <= 0 || !seen.insert(i.pid).second)
                continue;
            const std::string name = lower(i.label);
            std::string detail = i.label + " catches the system's packets and sends them again";
            if (!i.service.empty())
                detail += " (run by the service " + i.service + ")";
            out.push_back({name, i.pid, [detail] { return detail; }});
        }
        return out;
    };
    hooks.facts = [this] {
        CpuFacts f;
        std::string error;
        f.engine = engine::name() + " " + engine::version(error);
        f.serviceMode = state.serviceMode;
        f.cpus = int(std::max(1u, std::thread::hardware_concurrency()));
        std::ifstream status("/proc/self/status");
        // The eight characters of "Threads:" are skipped and atoi passes over the blank after
        // them, so "Threads:" followed by a tab and 12 gives 12.
        for (std::string line; std::getline(status, line);)
            if (startsWith(line, "Threads:"))
                f.tasks = std::atoi(line.c_str() + 8);
        return f;
    };
    hooks.coreDetails = [] { return coreCpuDetails(std::chrono::seconds(10)); };
    hooks.log = [](const std::string &text) { serviceLog(text); };
    return hooks;
}

std::string CoreService::startCore(const std::string &config)
{
    return engine.start(config);
}

std::string CoreService::startCore(Json config)
{
    return engine.start(std::move(config));
}

// The provider goes first, while the engine still runs. Only the engine's error is returned.
std::string CoreService::stopCore()
{
    tunProvider.stop();
    return engine.stop();
}

std::vector<std::string> CoreService::adoptChanges(const std::string &folder)
{
    return changes->adopt(folder, tunnelLeftovers(TunProvider::clearLeftovers));
}

// Called while the members are being initialized, so changes must stay declared before
// tunProvider: its pointer is copied right here. The program folder is also read at once, while
// the scratch folder is worked out on each call, because serviceMode and logRoot are set after
// construction.
TunProvider::Hooks CoreService::providerHooks()
{
    TunProvider::Hooks hooks;
    hooks.changes = changes;
    hooks.engineRuns = [this] { return engine.isRunning(); };
    hooks.pushEvent = [this](const std::string &kind, const std::string &detail) { events.push(kind, detail); };
    hooks.log = [](const std::string &text) { serviceLog(text); };
    std::error_code ec;
    hooks.programDir = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
    hooks.scratchDir = [this] {
        // The service uses the folder above its log root, so a root of /a/logs gives /a. A child
        // core takes TMPDIR, and /tmp when that is unset or empty.
        if (state.serviceMode)
            return fs::path(state.logRoot).parent_path().string();
        const char *tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp");
    };
    return hooks;
}

// No exception derived from a handler leaves this method, so a failing request still gets its
// reply and the serving thread lives on. The result is reset in the catch blocks so that a reply
// never carries both a value and an error.
Reply CoreService::handle(const Request &request)
{
    Reply reply;
    reply.id = request.id;
    try {
        Outcome o = dispatch(request);
        if (!o.error.empty()) {
            reply.error = std::move(o.error);
        } else {
            reply.result = o.result ? std::move(*o.result) : Json::object();
        }
    } catch (const std::exception &e) {
        reply.result.reset();
        reply.error = std::string("panic: ") + e.what();
    } catch (...) {
        reply.result.reset();
        reply.error = "panic: unknown failure";
    }
    return reply;
}

CoreService::Outcome CoreService::dispatch(const Request &request)
{
    using Method = Outcome (CoreService::*)(const Request &);
    static const std::map<std::string, Method> methods = {
        {"hello", &CoreService::hello},           {"heartbeat", &CoreService::heartbeat},
        {"setup", &CoreService::setup},           {"check", &CoreService::check},
        {"start", &CoreService::start},           {"stop", &CoreService::stop},
        {"stats", &CoreService::stats},           {"version", &CoreService::version},
        {"tunTemplate", &CoreService::template_},
    };
    // The table is asked before the diagnostics, so a method named in both is served by the table.
    if (const auto it = methods.find(request.method); it != methods.end())
        return (this->*(it->second))(request);
    if (diagnostics.handles(request.method)) {
        Outcome o;
        o.error = diagnostics.call(request, o.result);
        return o;
    }
    // Only the start of the name: it is the peer's text and may be huge.
    return {std::nullopt, "unknown method " + quote(excerpt(request.method, kMethodEcho))};
}

// A restart needs both a client of another build and that same build lying on disk. With A running
// and a client of build B, a disk that still holds A changes nothing, since the restart would only
// bring A back; once the disk holds B, the service restarts. The file is hashed last because that
// is the costly test.
CoreService::Outcome CoreService::hello(const Request &request)
{
    heartbeats.pulse(request.client, std::chrono::system_clock::now());
    const std::string build = runningBuild();
    bool restarting = false;
    if (state.serviceMode && state.restartHook && !request.build.empty() && request.build != build
        && fileSha256(state.executable) == request.build) {
        serviceLog("hello: the app ships the core on disk, this service runs an older one; restarting");
        restarting = true;
        // The wait has a thread of its own because sleeping here would hold back the very reply it
        // is meant to let out.
        std::thread([this] {
            // Let the hello reply go out first.
            std::this_thread::sleep_for(state.restartDelay);
            events.push("shutdown", "restart for update");
            state.restartHook();
        }).detach();
    }
    Json result = {
        {"build", build}, {"elevated", ::geteuid() == 0}, {"restarting", restarting}, {"seq", events.newest()}};
    return {std::move(result), {}};
}

CoreService::Outcome CoreService::heartbeat(const Request &request)
{
    heartbeats.pulse(request.client, std::chrono::system_clock::now());
    uint64_t newest = 0;
    const auto list = events.since(request.seq, newest);
    Json result = {{"seq", newest}};
    if (!list.empty()) {
        // This local hides the member events inside the block, so the ring has to be read before
        // it. The key is left out of the reply when there is nothing new.
        Json events = Json::array();
        for (const auto &e : list) {
            Json ev = {{"seq", e.seq}, {"kind", e.kind}, {"at", e.at}};
            if (!e.detail.empty())
                ev["detail"] = e.detail;
            events.push_back(std::move(ev));
        }
        result["events"] = std::move(events);
    }
    return {std::move(result), {}};
}

// The service takes a client's folder only when it lies inside the geo root and is complete, and
// otherwise falls back to its default. A child core takes any folder, and the first non-empty one
// also becomes the default: after /a and then /b the engine uses /b while the default stays /a.
CoreService::Outcome CoreService::setup(const Request &request)
{
    std::string folder = request.assetDir;
    if (state.serviceMode) {
        if (folder.empty() || !insideGeoRoot(state.geoRoot, folder) || !geoComplete(folder))
            folder = defaultAssetDir();
    } else {
        // defaultAssetDir() locks this same mutex, which is not recursive, so it must not be
        // called in this block.
        std::lock_guard lock(m_stateMutex);
        if (m_defaultAssetDir.empty())
            m_defaultAssetDir = folder;
    }
    engine::setAssetFolder(folder);
    return {Json {{"service", state.serviceMode}}, {}};
}

CoreService::Outcome CoreService::check(const Request &request)
{
    std::string config = request.config;
    if (auto e = sanitize(config, config); !e.empty())
        return {std::nullopt, e};
    // The engine is given the configuration without these two keys of the core. For a child core,
    // whose sanitize only copies, this is also where text that isn't a JSON object is turned down.
    if (auto e = takeKeys(config, {"tavrineTun", "tavrineSplit"}, config); !e.empty())
        return {std::nullopt, e};
    return {std::nullopt, engine.checkConfig(config, request.peerUid)};
}

CoreService::Outcome CoreService::start(const Request &request)
{
    // 1. Read once; only the system service sanitizes.
    Json config;
    if (auto e = readConfig(request.config, config); !e.empty())
        return {std::nullopt, e};
    // 2. Split-tunnel options.
    takeSplitOptions(config);
    // 3. The TUN provider's plan.
    TunPlanSteps steps;
    // Planning gets these actions as callbacks, so it can look at what runs now and stop the
    // provider or the engine itself if the new plan calls for it.
    steps.runningPlan = [this] { return tunProvider.runningPlan(); };
    steps.stopProvider = [this] { tunProvider.stop(); };
    steps.engineRuns = [this] { return engine.isRunning(); };
    steps.stopEngine = [this] { engine.stop(); };
    steps.physicalInterface = [](std::string &error) { return physicalInterface(error); };
    steps.log = [](const std::string &text) { serviceLog(text); };
    std::optional<TunPlan> plan;
    if (auto e = prepareTunProvider(config, steps, plan); !e.empty())
        return {std::nullopt, e};
    // 4. Server names are resolved only for a TUN whose DNS stays outside
    //    the tunnel.
    ServerNameSteps names;
    names.engineRuns = [this] { return engine.isRunning(); };
    names.stopEngine = [this] { engine.stop(); };
    names.lookup = lookupIpv4;
    names.log = [](const std::string &text) { serviceLog(text); };
    resolveServersForTun(config, plan.has_value(), names);
    // 5. The service's configuration hook (the loop guard). The service's
    //    hooks take text; a child core hands the tree on.
    const bool hooked = state.configHook || state.startedHook;
    // The text has to be made before the engine step, which moves the tree away when there are no
    // hooks. Without hooks it stays empty and is not used.
    std::string text = hooked ? compact(config) : std::string();
    // The hook gets the same string as input and output, so it must be done reading before it
    // writes. The engine and the started hook both see what it leaves there.
    if (state.configHook)
        if (auto e = state.configHook(text, text); !e.empty())
            return {std::nullopt, e};
    // 6. The engine.
    if (auto e = hooked ? startCore(text) : startCore(std::move(config)); !e.empty())
        return {std::nullopt, e};
    // 7. The TUN provider, when planned and not kept.
    if (plan && !plan->keep) {
        // The engine is already up here, so a failure from this step on has to stop it again;
        // otherwise the client would be told of an error while the engine runs on.
        if (auto e = tunProvider.start(*plan); !e.empty()) {
            stopCore();
            return {std::nullopt, e};
        }
    }
    // 8. The started hook (the system DNS).
    if (state.startedHook) {
        if (auto e = state.startedHook(text); !e.empty()) {
            stopCore();
            // The started hook may have done part of its work before it failed, so its counterpart
            // runs too.
            if (state.stoppedHook)
                state.stoppedHook();
            return {std::nullopt, e};
        }
    }
    return {};
}

std::string CoreService::sanitize(const std::string &config, std::string &out) const
{
    if (!state.serviceMode) {
        out = config;
        return {};
    }
    return sanitizeConfig(config, state.logRoot, out);
}

std::string CoreService::readConfig(const std::string &config, Json &out) const
{
    if (state.serviceMode)
        return sanitizeConfig(config, state.logRoot, out);
    std::string error;
    // The return value isn't needed: an empty error already stands for success.
    parseObject(config, out, error);
    return error;
}

CoreService::Outcome CoreService::template_(const Request &request)
{
    std::string text;
    if (auto e = tunTemplate(request.config, text); !e.empty())
        return {std::nullopt, e};
    return {Json {{"config", text}}, {}};
}

// Takes things down in the reverse order of start: the hook's changes first, then the provider,
// then the engine.
CoreService::Outcome CoreService::stop(const Request &)
{
    if (state.stoppedHook)
        state.stoppedHook();
    return {std::nullopt, stopCore()};
}

CoreService::Outcome CoreService::stats(const Request &request)
{
    const auto totals = engine.totals(request.tags);
    Json outbounds = Json::object();
    for (const auto &[tag, total] : totals.outbounds)
        outbounds[tag] = total;
    // Taking the CPU report clears it, so of two clients that poll, only the first to ask after a
    // report sees it.
    Json result = {
        {"running", totals.running},
        {"uplink", totals.uplink},
        {"downlink", totals.downlink},
        {"outbounds", std::move(outbounds)},
        {"cpuReport", takeCpuReport()},
        {"dnsAnswered", engine.dnsAnswered.load()},
        {"dnsFailed", engine.dnsFailed.load()},
        {"memory", coreMemory()},
    };
    return {std::move(result), {}};
}

CoreService::Outcome CoreService::version(const Request &)
{
    std::string error;
    const std::string v = engine::version(error);
    if (v.empty())
        return {std::nullopt, error};
    return {Json {{"engine", v}}, {}};
}

} // namespace tavrine::core
