#pragma once

// A volume of its own, as small as a test needs, that fills as a real disk does: a tmpfs mounted
// on a folder of the test's while the holder lives. Mounting needs root; where it is refused the
// holder says why and the test skips. `fill_leaving` then takes all but a few bytes of it, as
// another program filling the disk would.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace zavrin::test_support {

class SmallVolume {
public:
    SmallVolume(std::filesystem::path at, std::uint64_t bytes) : path_(std::move(at)) {
        std::error_code error;
        std::filesystem::create_directories(path_, error);
        if (error) {
            refused_ = "could not make " + path_.string() + ": " + error.message();
            return;
        }
        const std::string options = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            refused_ = "mounting a " + std::to_string(bytes) + "-byte tmpfs on " + path_.string() +
                       " was refused (" + std::strerror(errno) + "); it needs root";
            return;
        }
        mounted_ = true;
    }
    ~SmallVolume() {
        if (filler_ >= 0) ::close(filler_);
        // Detached, so a file a failed test left open does not keep the volume mounted.
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    // Empty when the volume is mounted; otherwise why it is not.
    const std::string& refused() const { return refused_; }
    const std::filesystem::path& path() const { return path_; }

    // Writes a file of its own until the volume takes no more, then gives `left_bytes` of it back:
    // whatever else writes meanwhile, that much is free afterwards. False when it could not.
    bool fill_leaving(std::uint64_t left_bytes) {
        filler_ = ::open((path_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (filler_ < 0) return false;
        const std::vector<char> block(64 * 1024, '\x5a');
        std::uint64_t written = 0;
        for (;;) {
            const ssize_t n = ::write(filler_, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::uint64_t>(n);
        }
        if (errno != ENOSPC || written < left_bytes) return false;
        return ::ftruncate(filler_, static_cast<off_t>(written - left_bytes)) == 0;
    }

private:
    std::filesystem::path path_;
    std::string refused_;
    bool mounted_ = false;
    int filler_ = -1;
};

}  // namespace zavrin::test_support
