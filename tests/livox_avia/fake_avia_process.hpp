#pragma once

// Runs tests/livox_avia/fake_avia.py, the stand-in Avia on 127.0.0.2, as a child process and
// reads back the log of every control frame it received.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace zavrin::livox_avia::testing_support {

class FakeAviaProcess {
public:
    FakeAviaProcess() = default;
    FakeAviaProcess(const FakeAviaProcess&) = delete;
    FakeAviaProcess& operator=(const FakeAviaProcess&) = delete;
    ~FakeAviaProcess() {
        stop();
        std::error_code ignored;
        std::filesystem::remove(log_path_, ignored);
    }

    // Starts the fake and waits for its "ready" line. Empty text on success, otherwise why not.
    std::string start(const std::vector<std::string>& arguments) {
        log_path_ =
            std::filesystem::temp_directory_path() /
            ("zavrin-fake-avia-" + std::to_string(::getpid()) + "-" + std::to_string(++runs_) + ".jsonl");
        std::vector<std::string> command{ZAVRIN_PYTHON3,
                                         std::string(ZAVRIN_SOURCE_DIR) + "/tests/livox_avia/fake_avia.py",
                                         "--log", log_path_.string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& part : command) {
            argv.push_back(part.data());
        }
        argv.push_back(nullptr);

        int pipe_ends[2];
        if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
            return "pipe failed";
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // The fake must not outlive a test that crashed or was killed.
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(pipe_ends[1], STDOUT_FILENO);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipe_ends[1]);
        output_ = pipe_ends[0];
        if (pid_ < 0) {
            return "fork failed";
        }
        const std::string line = read_line(std::chrono::seconds(15));
        if (line == "ready") {
            return {};
        }
        stop();
        if (line == "missing crcmod") {
            return "Python module crcmod is missing (Debian package python3-crcmod)";
        }
        return "the fake Avia did not start (" + (line.empty() ? std::string("no output") : line) + ")";
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (output_ >= 0) {
            ::close(output_);
            output_ = -1;
        }
    }

    // Every record the fake logged so far (complete lines only).
    std::vector<nlohmann::json> records() const {
        std::vector<nlohmann::json> result;
        std::ifstream in(log_path_);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) {
                result.push_back(nlohmann::json::parse(line, nullptr, false));
            }
        }
        return result;
    }

    // Control frames the driver sent, in arrival order.
    std::vector<nlohmann::json> commands() const {
        std::vector<nlohmann::json> result;
        for (auto& record : records()) {
            if (record.contains("set")) {
                result.push_back(record);
            }
        }
        return result;
    }

    std::vector<nlohmann::json> commands(int command_set, int command_id) const {
        std::vector<nlohmann::json> result;
        for (auto& record : commands()) {
            if (record["set"] == command_set && record["id"] == command_id) {
                result.push_back(record);
            }
        }
        return result;
    }

private:
    std::string read_line(std::chrono::milliseconds timeout) {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{output_, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) {
                continue;
            }
            char c = 0;
            if (::read(output_, &c, 1) != 1) {
                break;
            }
            if (c == '\n') {
                return line;
            }
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int output_ = -1;
    std::filesystem::path log_path_;
    inline static int runs_ = 0;
};

}  // namespace zavrin::livox_avia::testing_support
