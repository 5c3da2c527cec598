// "Start when idle" and the programs the settings window starts.
#include "settings-window/start_when_idle.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "platform/linux/autostart.h"
#include "platform/linux/watcher_lock.h"
#include "platform/posix/child_process.h"
#include "platform/posix/clock.h"
#include "platform/posix/user_paths.h"
#include "platform/posix/xscreensaver_list.h"

extern char** environ;

namespace quellora::settings_window {

namespace {

// The watcher this window started, until it ends: switched off before it
// has taken its lock, it is ended all the same. Heard for its first 2 s.
struct Started {
    posix::Child process;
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
    if (started.process.stderrFd >= 0) close(started.process.stderrFd);
    started.process.stderrFd = -1;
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
    while ((n = read(started.process.stderrFd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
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
    std::string error;
    if (const std::string self = posix::ThisProgram(error); !self.empty()) {
        const std::string path = self.substr(0, self.rfind('/') + 1) + "quellora";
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
    started.hearUntil = posix::MonotonicMs() + linux_entry::kWatcherChannelMs;
    posix::ChildRequest request;
    request.program = program;
    request.argv = {program, "--idle"};
    request.environment = ChildEnvironment();
    request.quiet = true;
    request.stderrTo = posix::ChildRequest::Stderr::Pipe;
    request.stderrVariable = linux_entry::kWatcherStderrVariable;
    request.detached = true;
    started.process = posix::StartChild(request, error);
    if (!started.process.pid) {
        Forget();
        return "Quellora can't start its idle watcher (" + program + " --idle): " + error + ".";
    }
    started.program = program;
    started.command = command;
    return {};
}

std::optional<HeardWatcher> WatcherHeard() {
    if (started.process.stderrFd < 0) return std::nullopt;
    return HeardWatcher{started.process.pidfd,
                        static_cast<int>(std::max<int64_t>(0, started.hearUntil - posix::MonotonicMs()))};
}

std::optional<std::string> HearWatcher() {
    if (started.process.stderrFd < 0) return std::string();
    ReadChannel();
    if (!Ended(started.process.pidfd)) {
        if (posix::MonotonicMs() < started.hearUntil) return std::nullopt;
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

}  // namespace quellora::settings_window
