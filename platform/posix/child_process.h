// The one way the Linux program and the settings window start another
// program: the saver the idle watcher runs, the watcher the settings window
// starts, its Test saver and xscreensaver-command. fork and exec, with only
// async-signal-safe calls between them; every descriptor made here is
// close-on-exec; in the child the signals are back to their defaults and
// none is blocked; a failed exec is told to the caller, through a pipe that
// the exec itself closes.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace quellora::posix {

struct ChildRequest {
    // The file to run, searched on the PATH when it holds no '/'.
    std::string program;
    // Its arguments, argv[0] first.
    std::vector<std::string> argv;
    // Its environment; nullopt: this process's.
    std::optional<std::vector<std::string>> environment;
    // The signals put back to their defaults in it; nullptr: every one.
    const sigset_t* defaultSignals = nullptr;
    // Its stdin and stdout on /dev/null.
    bool quiet = false;
    // Where its stderr goes: ours, /dev/null, or a pipe whose read end
    // (non-blocking) comes back in Child::stderrFd.
    enum class Stderr { Ours, Null, Pipe };
    Stderr stderrTo = Stderr::Ours;
    // With Stderr::Pipe: the variable naming in its environment a copy of
    // our stderr, for it to take back; one the environment held goes.
    const char* stderrVariable = nullptr;
    // In a session of its own and not our child (init adopts it), with a
    // pidfd taken while it can't have ended. Otherwise it is ours to reap.
    bool detached = false;
};

struct Child {
    pid_t pid = 0;       // 0 when it could not be started
    int pidfd = -1;      // a detached one's
    int stderrFd = -1;   // with Stderr::Pipe
};

// Starts it; pid 0 with `error` (the exec's errno as strerror says it, or
// why it could not be forked) when it can't be, nothing left behind.
Child StartChild(const ChildRequest& request, std::string& error);

// Waits for a child of ours to end; its wait status, or -1 when there is none.
int WaitChild(pid_t pid);

// A pidfd of the process `pid` (O_CLOEXEC), or -1 with errno set.
int PidfdOpen(pid_t pid);

}  // namespace quellora::posix
