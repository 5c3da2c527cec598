// "Start when idle" and the programs the settings window starts.
#include "settings-window/start_when_idle.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/linux/autostart.h"
#include "platform/linux/watcher_lock.h"
#include "platform/posix/xscreensaver_list.h"

extern char** environ;

namespace quellora::settings_window {

namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The watcher this window started, until it ends: switched off before it
// has taken its lock, it is ended all the same. Heard for its first 2 s.
struct Started {
    Detached process;
    std::string program;  // as the window ran it
    std::string command;  // as its autostart entry names it
    int64_t hearUntil = 0;
    std::string said;     // what it said on its channel so far
};
Started started;

bool Ended(int pidfd) {
    pollfd p{pidfd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

void StopHearing() {
    if (started.process.channel >= 0) close(started.process.channel);
    started.process.channel = -1;
    started.said.clear();
}

void Forget() {
    StopHearing();
    if (started.process.pidfd >= 0) close(started.process.pidfd);
    started = Started{};
}

// What the channel holds now, without waiting.
void ReadChannel() {
    char buf[4096];
    ssize_t n;
    while ((n = read(started.process.channel, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) started.said.append(buf, static_cast<size_t>(n));
}

// The entry names the program as `quellora --autostart` would: by its name
// where it is installed in the hack folder, else by its full path.
std::string AutostartCommand(const std::string& program) {
    if (char real[PATH_MAX]; program.find('/') != std::string::npos && realpath(program.c_str(), real))
        return posix::HackCommand(real, QUELLORA_HACK_FOLDER);  // from CMake, as for quellora
    return program;
}

}  // namespace

std::string QuelloraProgram() {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string path(self, static_cast<size_t>(n));
        path = path.substr(0, path.rfind('/') + 1) + "quellora";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "quellora";
}

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "QUELLORA_FRAME_LOG=", 19) != 0) env.emplace_back(*e);
    return env;
}

bool StartsWhenIdle() {
    const std::string path = linux_entry::AutostartPath();
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string SetStartWhenIdle(bool on) {
    const std::string program = QuelloraProgram();
    const std::string command = AutostartCommand(program);
    const auto result = linux_entry::SetAutostart(on, linux_entry::AutostartPath(), command);
    if (result.exitCode != 0) return "Quellora can't " + std::string(on ? "write" : "remove") +
                                     " its login entry: " + result.message + ".";
    // The watcher that holds the lock, when the process its record names is
    // that watcher still; and the one this window started.
    const auto running = linux_entry::RunningWatcher();
    std::string why;
    int runningFd = running ? linux_entry::OpenWatcher(*running, why) : -1;
    if (runningFd >= 0 && started.process.pidfd >= 0 && running->pid == started.process.pid) {
        close(runningFd);
        runningFd = -1;
    }
    const bool ours = started.process.pidfd >= 0 && !Ended(started.process.pidfd);
    if (!on) {
        std::string problem;
        if (ours) linux_entry::SignalPidfd(started.process.pidfd, SIGTERM);
        Forget();
        if (runningFd >= 0) {
            if (!linux_entry::SignalPidfd(runningFd, SIGTERM) && errno != ESRCH)
                problem = "Quellora can't end its idle watcher (process " + std::to_string(running->pid) +
                          "): " + std::strerror(errno) + ".";
            close(runningFd);
        } else if (running && !why.empty() && !ours) {
            // Something holds the lock that can't be told for the watcher:
            // nothing is signalled.
            problem = "Quellora can't end its idle watcher: " + why + "; nothing was ended.";
        }
        return problem;
    }
    if (runningFd >= 0) close(runningFd);
    if (runningFd >= 0 || ours) return {};
    Forget();
    std::string error;
    started.hearUntil = NowMs() + linux_entry::kWatcherChannelMs;
    started.process =
        StartDetached({program, "--idle"}, ChildEnvironment(), error, linux_entry::kWatcherStderrVariable);
    if (!started.process.pid) {
        Forget();
        return "Quellora can't start its idle watcher (" + program + " --idle): " + error + ".";
    }
    started.program = program;
    started.command = command;
    return {};
}

std::optional<HeardWatcher> WatcherHeard() {
    if (started.process.channel < 0) return std::nullopt;
    return HeardWatcher{started.process.pidfd,
                        static_cast<int>(std::max<int64_t>(0, started.hearUntil - NowMs()))};
}

std::optional<std::string> HearWatcher() {
    if (started.process.channel < 0) return std::string();
    ReadChannel();
    if (!Ended(started.process.pidfd)) {
        if (NowMs() < started.hearUntil) return std::nullopt;
        // It runs: what it said goes where it would have gone.
        (void)!write(STDERR_FILENO, started.said.data(), started.said.size());
        StopHearing();
        return std::string();
    }
    // Ended at once: the switch goes back off. Its last line says why.
    std::string said = started.said;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    said = said.substr(said.rfind('\n') + 1);
    if (said.compare(0, 10, "quellora: ") == 0) said.erase(0, 10);
    std::string message = "Quellora can't start its idle watcher (" + started.program + " --idle): " +
                          (said.empty() ? "it ended at once" : said) + ".";
    const auto removed = linux_entry::SetAutostart(false, linux_entry::AutostartPath(), started.command);
    if (removed.exitCode != 0) message += " Nor can it remove its login entry: " + removed.message + ".";
    Forget();
    return message;
}

Detached StartDetached(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                       std::string& error, const char* stderrVariable) {
    Detached out;
    // Everything the children need, made before the fork: between fork and
    // exec only async-signal-safe calls are made.
    int channel[2] = {-1, -1}, later = -1;
    std::vector<std::string> envStrings;
    const std::string named = stderrVariable ? std::string(stderrVariable) + "=" : std::string();
    for (const std::string& e : environment)
        if (named.empty() || e.compare(0, named.size(), named) != 0) envStrings.push_back(e);  // ours alone
    if (stderrVariable) {
        if (pipe2(channel, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            return out;
        }
        fcntl(channel[0], F_SETFL, O_NONBLOCK);  // read as it comes, never waited on
        later = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (later < 0) later = open("/dev/null", O_WRONLY | O_CLOEXEC);
        envStrings.push_back(named + std::to_string(later));
    }
    auto closeAll = [&] {
        for (const int fd : {channel[0], channel[1], later})
            if (fd >= 0) close(fd);
    };
    std::vector<char*> args, env;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const bool searched = argv[0].find('/') == std::string::npos;
    // The grandchild's pid, then the exec's error, come back through a pipe
    // that the exec itself closes; it waits before the exec until `go`
    // closes, so that its pidfd is taken while it can't have ended.
    int report[2], go[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        closeAll();
        return out;
    }
    if (pipe2(go, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        close(report[0]);
        close(report[1]);
        closeAll();
        return out;
    }
    const pid_t child = fork();
    if (child < 0) {
        error = std::strerror(errno);
        for (const int fd : {report[0], report[1], go[0], go[1]}) close(fd);
        closeAll();
        return out;
    }
    if (child == 0) {
        // A session of its own, and a grandchild of ours that init adopts.
        close(report[0]);
        close(go[1]);
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            const pid_t self = getpid();
            (void)!write(report[1], &self, sizeof self);
            char c;
            while (read(go[0], &c, 1) < 0 && errno == EINTR) {
            }
            const int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
            }
            if (channel[1] >= 0) {
                dup2(channel[1], STDERR_FILENO);
                fcntl(later, F_SETFD, 0);  // kept through the exec
            }
            if (searched)
                execvpe(args[0], args.data(), env.data());
            else
                execve(args[0], args.data(), env.data());
            const int e = errno;
            (void)!write(report[1], &e, sizeof e);
            _exit(127);
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    close(report[1]);
    close(go[0]);
    if (channel[1] >= 0) close(channel[1]);
    if (later >= 0) close(later);
    channel[1] = later = -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t pid = 0;
    int e = 0;
    ssize_t n;
    while ((n = read(report[0], &pid, sizeof pid)) < 0 && errno == EINTR) {
    }
    const bool gotPid = n == static_cast<ssize_t>(sizeof pid) && pid > 0;
    const int pidfd = gotPid ? linux_entry::PidfdOpen(pid) : -1;
    const int pidfdError = errno;
    if (gotPid && pidfd < 0) kill(pid, SIGKILL);  // still waiting for `go`: it can't be another by that number
    close(go[1]);
    if (gotPid) {
        while ((n = read(report[0], &e, sizeof e)) < 0 && errno == EINTR) {
        }
    }
    close(report[0]);
    if (gotPid && n == static_cast<ssize_t>(sizeof e)) {
        error = std::strerror(e);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !gotPid) {
        error = "it could not be started";
    } else if (pidfd < 0) {
        error = std::strerror(pidfdError);
    } else {
        out = Detached{pid, pidfd, channel[0]};
        return out;
    }
    if (pidfd >= 0) close(pidfd);
    closeAll();
    return out;
}

}  // namespace quellora::settings_window
