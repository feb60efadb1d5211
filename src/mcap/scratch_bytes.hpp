#pragma once

// The reader's working buffers: record bodies read from the file and unpacked chunks. Every
// byte of them is written (by a read or a decompression) before anything looks at it, so growing
// one leaves the new bytes as they are instead of clearing them (clearing was a tenth of a
// session read), and moves the old ones with one memcpy.

#include "mcap/records.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace zavrin::mcap {

class ScratchBytes {
public:
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* data() { return bytes_.get(); }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }

    // Keeps the bytes below the smaller of the old and the new size; the others are unset.
    void resize(std::size_t size) {
        if (size > capacity_) grow(size);
        size_ = size;
    }
    void clear() { size_ = 0; }
    void assign(ByteSpan bytes) {
        clear();
        resize(bytes.size());
        if (!bytes.empty()) std::memcpy(data(), bytes.data(), bytes.size());
    }
    void swap(ScratchBytes& other) noexcept {
        std::swap(bytes_, other.bytes_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    void grow(std::size_t size) {
        const std::size_t capacity = std::max(size, capacity_ + capacity_ / 2);
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (size_ > 0) std::memcpy(bigger.get(), bytes_.get(), size_);
        bytes_ = std::move(bigger);
        capacity_ = capacity;
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace zavrin::mcap
