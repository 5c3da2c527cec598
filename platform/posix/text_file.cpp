// Reading a whole text file.
#include "platform/posix/text_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace quellora::posix {

namespace {

// Joins device, inode, size and modification seconds and nanoseconds, e.g. "5:12:340:17.25", so
// the same path replaced, rewritten or resized gives another string.
std::string Identity(const struct stat& st) {
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

TextFile ReadTextFile(const std::string& path, size_t maxBytes) {
    using Outcome = TextFile::Outcome;
    TextFile out;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        out.error = errno;
        out.outcome = out.error == ENOENT ? Outcome::Missing : Outcome::CannotOpen;
        // Only for a refusal other than absence, such as a file without read permission: stat on
        // the path may still tell its status and identity.
        if (out.outcome == Outcome::CannotOpen && stat(path.c_str(), &out.status) == 0)
            out.identity = Identity(out.status);
        return out;
    }
    if (fstat(fd, &out.status) != 0) {
        out.error = errno;
        out.outcome = Outcome::CannotStat;
    } else {
        out.identity = Identity(out.status);
        // Checked in this order, so a folder or FIFO reports its kind before its size; only Read
        // lets the loop below run.
        out.outcome = S_ISDIR(out.status.st_mode)                       ? Outcome::Folder
                      : !S_ISREG(out.status.st_mode)                    ? Outcome::NotRegular
                      : static_cast<size_t>(out.status.st_size) > maxBytes ? Outcome::TooLarge
                                                                        : Outcome::Read;
    }
    char buf[4096];
    while (out.outcome == Outcome::Read) {
        const ssize_t n = read(fd, buf, sizeof buf);
        // A signal interrupting read retries it; 0 is end of file, and an error records errno and
        // stops.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            out.error = errno;
            out.outcome = Outcome::CannotRead;
        }
        if (n <= 0) break;
        out.text.append(buf, static_cast<size_t>(n));
        // The size is checked again here because fstat's size may be smaller than what is read;
        // leaving Read ends the loop.
        if (out.text.size() > maxBytes) out.outcome = Outcome::TooLarge;  // grew while it was read
    }
    close(fd);
    // Whatever was read before a failure or overflow is dropped, so `text` holds bytes only for
    // Read.
    if (out.outcome != Outcome::Read) out.text.clear();
    return out;
}

}  // namespace quellora::posix
