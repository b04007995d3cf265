/*
 * Installs, removes and resets the systemd service, which takes root. An install picks a folder,
 * copies the programs into it by way of temporary files, writes the users and unit files, makes
 * sure of the confined account and then has systemd start the service. It records each step in a
 * Written before taking it, so that a failure can be undone in reverse. The unit file is the only
 * record of where the service was installed, so it is read before it is replaced or deleted.
 * Folders are removed only when they are on the list of known install folders.
 */
#include "cmd/tavrine-core/service/Install.h"

#include "base/ChildProcess.h"
#include "base/ConfinedAccount.h"
#include "cmd/tavrine-core/control/ServiceLog.h"
#include "base/Text.h"
#include "cmd/tavrine-core/service/UsersFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tavrine::core {

namespace fs = std::filesystem;

namespace {

constexpr const char *kUnit = "tavrine.service";
constexpr const char *kCore = "tavrine-core";
// Limit for one run of a tool, 90 seconds, so that a hanging systemctl or useradd cannot hold up
// the caller forever.
constexpr std::chrono::milliseconds kToolLimit {90000};

// Call it right after the failed call, before anything else can change errno.
std::string errnoText()
{
    return std::strerror(errno);
}

// A program on the search path; empty when there is none.
std::string findInPath(const std::string &name)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/sbin:/usr/bin:/sbin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry in the search path stands for the current directory, by POSIX rule.
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        // Directories usually carry the execute bit too, so access() alone would take one for a
        // program.
        if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate))
            return candidate;
    }
    return {};
}

// The output is kept on failure as well, since callers build their messages from it.
struct ToolRun {
    std::string error; // empty when it ran and exited with 0
    std::string output;
};

// Runs a tool found on the search path to its end, output captured.
ToolRun runTool(const std::string &name, const std::vector<std::string> &args)
{
    std::string program = findInPath(name);
    // The account tools live in sbin, which the search path of sudo or a
    // desktop may leave out.
    if (program.empty() && (name == "useradd" || name == "userdel") && ::access(("/usr/sbin/" + name).c_str(), X_OK) == 0)
        program = "/usr/sbin/" + name;
    if (program.empty())
        return {name + ": not found on the search path", {}};
    SpawnSpec job;
    job.argv = {program};
    job.argv.insert(job.argv.end(), args.begin(), args.end());
    job.env = processEnvironment();
    const RunResult r = runToEnd(job, {}, kToolLimit);
    if (!r.error.empty())
        return {r.error, r.output};
    // A program that ran but failed counts as an error too, so callers need only look at one
    // field.
    if (r.exitCode != 0)
        return {"exit status " + std::to_string(r.exitCode), r.output};
    return {{}, r.output};
}

// Empty on success. A failed enable reads like "systemctl enable tavrine.service: exit status 1 "
// followed by the first line printed.
std::string systemctl(const std::vector<std::string> &args)
{
    const ToolRun r = runTool("systemctl", args);
    if (r.error.empty())
        return {};
    std::string joined;
    for (const auto &a : args)
        joined += (joined.empty() ? "" : " ") + a;
    // The error is one line for the desktop program to show: systemctl's
    // first line says what failed, the rest points at its own tools.
    std::string first;
    std::istringstream lines(r.output);
    // Goes on until a line has text after trimming, so leading blank lines are skipped.
    for (std::string line; first.empty() && std::getline(lines, line);)
        first = std::string(trim(line));
    return "systemctl " + joined + ": " + r.error + (first.empty() ? "" : " " + first);
}

// The real control behind the interface; runReset() knows only the interface, so it can be driven
// by another one.
class SystemdControl : public ServiceControl {
public:
    // Returns without waiting for the stop, so that the caller can apply its own time limit and
    // then kill.
    std::string stop() override { return runTool("systemctl", {"stop", "--no-block", kUnit}).error; }
    bool stopped() override
    {
        // The printed word is used and the exit status ignored, because is-active exits with an
        // error for a unit that is not active. "deactivating" still counts as running.
        const std::string state(trim(runTool("systemctl", {"is-active", kUnit}).output));
        return state != "active" && state != "activating" && state != "deactivating";
    }
    std::string kill() override { return runTool("systemctl", {"kill", "--signal=SIGKILL", kUnit}).error; }
    std::string start() override { return runTool("systemctl", {"start", kUnit}).error; }
};

