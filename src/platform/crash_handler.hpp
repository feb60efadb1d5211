#pragma once

#include <cstddef>
#include <string>

namespace zavrin::platform {

// Crash reports: on SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT or std::terminate the process
// writes, once, a text report (signal, fault address, backtrace; never memory contents) named
// "zavrin-YYYYMMDD-HHMMSS.dmp" into the crash folder, and beside it the same name with
// ".log-path.txt" holding the run's log file path. The crash path formats into fixed buffers
// and uses only async-signal-safe calls.

// Prepares the folder and log path (each at most kCrashPathCapacity - 1 bytes, UTF-8) and
// installs the hooks: the signal handlers on an alternate stack for the calling thread and the
// terminate handler. Earlier handlers are replaced. False when a path does not fit or a hook
// could not be installed.
bool install_crash_hooks(const std::string& crash_folder, const std::string& log_file_path);

// Writes the report for a crash in progress, at most once per process. `signal_number` 0
// means std::terminate; `fault_address` may be null. Exposed for the hooks and tests.
void write_crash_report(int signal_number, int signal_code, const void* fault_address);

// Raises the deliberate crash of the start-up word "crashtest" (SIGSEGV through the hooks).
[[noreturn]] void raise_crash_test();

inline constexpr std::size_t kCrashPathCapacity = 1024;

// The file names for a local time, e.g. "zavrin-20240131-235959.dmp"; exposed for tests.
std::string crash_report_name(int year, int month, int day, int hour, int minute, int second);

}  // namespace zavrin::platform
