/*
 * Records a crash of the process in a text report before letting it end. install_crash_hooks does
 * the preparation ahead of time: it copies the paths into fixed buffers, takes the UTC offset,
 * warms up backtrace and registers the handlers. Signals and std::terminate then both lead to
 * write_crash_report, which reads those globals and builds its file names on the stack. An atomic
 * flag lets just the first caller write.
 */
#include "platform/crash_handler.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>

namespace zavrin::platform {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
constexpr std::size_t kAlternateStackSize = 64 * 1024;

char g_folder[kCrashPathCapacity];
char g_log_path[kCrashPathCapacity];
// Local time offset from UTC, taken at installation: localtime_r may lock, so the crash path
// converts the clock itself.
long g_utc_offset_seconds = 0;
std::atomic<int> g_written{0};
// The signal handler runs on this memory, so it can still work when the thread's own stack has
// overflowed.
alignas(16) char g_alternate_stack[kAlternateStackSize];

struct CivilTime {
    int year, month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
CivilTime civil_from_seconds(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    // Division truncates toward zero, so times before 1970 need a step back: -1 gives rest 86399
    // and day -1, which is 1969-12-31 23:59:59.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    // The shift makes day 0 fall on 0000-03-01. Years counted from March have the leap day last,
    // so month lengths follow one formula. For 1970-01-01, 719468 gives era 4, day_of_era 135080,
    // year_of_era 369, day_of_year 306 and month_index 10, hence day 1, month 1 and year 369 +
    // 1600 + 1.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long day_of_era = days - era * 146097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const long long day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long month_index = (5 * day_of_year + 2) / 153;
    const int day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const int month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    const int year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
    return {year,
            month,
            day,
            static_cast<int>(rest / 3600),
            static_cast<int>(rest % 3600 / 60),
            static_cast<int>(rest % 60)};
}

// Continues after partial writes and interruptions; on any other failure it gives up silently,
// since a crashing process has nobody to report to.
void write_text(int fd, const char* text) {
    std::size_t length = std::strlen(text);
    while (length > 0) {
        const ssize_t result = ::write(fd, text, length);
        if (result <= 0) {
            if (result < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        text += result;
        length -= static_cast<std::size_t>(result);
    }
}

const char* signal_name(int signal_number) {
    switch (signal_number) {
    case 0:
        return "std::terminate";
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

// Opens a new report file; owner-only, since a report names the user's paths.
int create_file(const char* path) {
    return ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

void on_crash_signal(int signal_number, siginfo_t* info, void*) {
    // si_addr holds a fault address only for signals the kernel raised (si_code > 0); for a
    // signal sent by kill or raise the same field holds the sender's process id.
    const bool has_address = info != nullptr && info->si_code > 0;
    write_crash_report(signal_number, info != nullptr ? info->si_code : 0,
                       has_address ? info->si_addr : nullptr);
    if (signal_number == SIGABRT) {
        _Exit(3);
    }
    // Let the default action end the process with the signal, as an unhandled fault would.
    signal(signal_number, SIG_DFL);
    // The signal is blocked while its own handler runs, so this one stays pending and takes effect
    // when the handler returns.
    raise(signal_number);
}

void on_terminate() {
    write_crash_report(0, 0, nullptr);
    _Exit(3);
}

}  // namespace

// write_crash_report formats its path separately with the same pattern, so a change to the name
// must be made in both places.
std::string crash_report_name(int year, int month, int day, int hour, int minute, int second) {
    char name[64];
    std::snprintf(name, sizeof name, "zavrin-%04d%02d%02d-%02d%02d%02d.dmp", year, month, day, hour, minute,
                  second);
    return name;
}

bool install_crash_hooks(const std::string& crash_folder, const std::string& log_file_path) {
    // Paths that do not fit are refused before anything is changed. A false result from further
    // down can still leave some of the hooks installed. The limit leaves one byte for the
    // terminating zero copied below.
    if (crash_folder.size() >= kCrashPathCapacity || log_file_path.size() >= kCrashPathCapacity) {
        return false;
    }
    std::memcpy(g_folder, crash_folder.c_str(), crash_folder.size() + 1);
    std::memcpy(g_log_path, log_file_path.c_str(), log_file_path.size() + 1);

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) != nullptr) {
        g_utc_offset_seconds = local.tm_gmtoff;
    }
    // backtrace() loads the unwinder on first use; do it now, not in the crash path.
    void* warm_up[4];
    backtrace(warm_up, 4);

    stack_t alternate{};
    alternate.ss_sp = g_alternate_stack;
    alternate.ss_size = sizeof g_alternate_stack;
    bool installed = sigaltstack(&alternate, nullptr) == 0;
    for (const int signal_number : kCrashSignals) {
        struct sigaction action {};
        action.sa_sigaction = on_crash_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // sigaction stands before the &&, so one failure does not keep the remaining signals from
        // getting their handler.
        installed = sigaction(signal_number, &action, nullptr) == 0 && installed;
    }
    std::set_terminate(on_terminate);
    return installed;
}

void write_crash_report(int signal_number, int signal_code, const void* fault_address) {
    // The exchange is atomic, so of several threads or nested crashes only one gets past this
    // point. The flag is never reset.
    if (g_written.exchange(1) != 0) {
        return;
    }
    timespec clock{};
    clock_gettime(CLOCK_REALTIME, &clock);
    // Adding the offset first makes the UTC conversion yield local time: with 3600, 23:30 on 31
    // January becomes 00:30 on 1 February.
    const CivilTime time = civil_from_seconds(static_cast<long long>(clock.tv_sec) + g_utc_offset_seconds);

    char path[kCrashPathCapacity + 64];
    const int length = std::snprintf(path, sizeof path, "%s/zavrin-%04d%02d%02d-%02d%02d%02d", g_folder,
                                     time.year, time.month, time.day, time.hour, time.minute, time.second);
    // Checks room for the longer of the two suffixes, including its terminating zero, so both
    // copies to suffix below stay within path.
    if (length < 0 || static_cast<std::size_t>(length) + sizeof ".log-path.txt" > sizeof path) {
        return;  // the name would not fit: write nothing rather than a cut path
    }
    char* const suffix = path + length;

    std::memcpy(suffix, ".dmp", sizeof ".dmp");
    const int report = create_file(path);
    if (report < 0) {
        return;
    }
    char line[256];
    write_text(report, "Obrelle Capture crash report\n");
    std::snprintf(line, sizeof line, "time: %04d-%02d-%02d %02d:%02d:%02d\n", time.year, time.month, time.day,
                  time.hour, time.minute, time.second);
    write_text(report, line);
    std::snprintf(line, sizeof line, "signal: %d (%s)\ncode: %d\naddress: %p\nthread: %ld\nbacktrace:\n",
                  signal_number, signal_name(signal_number), signal_code, fault_address,
                  static_cast<long>(syscall(SYS_gettid)));
    write_text(report, line);
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Writes the symbols straight to the descriptor, whereas backtrace_symbols would allocate,
    // which can deadlock if the crash happened inside malloc.
    backtrace_symbols_fd(frames, count, report);
    ::close(report);

    // An empty log path means there is no log to point to, so the report stands without a
    // companion file.
    if (g_log_path[0] == '\0') {
        return;
    }
    std::memcpy(suffix, ".log-path.txt", sizeof ".log-path.txt");
    const int companion = create_file(path);
    if (companion < 0) {
        return;
    }
    write_text(companion, g_log_path);
    ::close(companion);
}

// A signal sent by raise has no positive si_code, so the report of this crash shows a null
// address.
void raise_crash_test() {
    raise(SIGSEGV);
    // Without the hooks the default action has ended the process; never fall through.
    _Exit(3);
}

}  // namespace zavrin::platform
