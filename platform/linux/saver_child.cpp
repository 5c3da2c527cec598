// The idle watcher's saver process.
#include "platform/linux/saver_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include "platform/posix/child_process.h"
#include "platform/posix/command_line.h"

namespace quellora::linux_entry {

// Does nothing while a saver runs (pid_ positive), so repeated starts never make a second one; on
// failure pid_ is left as it was and error names the program.
bool SaverChild::Start(std::string& error) {
    if (pid_ > 0) return true;
    posix::ChildRequest request;
    request.program = program_;
    request.argv = {"quellora", "/s"};
    request.defaultSignals = &watched_;
    const pid_t pid = posix::StartChild(request, error).pid;
    if (!pid) {
        error = "cannot start the saver " + posix::Quoted(program_) + ": " + error;
        return false;
    }
    pid_ = pid;
    return true;
}

// Only sends SIGTERM; pid_ stays set until Reap collects the exit.
void SaverChild::End() {
    if (pid_ > 0) kill(pid_, SIGTERM);
}

bool SaverChild::Reap() {
    int status = 0;
    // WNOHANG keeps this from blocking: false while the saver still runs or none was started.
    if (pid_ <= 0 || waitpid(pid_, &status, WNOHANG) != pid_) return false;
    pid_ = 0;
    return true;
}

void SaverChild::EndAndWait() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    kill(pid_, SIGCONT);  // a stopped one would never see the SIGTERM
    posix::WaitChild(pid_);
    pid_ = 0;
}

}  // namespace quellora::linux_entry
