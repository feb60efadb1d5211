#pragma once

// The stand-in u-blox receiver (tests/ublox_f9p/fake_receiver.py) as a child process on a
// pseudo-terminal, replaying a real UBX log.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zavrin::test {

// fake_receiver.py as a child process; its pseudo-terminal path comes back on its first line.
class FakeReceiver {
public:
    FakeReceiver(std::string python, std::filesystem::path replay_log)
        : python_(std::move(python)), replay_log_(std::move(replay_log)) {}
    FakeReceiver(const FakeReceiver&) = delete;
    FakeReceiver& operator=(const FakeReceiver&) = delete;

    ~FakeReceiver() {
        stop();
        std::error_code ignored;
        std::filesystem::remove(log_path_, ignored);
    }

    std::string start(std::vector<std::string> extra = {}) {
        log_path_ =
            std::filesystem::temp_directory_path() /
            ("zavrin-fake-receiver-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_) + ".bin");
        std::vector<std::string> command{
            python_,    std::string(ZAVRIN_SOURCE_DIR) + "/tests/ublox_f9p/fake_receiver.py",
            "--replay", replay_log_.string(),
            "--log",    log_path_.string()};
        command.insert(command.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& part : command) argv.push_back(part.data());
        argv.push_back(nullptr);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return "pipe failed";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(ends[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(ends[1]);
        output_ = ends[0];
        const std::string line = read_line(std::chrono::seconds(10));
        if (line.rfind("ready ", 0) != 0) return "the fake receiver did not start: " + line;
        path_ = line.substr(6);
        return {};
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

    const std::string& path() const { return path_; }

    std::vector<std::uint8_t> received() const {
        std::ifstream in(log_path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string read_line(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{output_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            char c = 0;
            if (::read(output_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    std::string python_;
    std::filesystem::path replay_log_;
    pid_t pid_ = -1;
    int output_ = -1;
    std::string path_;
    std::filesystem::path log_path_;
    inline static int runs_ = 0;
};

}  // namespace zavrin::test
