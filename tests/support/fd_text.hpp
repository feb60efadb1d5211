#pragma once

// Reading what a component wrote to a file descriptor (a memfd standing in for the log).

#include <sys/types.h>
#include <unistd.h>

#include <string>

namespace zavrin::test_support {

// Reads at explicit offsets, so it can run while the writer is still appending to the file.
inline std::string read_fd_text(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

}  // namespace zavrin::test_support
