#pragma once

// Holds this whole test process, every thread of it, as a computer that does not run the program
// does (SIGSTOP, then SIGCONT), until a stand-in has written a line to its log: a helper shell
// stops it, waits for the line and continues it. The hold ends on the line, not on a guess of how
// long it takes a loaded machine to get there.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

extern char** environ;

namespace zavrin::test_support {

// Stops this process, waits until `log` holds `line_part`, then `after_seconds` more, and
// continues it; gives the line up after `give_up_seconds`. Returns once the process runs again;
// false when the helper could not be run.
inline bool hold_this_process_until_logged(const std::filesystem::path& log, const std::string& line_part,
                                           double after_seconds, int give_up_seconds = 20) {
    const std::string script =
        "kill -STOP \"$1\"; i=0; "
        "while ! grep -q -- \"$3\" \"$2\" && [ $i -lt $(($4 * 20)) ]; do sleep 0.05; i=$((i + 1)); done; "
        "sleep \"$5\"; kill -CONT \"$1\"";
    const std::string pid = std::to_string(::getpid());
    const std::string log_text = log.string();
    const std::string give_up = std::to_string(give_up_seconds);
    const std::string after = std::to_string(after_seconds);
    std::string shell = "/bin/sh";
    std::string flag = "-c";
    std::string name = "hold";
    char* arguments[] = {shell.data(),
                         flag.data(),
                         const_cast<char*>(script.c_str()),
                         name.data(),
                         const_cast<char*>(pid.c_str()),
                         const_cast<char*>(log_text.c_str()),
                         const_cast<char*>(line_part.c_str()),
                         const_cast<char*>(give_up.c_str()),
                         const_cast<char*>(after.c_str()),
                         nullptr};
    pid_t helper = 0;
    if (::posix_spawn(&helper, shell.c_str(), nullptr, nullptr, arguments, environ) != 0) {
        return false;
    }
    int status = 0;
    // Returns once the helper has continued this process and ended.
    while (::waitpid(helper, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zavrin::test_support
