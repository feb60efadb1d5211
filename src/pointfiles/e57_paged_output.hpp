#pragma once

#include "platform/staged_file.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zavrin::desktop {

// The page layer of an E57 file: logical bytes are laid into 1024-byte physical pages, each
// ending in the CRC-32C of its first 1020 bytes (stored big-endian). The first page stays in
// memory until finish() so the file header and section headers can be filled in last.
class E57PagedOutput {
public:
    static constexpr std::size_t page_size = 1024;
    static constexpr std::size_t page_payload = 1020;

    explicit E57PagedOutput(platform::StagedFile& file) : file_(file) {}

    bool append(std::span<const std::uint8_t> bytes);
    // Overwrites logical bytes that lie in the first page.
    bool patch_first_page(std::uint64_t logical_offset, std::span<const std::uint8_t> bytes);
    // Pads the last page with zeros and writes the first page again with its final contents.
    bool finish();

    std::uint64_t logical_size() const { return logical_size_; }
    std::uint64_t physical_size() const;
    static std::uint64_t physical_offset(std::uint64_t logical_offset) {
        return logical_offset / page_payload * page_size + logical_offset % page_payload;
    }

private:
    bool emit_page();

    platform::StagedFile& file_;
    std::array<std::uint8_t, page_size> page_{};
    std::array<std::uint8_t, page_size> first_page_{};
    std::size_t filled_ = 0;
    std::uint64_t pages_emitted_ = 0;
    std::uint64_t logical_size_ = 0;
};

}  // namespace zavrin::desktop