// Works on the text alone, without following links: "/opt/x/../tavrine/" becomes "/opt/tavrine".
// The root stays "/", which the callers compare against before removing.
std::string normal(const std::string &path)
{
    fs::path p = fs::path(path).lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

// A damaged or foreign unit may name any folder: only the service's own
// install folders are ever removed.
bool isKnownInstallDir(const ServicePaths &paths, const std::string &dir)
{
    // Both sides are normalized and compared whole, so neither a parent nor a subfolder of a known
    // folder matches.
    const std::string d = normal(dir);
    for (const auto &known : paths.knownInstallDirs())
        if (normal(known) == d)
            return true;
    return false;
}

bool exists(const std::string &path)
{
    // lstat() does not follow links, so a link to nowhere still counts as existing.
    struct stat st { };
    return ::lstat(path.c_str(), &st) == 0;
}

// Waits for the service to stop, asking at once and then every poll.
bool awaitStopped(ServiceControl &control, std::chrono::milliseconds limit, std::chrono::milliseconds poll)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (control.stopped())
            return true;
        // Gives up when the next question would come after the limit. With a limit of 1000 ms and
        // a poll of 300 ms it asks at about 0, 300, 600 and 900 ms.
        if (std::chrono::steady_clock::now() + poll > end)
            return false;
        std::this_thread::sleep_for(poll);
    }
}

// What an install wrote, so that a failed one takes it away again and the
// desktop program never counts a half-made service as installed.
struct Written {
    bool folder = false; // the install folder, made or filled by this run
    bool users = false; // the users file, written by this run
    std::optional<std::string> oldUsers; // what it held before, when it existed
    bool unit = false;
};

// Takes the service down before its files go. Results are ignored: the install has already failed
// with its own message, and the rest should still be tried.
void undo(const ServicePaths &paths, const std::string &target, const Written &written)
{
    if (written.unit) {
        // Has to run while the unit file exists, as systemd reads from it which links to remove.
        runTool("systemctl", {"disable", "--now", kUnit});
        ::unlink(paths.unitFile.c_str());
        runTool("systemctl", {"daemon-reload"});
    }
    // An earlier users file gets its old content back; one that this run created is deleted.
    if (written.users && written.oldUsers)
        writeFile(paths.usersFile, *written.oldUsers, 0644);
    else if (written.users)
        ::unlink(paths.usersFile.c_str());
    std::error_code ec;
    // The same guard as for an uninstall: neither the root nor an unlisted folder is ever removed.
    if (written.folder && normal(target) != "/" && isKnownInstallDir(paths, target))
        fs::remove_all(target, ec);
}

