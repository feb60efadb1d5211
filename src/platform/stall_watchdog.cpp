/*
 * Reports where a watched thread is stuck by making that thread record its own call stack. arm()
 * notes the calling thread and starts a checking thread; run() compares the last heartbeat with
 * the clock and calls report(), which sends a signal and waits for the handler to fill the shared
 * sample globals. Since those globals exist once per process, an atomic pointer admits one armed
 * instance at a time. stop() joins the checking thread before it gives that pointer up.
 */
#include "platform/stall_watchdog.hpp"

#include "platform/host_clock.hpp"
#include "platform/thread_priority.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace zavrin::platform {

namespace {

// Most frames named in one report; the sample array has two more places for the frames that are
// skipped.
constexpr int kMaxFrames = 48;
// The handler's own frame and the kernel's signal trampoline come first in each sample.
constexpr int kSamplingFrames = 2;
constexpr auto kCheckInterval = std::chrono::milliseconds(20);
// A loaded machine can take a while to schedule the blocked thread for the signal; the wait costs
// nothing unless the sample is late.
constexpr auto kSampleWait = std::chrono::seconds(2);

// Filled by the signal handler on the watched thread; read by the watchdog thread once
// sample_done is set. Preallocated so the handler never allocates.
void* g_sample_frames[kMaxFrames + kSamplingFrames];
std::atomic<int> g_sample_count{0};
std::atomic<bool> g_sample_done{false};
std::atomic<StallWatchdog*> g_armed_instance{nullptr};

// The C library keeps some real-time signals for itself and SIGRTMIN accounts for them at run
// time, so the number cannot be a compile-time constant.
int sampling_signal() {
    return SIGRTMIN + 5;
}

void on_sampling_signal(int) {
    // The signal can land between a failed system call and the code that reads errno, so the
    // interrupted thread must get its value back.
    const int saved_errno = errno;
    const int count = backtrace(g_sample_frames, kMaxFrames + kSamplingFrames);
    g_sample_count.store(count, std::memory_order_relaxed);
    // Release pairs with the acquire load in report(): a reader that sees true also sees the
    // frames and the count.
    g_sample_done.store(true, std::memory_order_release);
    errno = saved_errno;
}

bool install_sampling_handler() {
    // backtrace() loads the unwinder on first use; do that now rather than in the handler.
    void* warm_up[4];
    backtrace(warm_up, 4);
    struct sigaction action {};
    action.sa_handler = on_sampling_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return sigaction(sampling_signal(), &action, nullptr) == 0;
}

// Retries after an interrupting signal; on another failure the rest of the text is dropped.
void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(fd, text.data() + written, text.size() - written);
        if (result <= 0) {
            if (result < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        written += static_cast<std::size_t>(result);
    }
}

std::string hexadecimal_address(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return text;
}

StallWatchdog& process_watchdog() {
    static StallWatchdog watchdog(STDERR_FILENO);
    return watchdog;
}

}  // namespace

bool stall_watchdog_enabled() {
    static const bool enabled = std::getenv("ZAVRIN_STALL_WATCHDOG") != nullptr;
    return enabled;
}

void gui_heartbeat() {
    process_watchdog().heartbeat();
}

void arm_stall_watchdog(int threshold_ms) {
    if (!stall_watchdog_enabled()) {
        return;
    }
    process_watchdog().arm(std::chrono::milliseconds(threshold_ms));
}

void stop_stall_watchdog() {
    process_watchdog().stop();
}

std::string symbolise_address(const void* address) {
    Dl_info info{};
    // dladdr() can succeed with a null name when it knows the library but no matching symbol, so
    // both cases fall back to the address.
    if (dladdr(address, &info) == 0 || info.dli_sname == nullptr) {
        return hexadecimal_address(address);
    }
    int status = 0;
    // __cxa_demangle() allocates its result with malloc, hence the free() deleter. A name that
    // does not demangle, such as that of a plain C function, is printed as it stands.
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : std::string(info.dli_sname);
}

