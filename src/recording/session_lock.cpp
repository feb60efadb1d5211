#include "recording/session_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

namespace zavrin::recording {

bool is_session_file_locked(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool locked = false;
    // A record lock (classic or open-file-description) shows in F_OFD_GETLK without being
    // disturbed, also when this very process holds it.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) locked = true;
    // The recorder's whole-file lock (flock) shows as a refused non-blocking lock; a lock taken
    // here is released at once.
    if (!locked) {
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
            locked = errno == EWOULDBLOCK;
        } else {
            ::flock(fd, LOCK_UN);
        }
    }
    ::close(fd);
    return locked;
}

}  // namespace zavrin::recording
