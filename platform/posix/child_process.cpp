// Starting another program.
#include "platform/posix/child_process.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quellora::posix {

namespace {

// The descriptors StartChild makes, closed on every way out.
struct Fds {
    int report[2] = {-1, -1};  // the exec's errno (and a detached one's pid) to the parent
    int go[2] = {-1, -1};      // a detached one waits for its pidfd to be taken
    int channel[2] = {-1, -1}; // its stderr, with Stderr::Pipe
    int later = -1;            // our stderr, for it to take back
    int devnull = -1;
    ~Fds() {
        for (int* fd : {&report[0], &report[1], &go[0], &go[1], &channel[0], &channel[1], &later, &devnull})
            Close(*fd);
    }
    static void Close(int& fd) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

template <typename T>
bool ReadWhole(int fd, T& value) {
    ssize_t n;
    while ((n = read(fd, &value, sizeof value)) < 0 && errno == EINTR) {
    }
    return n == static_cast<ssize_t>(sizeof value);
}

}  // namespace

Child StartChild(const ChildRequest& request, std::string& error) {
    // Everything the child needs, made before the fork.
    Fds fds;
    std::vector<std::string> envStrings;
    const bool ownEnvironment = request.environment || request.stderrVariable;
    const std::string named = request.stderrVariable ? std::string(request.stderrVariable) + "=" : std::string();
    if (ownEnvironment) {
        if (request.environment) {
            envStrings = *request.environment;
        } else {
            for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
        }
    }
    auto failed = [&error](const std::string& why) {
        error = why;
        return Child{};
    };
    if (request.stderrTo == ChildRequest::Stderr::Pipe) {
        if (pipe2(fds.channel, O_CLOEXEC) != 0) return failed(std::strerror(errno));
        fcntl(fds.channel[0], F_SETFL, O_NONBLOCK);  // read as it comes, never waited on
        if (request.stderrVariable) {
            // Its own: one the environment held goes.
            std::erase_if(envStrings, [&](const std::string& e) { return e.compare(0, named.size(), named) == 0; });
            fds.later = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
            if (fds.later < 0) fds.later = open("/dev/null", O_WRONLY | O_CLOEXEC);
            envStrings.push_back(named + std::to_string(fds.later));
        }
    }
    if (request.quiet || request.stderrTo == ChildRequest::Stderr::Null) fds.devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    std::vector<char*> args, env;
    for (const std::string& a : request.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    char* const* const envp = ownEnvironment ? env.data() : environ;
    const bool searched = request.program.find('/') == std::string::npos;
    sigset_t defaults;
    if (request.defaultSignals)
        defaults = *request.defaultSignals;
    else
        sigfillset(&defaults);
    if (pipe2(fds.report, O_CLOEXEC) != 0) return failed(std::strerror(errno));
    if (request.detached && pipe2(fds.go, O_CLOEXEC) != 0) return failed(std::strerror(errno));

    // In the child, up to the exec: async-signal-safe calls only. The
    // handlers go back to their defaults before any signal is let through.
    const auto exec = [&]() {
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int s = 1; s < NSIG; ++s)
            if (sigismember(&defaults, s) == 1) sigaction(s, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (request.quiet && fds.devnull >= 0) {
            dup2(fds.devnull, STDIN_FILENO);
            dup2(fds.devnull, STDOUT_FILENO);
        }
        if (request.stderrTo == ChildRequest::Stderr::Null && fds.devnull >= 0) dup2(fds.devnull, STDERR_FILENO);
        if (fds.channel[1] >= 0) dup2(fds.channel[1], STDERR_FILENO);
        if (fds.later >= 0) fcntl(fds.later, F_SETFD, 0);  // kept through the exec
        if (searched)
            execvpe(request.program.c_str(), args.data(), envp);
        else
            execve(request.program.c_str(), args.data(), envp);
        const int e = errno;
        (void)!write(fds.report[1], &e, sizeof e);
        _exit(127);
    };

    // No signal reaches the child before its handlers are the defaults.
    sigset_t all, was;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &was);
    const pid_t child = fork();
    if (child == 0) {
        if (!request.detached) exec();
        // A session of its own, and a grandchild of ours that init adopts:
        // its pid goes first, and it waits before the exec until `go`
        // closes, so that its pidfd is taken while it can't have ended.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            const pid_t self = getpid();
            (void)!write(fds.report[1], &self, sizeof self);
            Fds::Close(fds.go[1]);
            char c;
            while (read(fds.go[0], &c, 1) < 0 && errno == EINTR) {
            }
            exec();
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
    if (child < 0) return failed(std::strerror(forkError));
    Fds::Close(fds.report[1]);
    Fds::Close(fds.go[0]);
    Fds::Close(fds.channel[1]);
    Fds::Close(fds.later);

    Child out;
    int status = 0;
    if (request.detached) {
        status = WaitChild(child);  // the one between, gone at once
        pid_t pid = 0;
        const bool gotPid = ReadWhole(fds.report[0], pid) && pid > 0;
        out.pidfd = gotPid ? PidfdOpen(pid) : -1;
        const int pidfdError = errno;
        if (gotPid && out.pidfd < 0) kill(pid, SIGKILL);  // still waiting for `go`: it can't be another by that number
        Fds::Close(fds.go[1]);
        if (int e = 0; gotPid && ReadWhole(fds.report[0], e)) {
            error = std::strerror(e);
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !gotPid) {
            error = "it could not be started";
        } else if (out.pidfd < 0) {
            error = std::strerror(pidfdError);
        } else {
            out.pid = pid;
        }
        if (!out.pid && out.pidfd >= 0) Fds::Close(out.pidfd);
    } else if (int e = 0; ReadWhole(fds.report[0], e)) {
        WaitChild(child);  // it ended at once: no zombie
        error = std::strerror(e);
    } else {
        out.pid = child;
    }
    if (!out.pid) return Child{};
    std::swap(out.stderrFd, fds.channel[0]);
    return out;
}

int WaitChild(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// Through syscall(): glibc 2.36's <sys/pidfd.h> can't be included from C++.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0u)); }

}  // namespace quellora::posix
