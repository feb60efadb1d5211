#pragma once

// A stand-in device run as a child process whose standard output the test reads line by line
// (the fakes announce themselves with a first line). The child dies with the test process, so a
// crashed or killed test never leaves a fake behind.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace zavrin::test {

class LineChildProcess {
public:
    LineChildProcess() = default;
    LineChildProcess(const LineChildProcess&) = delete;
    LineChildProcess& operator=(const LineChildProcess&) = delete;
    ~LineChildProcess() { stop(); }

    // Starts command[0] with the rest as its arguments. Empty text on success, otherwise why not.
    std::string start(std::vector<std::string> command) {
        std::vector<char*> argv;
        for (std::string& part : command) argv.push_back(part.data());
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
        return pid_ < 0 ? "fork failed" : "";
    }

    // The next line of the child's output without its newline; what came so far at the time-out.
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

    // Waits for the child to end by itself: its exit status, or -1 when it did not exit (a signal
    // ended it) or no child runs.
    int wait_for_exit() {
        int status = 0;
        const bool waited = pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Sends the running child a signal; false when none runs.
    bool signal(int number) const { return pid_ > 0 && ::kill(pid_, number) == 0; }

    // Ends the child with `signal` (SIGKILL stands for a crash) and waits for it.
    void stop(int signal = SIGTERM) {
        if (pid_ > 0) {
            ::kill(pid_, signal);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
};

}  // namespace zavrin::test
