// The idle watcher's lock, one for each session.
#include "platform/linux/watcher_lock.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/child_process.h"
#include "platform/text.h"

namespace quellora::linux_entry {

namespace {

// What names the session: a byte that a file name can't hold, or that
// would make two names the same, as %XX.
std::string SessionKey(const LaunchEnvironment& env) {
    auto set = [](const std::optional<std::string>& v) { return v.value_or(""); };
    std::string key = set(env.waylandDisplay);
    if (key.empty()) {
        key = set(env.display);
        // ":0.0" and ":0" are the same server.
        const size_t colon = key.rfind(':'), dot = key.rfind('.');
        if (colon != std::string::npos && dot != std::string::npos && dot > colon + 1 &&
            key.find_first_not_of("0123456789", dot + 1) == std::string::npos)
            key.erase(dot);
    }
    if (key.empty() && !set(env.sessionId).empty()) key = "session-" + set(env.sessionId);
    static const char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : key) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (std::isalnum(b) || c == '-' || c == '_' || c == '.' || c == ':') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += kHex[b >> 4];
            escaped += kHex[b & 15];
        }
    }
    return escaped;
}

}  // namespace

std::string WatcherLockPath(const LaunchEnvironment& env) {
    const std::string runtime = env.runtimeDir.value_or("");
    if (runtime.empty() || runtime[0] != '/') return {};
    const std::string key = SessionKey(env);
    return runtime + "/quellora-idle" + (key.empty() ? "" : "@" + key) + ".lock";
}

std::string WatcherLockPath() { return WatcherLockPath(LaunchEnvironment::Read()); }

namespace {

// A small file of /proc whole, or nullopt.
std::optional<std::string> ReadProc(pid_t pid, const char* name) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    if (n < 0) return std::nullopt;
    return text;
}

}  // namespace

std::optional<uint64_t> ProcessStartTime(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const auto stat = ReadProc(pid, "stat");
    if (!stat) return std::nullopt;
    // After the program's name in parentheses (which may hold anything):
    // state, then 18 more fields, then the start time.
    const size_t paren = stat->rfind(')');
    if (paren == std::string::npos) return std::nullopt;
    size_t pos = paren + 1;
    for (int field = 3; field < 22; ++field) {
        pos = stat->find(' ', pos + 1);
        if (pos == std::string::npos) return std::nullopt;
    }
    const size_t end = stat->find(' ', pos + 1);
    return ParseCount(stat->substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1));
}

std::string OwnWatcherRecord() {
    const pid_t self = getpid();
    return std::to_string(self) + " " + std::to_string(ProcessStartTime(self).value_or(0)) + "\n";
}

std::optional<WatcherRecord> ParseWatcherRecord(const std::string& text) {
    const size_t space = text.find(' ');
    if (space == std::string::npos || text.empty() || text.back() != '\n') return std::nullopt;
    const auto pid = ParseCount(text.substr(0, space));
    const auto start = ParseCount(text.substr(space + 1, text.size() - space - 2));
    if (!pid || !start || *pid == 0 || *pid > INT_MAX) return std::nullopt;
    return WatcherRecord{static_cast<pid_t>(*pid), *start};
}

std::optional<WatcherRecord> RunningWatcher() {
    const std::string path = WatcherLockPath();
    if (path.empty()) return std::nullopt;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::optional<WatcherRecord> record;
    // Held by another process: a watcher runs, and the file says which.
    if (flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        char buf[64] = {};
        const ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
        record = ParseWatcherRecord(n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string())
                     .value_or(WatcherRecord{});
    }
    close(fd);
    return record;
}

int OpenWatcher(const WatcherRecord& record, std::string& why) {
    why.clear();
    if (record.pid <= 0) {
        why = "its lock names no process";
        return -1;
    }
    const std::string process = "process " + std::to_string(record.pid);
    const int pidfd = posix::PidfdOpen(record.pid);
    if (pidfd < 0) {
        if (errno != ESRCH) why = "can't reach " + process + ": " + std::strerror(errno);
        return -1;
    }
    // The descriptor names the process that had the number when it was
    // taken; the one that has it now is that one when it started when the
    // record says.
    const auto start = ProcessStartTime(record.pid);
    const auto cmdline = ReadProc(record.pid, "cmdline");
    char target[PATH_MAX] = {};
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(record.pid));
    const ssize_t n = readlink(link, target, sizeof target - 1);
    std::string program = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    if (const std::string deleted = " (deleted)"; program.size() > deleted.size() &&
                                                  program.compare(program.size() - deleted.size(), deleted.size(),
                                                                  deleted) == 0)
        program.erase(program.size() - deleted.size());  // replaced by an update since it started
    program = program.substr(program.rfind('/') + 1);
    if (!start) {
        close(pidfd);
        return -1;  // gone meanwhile
    }
    if (*start != record.startTime)
        why = "its lock names " + process + ", which is another program now";
    else if (program != "quellora" || !cmdline || cmdline->find(std::string("\0--idle\0", 8)) == std::string::npos)
        why = "its lock names " + process + ", which is no idle watcher";
    if (!why.empty()) {
        close(pidfd);
        return -1;
    }
    return pidfd;
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> can't be included from C++.
bool SignalPidfd(int pidfd, int signal) { return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0u) == 0; }

}  // namespace quellora::linux_entry
