#pragma once

// Runs tests/livox_avia/fake_avia.py, the stand-in Avia on 127.0.0.2, as a child process and
// reads back the log of every control frame it received.

#include "support/line_child_process.hpp"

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
        if (std::string failed = child_.start(std::move(command)); !failed.empty()) {
            return failed;
        }
        const std::string line = child_.read_line(std::chrono::seconds(15));
        if (line == "ready") {
            return {};
        }
        stop();
        if (line == "missing crcmod") {
            return "Python module crcmod is missing (Debian package python3-crcmod)";
        }
        return "the fake Avia did not start (" + (line.empty() ? std::string("no output") : line) + ")";
    }

    void stop() { child_.stop(); }

    // The stand-in's field events: the cable out and back in (SIGUSR1 each time), the IMU stream
    // stopped and started (SIGUSR2 each time).
    bool toggle_cable() const { return child_.signal(SIGUSR1); }
    bool toggle_imu() const { return child_.signal(SIGUSR2); }

    // The file the stand-in logs to, one JSON record a line.
    const std::filesystem::path& log_path() const { return log_path_; }

    // Whether the stand-in logged the event (see fake_avia.py), e.g. "plugged_in".
    bool logged_event(const std::string& name) const {
        for (const auto& record : records()) {
            if (record.is_object() && record.value("event", "") == name) return true;
        }
        return false;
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
    zavrin::test::LineChildProcess child_;
    std::filesystem::path log_path_;
    inline static int runs_ = 0;
};

}  // namespace zavrin::livox_avia::testing_support
