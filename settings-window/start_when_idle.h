// What the settings window runs of the `quellora` program: "Start when idle"
// (the idle watcher's autostart entry, through the code of
// `quellora --autostart`, and this session's watcher now) and the saver for
// "Test". Needs no toolkit.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quellora::settings_window {

// The `quellora` beside this program (the link /usr/bin/quellora of an
// install, or the build folder's), else "quellora" on the PATH.
std::string QuelloraProgram();

// The environment for the programs the window starts: its own, less the
// frame log its measuring script asked of the preview.
std::vector<std::string> ChildEnvironment();

// Whether the autostart entry is there (the watcher starts at login).
bool StartsWhenIdle();

// Writes (on) or removes (off) the autostart entry, then starts this
// session's watcher (`quellora --idle`, detached) unless one runs, or ends
// the one that runs (SIGTERM, through a pidfd, and only once it is sure the
// process is that watcher). Empty when it worked, else what went wrong in a
// sentence for the window.
std::string SetStartWhenIdle(bool on);

// The watcher that SetStartWhenIdle(true) started, while the window hears
// it (its first 2 s): a descriptor that is readable once it has ended, and
// the ms left; nullopt when none is heard.
struct HeardWatcher {
    int endedFd = -1;
    int msLeft = 0;
};
std::optional<HeardWatcher> WatcherHeard();

// Once it has ended or the time is up: "" when it runs (what it said goes on
// to the window's stderr), else, when it ended within its first 2 s, the
// sentence for the window with its own last line, its autostart entry
// removed again; nullopt while it runs and is still heard.
std::optional<std::string> HearWatcher();

}  // namespace quellora::settings_window
