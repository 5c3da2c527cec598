// Replacing a small file of the user's whole or not at all: the new text goes
// into a temporary file beside it, which is flushed and renamed over it. No
// temporary file outlives the program: the signals that end it wait while one
// exists, in every thread (a toolkit's too), and the next run removes those
// that a killed one left.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace quellora::posix {

// While one lives, the signals that end a program from outside (SIGTERM,
// SIGINT, SIGHUP...) wait, whichever thread they come to: blocked in the
// thread that made it, and noted by a handler of the moment in the others
// where they would end the program; when it ends they are delivered, in the
// thread that made it. For one thread's writes at a time; they may nest.
class HoldEndingSignals {
public:
    HoldEndingSignals();
    ~HoldEndingSignals();
    HoldEndingSignals(const HoldEndingSignals&) = delete;
    HoldEndingSignals& operator=(const HoldEndingSignals&) = delete;

private:
    sigset_t old_;
};

// Writes `text` to `path` (a path whose symbolic links are already followed)
// with the permissions `mode`, through a temporary file named `tempPrefix`
// PID-N in the same folder. False with `error` set when it fails, and the
// file is then as it was.
bool WriteFileAtomically(const std::string& path, const std::string& text, mode_t mode, const std::string& tempPrefix,
                         std::string& error);

// Removes the temporary files named `tempPrefix` PID-N in `folder` that a run
// left which no longer exists (ours only, regular files only).
void RemoveStaleTemporaries(const std::string& folder, const std::string& tempPrefix);

}  // namespace quellora::posix