// The fraction is cut off, so 312.9 prints as 312 ms.
std::string format_stall_report(double lateness_ms, const std::vector<std::string>& frames) {
    std::string text =
        "[stall] GUI thread late by " + std::to_string(static_cast<long long>(lateness_ms)) + " ms\n";
    for (const std::string& frame : frames) {
        text += "[stall]   " + frame + "\n";
    }
    return text;
}

StallWatchdog::StallWatchdog(int output_fd) : output_fd_(output_fd) {}

StallWatchdog::~StallWatchdog() {
    stop();
}

bool StallWatchdog::arm(std::chrono::milliseconds threshold) {
    // The exchange tests and claims the flag in one step, so only one of two racing calls goes on;
    // the failure path below hands it back.
    if (armed_.exchange(true)) {
        return false;
    }
    StallWatchdog* expected = nullptr;
    static std::once_flag handler_once;
    static bool handler_ready = false;
    // A signal handler belongs to the whole process, so it is installed once and the outcome is
    // kept for later calls.
    std::call_once(handler_once, [] { handler_ready = install_sampling_handler(); });
    if (!handler_ready || !g_armed_instance.compare_exchange_strong(expected, this)) {
        armed_.store(false);
        return false;
    }
    watched_thread_ = static_cast<unsigned long>(pthread_self());
    // Without a beat here, one left from an earlier run could be reported as a stall straight
    // away.
    heartbeat();
    char line[64];
    std::snprintf(line, sizeof line, "[stall] watchdog armed at %d ms\n",
                  static_cast<int>(threshold.count()));
    write_all(output_fd_, line);
    thread_ =
        std::thread(&StallWatchdog::run, this, static_cast<std::int64_t>(threshold.count()) * 1'000'000);
    return true;
}

void StallWatchdog::heartbeat() {
    last_heartbeat_ns_.store(steady_now_ns(), std::memory_order_relaxed);
}

void StallWatchdog::stop() {
    // Clearing the flag is also what ends the loop in run().
    if (!armed_.exchange(false)) {
        return;
    }
    // The thread may be waiting up to two seconds for a sample, so the join can take about that
    // long.
    if (thread_.joinable()) {
        thread_.join();
    }
    StallWatchdog* self = this;
    g_armed_instance.compare_exchange_strong(self, nullptr);
}

void StallWatchdog::run(std::int64_t threshold_ns) {
    set_current_thread_priority(ThreadPriority::Highest);  // best effort
    std::int64_t last_reported = 0;
    while (armed_.load()) {
        std::this_thread::sleep_for(kCheckInterval);
        const std::int64_t beat = last_heartbeat_ns_.load(std::memory_order_relaxed);
        const std::int64_t lateness = steady_now_ns() - beat;
        if (lateness > threshold_ns) {
            // With a 100 ms threshold and a beat at time 0, the check near 120 ms reports. At 140
            // ms the beat is unchanged, so nothing more is printed until a newer beat grows too
            // old in turn.
            if (beat != last_reported) {
                report(static_cast<double>(lateness) / 1'000'000.0);
            }
            last_reported = beat;
        }
    }
}

void StallWatchdog::report(double lateness_ms) {
    // Cleared before the signal goes out, or the previous sample would pass for this one.
    g_sample_done.store(false);
    g_sample_count.store(0);
    if (pthread_kill(static_cast<pthread_t>(watched_thread_), sampling_signal()) != 0) {
        return;  // the thread is gone or cannot be signalled: nothing to report
    }
    const auto deadline = std::chrono::steady_clock::now() + kSampleWait;
    // A signal handler may not notify a condition variable, so the flag is polled every
    // millisecond.
    while (!g_sample_done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Symbols are looked up only now, while the watched thread runs again.
    std::vector<std::string> frames;
    // When no sample arrives in time the list stays empty and the report is the headline alone.
    if (g_sample_done.load(std::memory_order_acquire)) {
        const int count = g_sample_count.load(std::memory_order_relaxed);
        for (int index = kSamplingFrames; index < count && frames.size() < kMaxFrames; ++index) {
            if (g_sample_frames[index] == nullptr) {
                break;
            }
            frames.push_back(symbolise_address(g_sample_frames[index]));
        }
    }
    write_all(output_fd_, format_stall_report(lateness_ms, frames));
}

}  // namespace zavrin::platform