// The target and the record are out parameters because the caller needs them for undo() when this
// returns an error.
std::string doInstall(const ServicePaths &paths, const std::string &folder, const std::string &uidText,
                      std::string &target, Written &written)
{
    target = installDir(paths);
    std::string list = uidText;
    // Uids named on the command line win; otherwise the user who called pkexec is allowed, and
    // failing that the one who called sudo.
    if (list.empty())
        if (const char *v = std::getenv("PKEXEC_UID"))
            list = v;
    if (list.empty())
        if (const char *v = std::getenv("SUDO_UID"))
            list = v;
    std::set<uid_t> added;
    {
        std::stringstream pieces(list);
        std::string piece;
        bool bad = list.empty();
        // One bad piece spoils the whole list: "1000,x" allows nobody instead of only 1000.
        while (!bad && std::getline(pieces, piece, ','))
            if (const auto uid = parseUid(piece))
                added.insert(*uid);
            else
                bad = true;
        // "1000," ends in an empty piece that getline does not return.
        if (!list.empty() && list.back() == ',')
            bad = true;
        // No flag is set yet and the service still runs, so a bad uid list leaves an earlier
        // install working.
        if (bad || added.empty())
            return "no user to allow (run through pkexec or sudo, or name the uid)";
    }

    // Stopped before its files are replaced. A failure is ignored, since on a first install there
    // is no such unit.
    runTool("systemctl", {"stop", kUnit});

    // Must be read before the new unit is written, which would overwrite the old location.
    const std::string old = installedDir(paths.unitFile);
    if (!old.empty() && normal(old) != normal(target) && isKnownInstallDir(paths, old)) {
        std::error_code ec;
        fs::remove_all(old, ec);
    }

    // From here a failure leaves no service: an earlier one is stopped and
    // its files are being replaced.
    written.folder = true;
    // An earlier unit counts as this run's own from here on, so a failed copy removes it as well.
    written.unit = exists(paths.unitFile);
    {
        std::error_code ec;
        fs::create_directories(target, ec);
        if (ec)
            return target + ": " + ec.message();
        // The umask may have narrowed the mode of a new folder, and one that existed may have had
        // another.
        if (::chmod(target.c_str(), 0755) != 0)
            return target + ": " + errnoText();
    }

    const fs::path source(folder);
    // All four files are required; the first that cannot be copied ends the install.
    for (const auto &[name, mode] :
         {std::pair<const char *, mode_t> {kCore, 0755}, {"tavrine-engine", 0755}, {"geoip.dat", 0644}, {"geosite.dat", 0644}})
        if (auto e = copyFile((source / name).string(), target + "/" + name, mode); !e.empty())
            return std::string("copy ") + name + ": " + e;
    ::unlink((target + "/ciadpi").c_str());
    // These two are optional: they are skipped when the source folder lacks them, but a failed
    // copy is still an error.
    for (const char *name : {"sing-box", "tun2proxy-bin"})
        if (exists((source / name).string()))
            if (auto e = copyFile((source / name).string(), target + "/" + name, 0755); !e.empty())
                return std::string("copy ") + name + ": " + e;

    // On an SELinux system the programs get the label of ordinary executables, so that systemd may
    // start them. A failed chcon does not end the install.
    if (exists(paths.selinuxEnforce))
        for (const char *name : {kCore, "tavrine-engine"})
            runTool("chcon", {"-t", "bin_t", target + "/" + name});

    // The new uids join those already allowed: installing for 1001 over a file with 1000 keeps
    // both.
    std::set<uid_t> uids = allowedUids(paths.usersFile);
    uids.insert(added.begin(), added.end());
    if (exists(paths.usersFile)) {
        std::ifstream old(paths.usersFile);
        // Saved before the write below replaces the file, as undo() has no other copy.
        written.oldUsers = std::string(std::istreambuf_iterator<char>(old), {});
    }
    written.users = true;
    if (auto e = writeFile(paths.usersFile, usersFileText(uids), 0644); !e.empty())
        return e;
    written.unit = true;
    if (auto e = writeFile(paths.unitFile, unitText(target + "/" + kCore), 0644); !e.empty())
        return e;

    // Comes before the service is started, so a missing account shows as a failed install. The
    // note is filled only when the account was made just now.
    std::string userError, userNote;
    if (!ensureSystemUser(userError, userNote))
        return userError;
    if (!userNote.empty())
        serviceLog(userNote);

    // The order matters: systemd has to read the new unit before it can enable it for the next
    // boot. A restart also starts a stopped service.
    for (const std::vector<std::string> &args :
         {std::vector<std::string> {"daemon-reload"}, {"enable", kUnit}, {"restart", kUnit}})
        if (auto e = systemctl(args); !e.empty())
            return e;
    return {};
}

} // namespace

// Looks the account up, makes it when missing and looks again. The second lookup decides, not the
// exit status of useradd.
std::optional<SystemAccount> ensureSystemUser(std::string &error, std::string &note)
{
    if (auto account = lookupAccount(kConfinedUser))
        return account;
    // No home and no login: the account only ever runs what the service
    // starts, and never owns a file outside the service's own folders.
    const ToolRun r = runTool("useradd",
                              {"--system", "--user-group", "--no-create-home", "--home-dir", "/nonexistent", "--shell",
                               "/usr/sbin/nologin", "--comment", "Tavrine engine and TUN providers", kConfinedUser});
    // Another start may have made it meanwhile.
    if (auto account = lookupAccount(kConfinedUser)) {
        note = std::string("made the system user ") + kConfinedUser + " that the engine and TUN providers run as";
        return account;
    }
    // Only the first line goes into the message. Without a line feed the position is npos and
    // substr() takes the whole output.
    const auto nl = r.output.find('\n');
    error = std::string("the system user ") + kConfinedUser
        + " that the engine runs as is missing and could not be made (useradd: "
        + (r.error.empty() ? "no such user afterwards" : r.error) + (r.output.empty() ? "" : "; " + r.output.substr(0, nl))
        + "); install the service again";
    return std::nullopt;
}

void removeSystemUser()
{
    if (lookupAccount(kConfinedUser))
        runTool("userdel", {kConfinedUser});
}

std::unique_ptr<ServiceControl> systemdControl()
{
    return std::make_unique<SystemdControl>();
}

