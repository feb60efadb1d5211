#pragma once

// The stand-in u-blox receiver (tests/ublox_f9p/fake_receiver.py) as a child process on a
// pseudo-terminal, replaying a real UBX log.

#include "support/line_child_process.hpp"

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
        if (std::string failed = child_.start(std::move(command)); !failed.empty()) return failed;
        const std::string line = child_.read_line(std::chrono::seconds(10));
        if (line.rfind("ready ", 0) != 0) return "the fake receiver did not start: " + line;
        path_ = line.substr(6);
        return {};
    }

    void stop() { child_.stop(); }
    // The receiver falls silent, as with a loose cable, and, called again, speaks again.
    bool toggle_cable() const { return child_.signal(SIGUSR1); }

    const std::string& path() const { return path_; }

    std::vector<std::uint8_t> received() const {
        std::ifstream in(log_path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string python_;
    std::filesystem::path replay_log_;
    LineChildProcess child_;
    std::string path_;
    std::filesystem::path log_path_;
    inline static int runs_ = 0;
};

}  // namespace zavrin::test
