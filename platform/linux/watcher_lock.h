// The idle watcher's lock: one watcher runs in a session, and the lock's file
// holds its pid and the time it started, written under the lock, so that a
// second watcher can name the first and the settings window can end the one
// that runs, and never a process that took the number of one gone.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/linux/launch.h"

namespace quellora::linux_entry {

// The lock file of this session's watcher, in XDG_RUNTIME_DIR, named after
// the display the session shows on: the Wayland display (WAYLAND_DISPLAY),
// else the X display (DISPLAY, its screen number left out), else the login
// session (XDG_SESSION_ID): quellora-idle@wayland-0.lock. A second session
// of the same user, on another seat or nested in this one, has a lock of
// its own. Empty when XDG_RUNTIME_DIR is not an absolute path. Without
// `env`, this process's environment.
std::string WatcherLockPath(const LaunchEnvironment& env);
std::string WatcherLockPath();

// The settings window hears a watcher it starts for its first this many ms,
// on the watcher's stderr; this variable names the descriptor that is the
// watcher's stderr after them (idle_watcher.cpp).
inline constexpr int kWatcherChannelMs = 2000;
inline constexpr const char* kWatcherStderrVariable = "QUELLORA_IDLE_STDERR";

// A process as the lock's file names it: its pid, and when it started (the
// start time of /proc/PID/stat, in clock ticks after boot), which no other
// process of that number has.
struct WatcherRecord {
    pid_t pid = 0;
    uint64_t startTime = 0;
    bool operator==(const WatcherRecord&) const = default;
};

// The start time of the process `pid`, or nullopt when there is none.
std::optional<uint64_t> ProcessStartTime(pid_t pid);

// "PID START\n" for this process, as the watcher writes it under its lock.
std::string OwnWatcherRecord();

// The record of the lock's text; nullopt when it is not "PID START" (an
// older watcher's pid alone, or a file being written).
std::optional<WatcherRecord> ParseWatcherRecord(const std::string& text);

// What the lock says now: nullopt when no process holds it; else what its
// file names (pid 0 when it names no process, yet or any more).
std::optional<WatcherRecord> RunningWatcher();

// A pidfd of the watcher of `record`, once it is sure that the process is
// that one: the pidfd taken first, then the process's start time the same
// as the record's and its program `quellora` run with --idle, so that the
// descriptor names that watcher until it is closed. -1 with `why` set (a
// clause for the user) when it is not; -1 with `why` empty when it is gone.
int OpenWatcher(const WatcherRecord& record, std::string& why);

// Sends `signal` through a pidfd; false when the process is gone.
bool SignalPidfd(int pidfd, int signal);

}  // namespace quellora::linux_entry