// Takes the first match in the listed files, in order; a file that is missing or lacks the key
// passes the search on to the next. Empty when none has it.
std::string osRelease(const ServicePaths &paths, const std::string &key)
{
    for (const auto &file : paths.osRelease) {
        std::ifstream in(file);
        if (!in)
            continue;
        std::string line;
        while (std::getline(in, line)) {
            const std::string_view t = trim(line);
            // The "=" belongs to the comparison, so that "ID" does not match a line with
            // "ID_LIKE=".
            if (!startsWith(t, key + "="))
                continue;
            std::string_view value = trim(t.substr(key.size() + 1));
            // Values may be quoted: ID="steamos" gives steamos.
            while (!value.empty() && (value.front() == '"' || value.front() == '\''))
                value.remove_prefix(1);
            while (!value.empty() && (value.back() == '"' || value.back() == '\''))
                value.remove_suffix(1);
            return std::string(value);
        }
    }
    return {};
}

// Finds out by doing: it makes the folder and a probe file in it. The probe is deleted, but the
// folder stays even if it is not chosen.
bool writable(const std::string &path)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (!fs::is_directory(path, ec))
        return false;
    ::chmod(path.c_str(), 0755);
    const std::string probe = path + "/.probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

std::string installDir(const ServicePaths &paths)
{
    // Decided before the loop, so that no other folder is tried, and thereby created, on this
    // system.
    if (osRelease(paths, "ID") == "steamos")
        return paths.fallbackInstallDir;
    // The first usable folder wins, so the order of the list is the order of preference. The
    // fallback is returned without a trial.
    for (const auto &dir : paths.installDirs)
        if (writable(dir))
            return dir;
    return paths.fallbackInstallDir;
}

// From "ExecStart=/opt/tavrine/tavrine-core -service" it returns "/opt/tavrine". Empty when the
// file or the line is missing.
std::string installedDir(const std::string &unitFile)
{
    std::ifstream in(unitFile);
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view t = trim(line);
        if (!startsWith(t, "ExecStart="))
            continue;
        // "ExecStart=" has 10 characters; the first word after it is the program, the rest its
        // arguments.
        std::istringstream words {std::string(t.substr(10))};
        std::string program;
        if (!(words >> program))
            return {};
        return fs::absolute(fs::path(program)).parent_path().string();
    }
    return {};
}

// Writes beside the target and renames at the end, so the target is either the old file or the
// complete new one. This also works while the old program runs, where writing into its file would
// fail.
std::string copyFile(const std::string &source, const std::string &target, mode_t mode)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return "open " + source + ": " + errnoText();
    const std::string temp = target + ".new";
    ::unlink(temp.c_str());
    const int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out < 0) {
        const std::string e = "open " + temp + ": " + errnoText();
        ::close(in);
        return e;
    }
    std::string error;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "read " + source + ": " + errnoText();
            break;
        }
        if (n == 0)
            break;
        ssize_t done = 0;
        // write() may take fewer bytes than asked, so the rest is offered again.
        while (done < n) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0) {
                error = "write " + temp + ": " + errnoText();
                break;
            }
            done += w;
        }
        if (!error.empty())
            break;
    }
    ::close(in);
    // Some file systems report a failed write only on close, so its result counts, unless an
    // earlier error already explains the failure.
    if (::close(out) != 0 && error.empty())
        error = "close " + temp + ": " + errnoText();
    // The mode given to open() is cut by the umask; this sets it exactly.
    if (error.empty() && ::chmod(temp.c_str(), mode) != 0)
        error = "chmod " + temp + ": " + errnoText();
    // The copy has to belong to root with group root before it appears under its final name.
    if (error.empty()) {
        int r;
        while ((r = ::chown(temp.c_str(), 0, 0)) != 0 && errno == EINTR) { }
        if (r != 0)
            error = "chown " + temp + ": " + errnoText();
    }
    // Temporary and target share a folder, hence a file system, which rename() needs to replace
    // the file in one step.
    if (error.empty() && ::rename(temp.c_str(), target.c_str()) != 0)
        error = "rename " + temp + ": " + errnoText();
    return error;
}

// The same temporary file and rename as in copyFile(), for bytes in memory. It makes the parent
// folder when missing and leaves the owner as created.
std::string writeFile(const std::string &path, const std::string &bytes, mode_t mode)
{
    std::error_code ec;
    const fs::path parent = fs::path(path).parent_path();
    if (!fs::is_directory(parent, ec)) {
        fs::create_directories(parent, ec);
        ::chmod(parent.c_str(), 0755);
    }
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return "open " + temp + ": " + errnoText();
    size_t done = 0;
    std::string error;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0) {
            error = "write " + temp + ": " + errnoText();
            break;
        }
        done += static_cast<size_t>(w);
    }
    if (::close(fd) != 0 && error.empty())
        error = "close " + temp + ": " + errnoText();
    if (error.empty() && ::chmod(temp.c_str(), mode) != 0)
        error = "chmod " + temp + ": " + errnoText();
    if (error.empty() && ::rename(temp.c_str(), path.c_str()) != 0)
        error = "rename " + temp + ": " + errnoText();
    return error;
}

