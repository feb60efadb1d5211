#pragma once

#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace zavrin::desktop {

// An allocator whose elements made without a value are left as the memory holds them. A column
// sized for a whole cloud and then filled by several decoders is otherwise written twice: once
// with zeros by one thread, which also takes every page fault of the fresh memory, then with the
// points, side by side.
template <typename T>
class UninitialisedAllocator : public std::allocator<T> {
public:
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}

    template <typename U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

// Plain values only: resize() leaves the new ones unset, for the caller to give each.
template <typename T>
using UninitialisedVector = std::vector<T, UninitialisedAllocator<T>>;

}  // namespace zavrin::desktop
