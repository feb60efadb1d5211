#pragma once

// Holds this whole test process, every thread of it, as a computer that does not run the program
// does (SIGSTOP, then SIGCONT): a helper shell stops it and continues it, for a time or once a
// stand-in has written a line to its log. A hold that ends on the line ends there, not on a guess
// of how long it takes a loaded machine to get there.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace zavrin::test_support {

// Runs `script` in a helper shell given this process's id as $1 and `arguments` after it, and
// returns once the helper has ended; false when it could not be run or failed.
inline bool run_holding_script(const std::string& script, std::vector<std::string> arguments) {
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string text = script;
    std::string name = "hold";
    std::string pid = std::to_string(::getpid());
    std::vector<char*> argv{shell.data(), flag.data(), text.data(), name.data(), pid.data()};
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t helper = 0;
    if (::posix_spawn(&helper, shell.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(helper, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Stops this process, waits until `log` holds `line_part`, then `after_seconds` more, and
// continues it; gives the line up after `give_up_seconds`. Returns once the process runs again;
// false when the helper could not be run.
inline bool hold_this_process_until_logged(const std::filesystem::path& log, const std::string& line_part,
                                           double after_seconds, int give_up_seconds = 20) {
    return run_holding_script(
        "kill -STOP \"$1\"; i=0; "
        "while ! grep -q -- \"$3\" \"$2\" && [ $i -lt $(($4 * 20)) ]; do sleep 0.05; i=$((i + 1)); done; "
        "sleep \"$5\"; kill -CONT \"$1\"",
        {log.string(), line_part, std::to_string(give_up_seconds), std::to_string(after_seconds)});
}

// Stops this process for `seconds` and continues it. Returns once the process runs again.
inline bool hold_this_process_for(double seconds) {
    return run_holding_script("kill -STOP \"$1\"; sleep \"$2\"; kill -CONT \"$1\"",
                              {std::to_string(seconds)});
}

}  // namespace zavrin::test_support
