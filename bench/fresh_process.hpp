#pragma once

// A measurement made in a child process of its own, whose counters come back through a pipe: the
// memory a piece of work frees stays with the process that freed it, so a measurement after
// another in one process would see a peak of what the first left behind.

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <sstream>
#include <string>

namespace zavrin::bench {

// What a measurement found: its counters, or why it could not be made.
struct Measured {
    std::map<std::string, double> counters;
    std::string error;
};

// Runs the measurement in a child process and hands its counters back. The child ends without
// its statics' destructors: Qt's and the GL driver's teardown are not measured.
inline Measured in_fresh_process(const std::function<Measured()>& measure) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {{}, "no pipe to the measuring process"};
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return {{}, "the measuring process could not be started"};
    if (child == 0) {
        ::close(pipe_ends[0]);
        Measured measured;
        try {
            measured = measure();
        } catch (const std::exception& error) {
            measured.error = error.what();
        }
        std::string text = measured.error.empty() ? "" : "error " + measured.error + "\n";
        for (const auto& [name, value] : measured.counters) text += name + " " + std::to_string(value) + "\n";
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t n = ::write(pipe_ends[1], text.data() + done, text.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        std::fflush(nullptr);
        ::_exit(0);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    Measured measured;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("error ", 0) == 0) {
            measured.error = line.substr(6);
            continue;
        }
        const std::size_t space = line.rfind(' ');
        if (space != std::string::npos)
            measured.counters[line.substr(0, space)] = std::stod(line.substr(space + 1));
    }
    if (measured.error.empty() && measured.counters.empty())
        measured.error = "the measuring process ended with status " + std::to_string(status);
    return measured;
}

// The counters of a measurement made in a process of its own; its iteration time is `time_s`.
inline void report(benchmark::State& state, const std::function<Measured()>& measure) {
    for (auto _ : state) {
        const Measured measured = in_fresh_process(measure);
        if (!measured.error.empty()) {
            state.SkipWithError(measured.error.c_str());
            break;
        }
        for (const auto& [name, value] : measured.counters) {
            if (name == "time_s") {
                state.SetIterationTime(value);
            } else {
                state.counters[name] = value;
            }
        }
    }
}

}  // namespace zavrin::bench
