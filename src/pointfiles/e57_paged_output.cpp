/*
 * Cuts a stream of logical bytes into checksummed pages and appends them to a StagedFile. append()
 * fills page_ and emits it when full, patch_first_page() alters the first page in memory, and
 * finish() emits the remainder and rewrites page one. Patches must therefore come before finish().
 */
#include "pointfiles/e57_paged_output.hpp"

#include "pointfiles/crc32c.hpp"

#include <algorithm>
#include <cstring>

namespace zavrin::desktop {

namespace {

void seal_page(std::uint8_t* page) {
    // A later change to the payload makes this checksum stale, which is why finish() seals the
    // first page again.
    const std::uint32_t crc = crc32c(page, E57PagedOutput::page_payload);
    page[1020] = static_cast<std::uint8_t>(crc >> 24);
    page[1021] = static_cast<std::uint8_t>(crc >> 16);
    page[1022] = static_cast<std::uint8_t>(crc >> 8);
    page[1023] = static_cast<std::uint8_t>(crc);
}

}  // namespace

std::uint64_t E57PagedOutput::physical_size() const {
    // A partly filled page counts whole: 1,500 logical bytes are one emitted page and 480 waiting,
    // so 2048.
    return (pages_emitted_ + (filled_ > 0 ? 1 : 0)) * page_size;
}

bool E57PagedOutput::emit_page() {
    seal_page(page_.data());
    if (pages_emitted_ == 0) first_page_ = page_;
    if (!file_.append(page_.data(), page_.size())) return false;
    ++pages_emitted_;
    filled_ = 0;
    return true;
}

bool E57PagedOutput::append(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t remaining = bytes.size();
    logical_size_ += remaining;
    while (remaining > 0) {
        const std::size_t take = std::min(remaining, page_payload - filled_);
        std::memcpy(page_.data() + filled_, data, take);
        filled_ += take;
        data += take;
        remaining -= take;
        // Emitting at once keeps filled_ below page_payload between rounds, so each round has room
        // to copy into.
        if (filled_ == page_payload && !emit_page()) return false;
    }
    return true;
}

bool E57PagedOutput::patch_first_page(std::uint64_t logical_offset, std::span<const std::uint8_t> bytes) {
    if (logical_offset + bytes.size() > page_payload) return false;
    // Before the first page is emitted it is still the page being filled.
    std::uint8_t* page = pages_emitted_ == 0 ? page_.data() : first_page_.data();
    std::memcpy(page + logical_offset, bytes.data(), bytes.size());
    return true;
}

bool E57PagedOutput::finish() {
    // Data that ended exactly on a page boundary leaves nothing to pad, and no empty page is
    // added.
    if (filled_ > 0) {
        std::memset(page_.data() + filled_, 0, page_payload - filled_);
        if (!emit_page()) return false;
    }
    seal_page(first_page_.data());
    return file_.write_at(0, first_page_);
}

}  // namespace zavrin::desktop
