#pragma once

// Waits for what another thread does, polling without an event loop: for the drivers' and
// clients' tests, whose work runs on threads of its own.

#include <chrono>
#include <functional>
#include <thread>

namespace zavrin::test_support {

// True once `condition` holds, false if it still does not after `limit`.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

}  // namespace zavrin::test_support
