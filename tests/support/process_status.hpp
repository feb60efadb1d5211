#pragma once

// The process's own memory as the kernel counts it, for tests and benchmarks that check memory a
// piece of work really takes rather than its own accounting.

#include <cstdint>
#include <fstream>
#include <string>

namespace zavrin::testing {

// A field of /proc/self/status ("VmRSS:", "VmHWM:") in bytes; 0 when absent.
inline std::uint64_t process_status_bytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        std::uint64_t kib = 0;
        if (key == field && status >> kib) return kib * 1024;
        status.ignore(4096, '\n');
    }
    return 0;
}

// Starts the resident-set high-water mark (VmHWM) again from the present resident set; false
// where the system does not let a process do so.
inline bool reset_peak_resident_memory() {
    return static_cast<bool>((std::ofstream("/proc/self/clear_refs") << "5").flush());
}

}  // namespace zavrin::testing
