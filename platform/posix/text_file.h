// The one reader of a whole text file: the settings file, the settings
// window's document and the XScreenSaver list. Each says in its own words
// what went wrong; this tells what it was.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace quellora::posix {

struct TextFile {
    enum class Outcome {
        Read,        // `text` is the whole file
        Missing,     // there is no such file (ENOENT)
        CannotOpen,  // `error`: open's errno (ENOTDIR among them)
        CannotStat,  // `error`: fstat's errno
        Folder,      // a folder, not a file
        NotRegular,  // a FIFO, a device, a socket
        TooLarge,    // larger than the limit, or grew past it while it was read
        CannotRead,  // `error`: read's errno
    };
    Outcome outcome = Outcome::Missing;
    int error = 0;
    std::string text;
    // The file's status where it could be told (opened, or stat'ed when it
    // could not be), and its identity from it: device, inode, size and time
    // of change; `identity` empty when neither could be told.
    struct stat status {};
    std::string identity;
};

// The whole of the file at `path`, of at most `maxBytes`. Opened without
// waiting (a FIFO is never read) and close-on-exec.
TextFile ReadTextFile(const std::string& path, size_t maxBytes);

}  // namespace quellora::posix
