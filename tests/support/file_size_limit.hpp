#pragma once

// A volume that fills at a given size, for the tests of writes that run out of room: while the
// holder lives, no file of this process grows past `bytes` (RLIMIT_FSIZE). A write past it fails
// with EFBIG instead of ending the process with SIGXFSZ, and creating a file still works, as on a
// full volume with inodes left. The previous limit and signal disposition come back afterwards.

#include <signal.h>
#include <sys/resource.h>

#include <cstdint>

namespace zavrin::test_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes) {
        previous_signal_ = ::signal(SIGXFSZ, SIG_IGN);
        set_ = ::getrlimit(RLIMIT_FSIZE, &previous_) == 0;
        if (set_) {
            rlimit limited = previous_;
            limited.rlim_cur = rlim_t(bytes);
            set_ = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
        }
    }
    ~FileSizeLimit() {
        if (set_) ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previous_signal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    // False where the limit could not be set; tests assert on it first.
    bool in_force() const { return set_; }

private:
    rlimit previous_{};
    bool set_ = false;
    sighandler_t previous_signal_ = SIG_DFL;
};

}  // namespace zavrin::test_support