std::string unitText(const std::string &corePath)
{
    // installedDir() reads the folder back from the ExecStart line, so the program must stay its
    // first word. Restart=on-failure leaves a service that ended with status 0 stopped, and
    // ProtectHome=yes hides the home folders from it.
    return "[Unit]\n"
           "Description=Tavrine Service (TUN mode of the Tavrine app)\n"
           "After=network.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart="
        + corePath
        + " -service\n"
          "Restart=on-failure\n"
          "RestartSec=2\n"
          "NoNewPrivileges=yes\n"
          "ProtectHome=yes\n"
          "PrivateTmp=yes\n"
          "\n"
          "[Install]\n"
          "WantedBy=multi-user.target\n";
}

std::string install(const ServicePaths &paths, const std::string &folder, const std::string &uids)
{
    if (::geteuid() != 0)
        return "installing the service needs root";
    std::error_code ec;
    fs::create_directories(paths.logsDir, ec);
    ::chmod(paths.logsDir.c_str(), 0755);
    // Opened before the work starts, so that a failed install leaves its reason in the log as well
    // as in the returned text.
    openServiceLog(paths.logsDir);
    std::string target;
    Written written;
    const std::string error = doInstall(paths, folder, uids, target, written);
    if (error.empty()) {
        serviceLog("installed from " + folder + " into " + target);
    } else {
        serviceLog("install from " + folder + " failed: " + error);
        // Logged first and undone second; the caller still gets the original error, not one from
        // the undoing.
        undo(paths, target, written);
    }
    return error;
}

std::string uninstall(const ServicePaths &paths)
{
    if (::geteuid() != 0)
        return "removing the service needs root";
    openServiceLog(paths.logsDir);
    serviceLog("uninstalling");
    // Read now, because the unit file that names the folder is deleted a few lines below.
    const std::string installed = installedDir(paths.unitFile);
    runTool("systemctl", {"disable", "--now", kUnit});
    ::unlink(paths.unitFile.c_str());
    runTool("systemctl", {"daemon-reload"});
    std::error_code ec;
    if (!installed.empty() && normal(installed) != "/" && isKnownInstallDir(paths, installed))
        fs::remove_all(installed, ec);
    // After the service has been stopped, as userdel refuses an account that still has processes.
    removeSystemUser();
    // The log is closed before the state folder goes, and nothing is logged after this.
    closeServiceLog();
    fs::remove_all(paths.stateDir, ec);
    // A folder that was already gone is no error for remove_all(), so a second uninstall can
    // succeed.
    if (ec)
        return paths.stateDir + ": " + ec.message();
    return {};
}

// Returns 0 when the service stopped by itself and started again, 2 when it had to be killed
// first, and 1 with the error set when the reset failed.
int runReset(const ServicePaths &paths, const ServiceTimes &times, ServiceControl &control, std::string &error)
{
    if (::geteuid() != 0) {
        error = "resetting the service needs root";
        return 1;
    }
    openServiceLog(paths.logsDir);
    serviceLog("reset requested");
    // Only logged: whether the service stopped is asked below, and if it did not, the kill
    // follows.
    if (auto e = control.stop(); !e.empty())
        serviceLog("reset: stop: " + e);
    int code = 0;
    if (!awaitStopped(control, times.resetStopLimit, times.resetPoll)) {
        serviceLog("reset: the service didn't stop in "
                   + formatDuration(std::chrono::round<std::chrono::seconds>(times.resetStopLimit)) + "; killing it");
        // The assignment in the condition also clears the error on success, so a caller that tests
        // the text sees a failure only when there was one.
        if (error = control.kill(); !error.empty())
            return 1;
        // Even a killed service takes a moment to end, so it gets a second wait with its own
        // limit.
        if (!awaitStopped(control, times.resetKillLimit, times.resetPoll)) {
            error = "the service didn't stop even when killed";
            return 1;
        }
        code = 2;
    }
    // Reached only once the service is known to be down, so this starts a new process instead of
    // finding the old one active.
    if (error = control.start(); !error.empty())
        return 1;
    serviceLog("reset: done (exit " + std::to_string(code) + ")");
    return code;
}

} // namespace tavrine::core
