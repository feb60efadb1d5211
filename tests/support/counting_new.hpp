#pragma once

// Replaces the program's global operator new with one that counts its calls, so that a test or a
// benchmark can show a path allocates nothing. Include it in exactly one source file of a program:
// the replacement operators are definitions, not declarations.

#include <atomic>
#include <cstdlib>
#include <new>

namespace zavrin::testing {
inline std::atomic<long> allocation_count{0};
}  // namespace zavrin::testing

[[gnu::noinline]] void* operator new(std::size_t size) {
    zavrin::testing::allocation_count.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
