#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::platform {

// The GUI stall watchdog: the watched thread beats a heartbeat; a separate thread checks it
// every 20 ms and, when it is older than the threshold, samples the watched thread's stack
// (a real-time signal whose handler records backtrace() into a preallocated buffer) and
// prints the symbolised frames. One stall gives one report; the next needs a new heartbeat.

// True when ZAVRIN_STALL_WATCHDOG is present in the environment (any value); read once.
bool stall_watchdog_enabled();
// Process-wide watchdog, watching the thread that arms it. Arming does nothing unless
// stall_watchdog_enabled(); arming twice does nothing the second time.
void gui_heartbeat();
void arm_stall_watchdog(int threshold_ms);
void stop_stall_watchdog();

// One watchdog instance; the process-wide functions above use one writing to standard error.
// Only one instance may be armed at a time in a process, since the sampling signal is shared.
class StallWatchdog {
public:
    explicit StallWatchdog(int output_fd);
    ~StallWatchdog();
    StallWatchdog(const StallWatchdog&) = delete;
    StallWatchdog& operator=(const StallWatchdog&) = delete;

    // Watches the calling thread. False when already armed or another instance is armed.
    bool arm(std::chrono::milliseconds threshold);
    void heartbeat();
    void stop();
    bool armed() const { return armed_.load(); }

private:
    void run(std::int64_t threshold_ns);
    void report(double lateness_ms);

    int output_fd_;
    std::atomic<bool> armed_{false};
    std::atomic<std::int64_t> last_heartbeat_ns_{0};
    unsigned long watched_thread_ = 0;  // pthread_t of the watched thread
    std::thread thread_;
};

// The report block: headline, then one line per frame ("[stall]   name" or "[stall]   0x..").
std::string format_stall_report(double lateness_ms, const std::vector<std::string>& frames);
// The undecorated (demangled) name of the function holding an address, or "0x%llx" when the
// address belongs to no known symbol.
std::string symbolise_address(const void* address);

}  // namespace zavrin::platform
