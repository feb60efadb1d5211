#pragma once

// RTKLIB's str2str as an NTRIP caster on 127.0.0.1 (tests/support/local_caster.py), serving one
// mountpoint from a real RTCM 3 file.

#include "support/line_child_process.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace zavrin::test {

class LocalNtripCaster {
public:
    enum class Outcome { Serving, Missing, CannotServe };

    // `entry`: the source-table fields after the mountpoint, ";"-separated.
    LocalNtripCaster(std::string python, std::filesystem::path rtcm, std::string mountpoint,
                     std::string entry)
        : python_(std::move(python)),
          rtcm_(std::move(rtcm)),
          mountpoint_(std::move(mountpoint)),
          entry_(std::move(entry)) {}

    // Serving, or why not in `reason`: str2str missing, or present but unable to serve here.
    Outcome start() {
        const std::string failed =
            child_.start({python_, std::string(ZAVRIN_SOURCE_DIR) + "/tests/support/local_caster.py",
                          "--rtcm", rtcm_.string(), "--mountpoint", mountpoint_, "--entry", entry_});
        if (!failed.empty()) {
            reason_ = failed;
            return Outcome::CannotServe;
        }
        const std::string line = child_.read_line(std::chrono::seconds(30));
        if (line.rfind("ready ", 0) == 0) {
            port_ = static_cast<std::uint16_t>(std::stoi(line.substr(6)));
            return Outcome::Serving;
        }
        reason_ = line.empty() ? "the caster script said nothing" : line;
        return line.rfind("missing ", 0) == 0 ? Outcome::Missing : Outcome::CannotServe;
    }

    std::uint16_t port() const { return port_; }
    const std::string& reason() const { return reason_; }

private:
    std::string python_;
    std::filesystem::path rtcm_;
    std::string mountpoint_;
    std::string entry_;
    LineChildProcess child_;
    std::uint16_t port_ = 0;
    std::string reason_;
};

}  // namespace zavrin::test
