#include "replay/session_stream.hpp"

#include "platform/warnings.hpp"
#include "replay/session_reader.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

namespace zavrin::replay {

namespace {

// A packet in the reorder window, with its place in the file to keep equal times in file order.
struct Reordered {
    domain::RawPacket packet;
    std::uint64_t serial = 0;
};

// Thrown from inside the reader's message loop, which has no other way out, once the stream is let
// go; caught at the end of the reader thread.
struct Stopped {};

// The heap's top is the packet that comes first in time order.
bool later(const Reordered& a, const Reordered& b) {
    if (a.packet.host_time_ns != b.packet.host_time_ns) return a.packet.host_time_ns > b.packet.host_time_ns;
    return a.serial > b.serial;
}

}  // namespace

SessionStream::SessionStream(std::filesystem::path path, std::size_t capacity, FileReader reader)
    : capacity_(std::max<std::size_t>(capacity, 1)) {
    if (!reader) {
        reader = [](const std::filesystem::path& file, const PacketCallback& on_packet) {
            stream_all(file, on_packet);
        };
    }
    reader_ = std::thread([this, path = std::move(path), reader = std::move(reader)] { read(path, reader); });
}

SessionStream::~SessionStream() {
    {
        const std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    room_.notify_all();
    reader_.join();
}

void SessionStream::read(const std::filesystem::path& path, const FileReader& reader) {
    std::vector<Reordered> window;
    std::uint64_t serial = 0;
    std::uint64_t left_out = 0;
    std::optional<std::uint64_t> released_time;
    const auto release_first = [&] {
        std::pop_heap(window.begin(), window.end(), later);
        domain::RawPacket packet = std::move(window.back().packet);
        window.pop_back();
        released_time = packet.host_time_ns;
        return hand_over(std::move(packet), window.size(), serial, left_out);
    };
    std::string failure;
    // Read on this one thread, not on the parallel reader's: every packet is then made in one
    // heap of the allocator and freed back into it, where the next one finds its place, instead
    // of leaving free memory behind in the heap of each of a dozen threads. The mapping, not the
    // reading, sets the pace.
    try {
        reader(path, [&](domain::RawPacket&& packet) {
            ++serial;
            // Handed out after a later packet it would go back in time, which no mapping can take.
            if (released_time && packet.host_time_ns < *released_time) {
                ++left_out;
                return;
            }
            window.push_back({std::move(packet), serial});
            std::push_heap(window.begin(), window.end(), later);
            if (window.size() > reorder_window && !release_first()) throw Stopped{};
        });
        while (!window.empty())
            if (!release_first()) break;
    } catch (const Stopped&) {
        // The taker let the stream go before its end.
    } catch (const std::bad_alloc&) {
        failure = "memory ran out";
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty()) platform::report_warning("[replay] " + path.string() + ": " + failure);
    {
        const std::lock_guard<std::mutex> guard(lock_);
        read_ = serial;
        left_out_ = left_out;
        failure_ = std::move(failure);
        done_ = true;
    }
    ready_or_done_.notify_all();
}

bool SessionStream::hand_over(domain::RawPacket&& packet, std::size_t reordering, std::uint64_t read,
                              std::uint64_t left_out) {
    std::unique_lock<std::mutex> guard(lock_);
    room_.wait(guard, [&] { return stop_ || ready_.size() < capacity_; });
    if (stop_) return false;
    ready_.push_back(std::move(packet));
    peak_held_ = std::max(peak_held_, ready_.size() + reordering + 1);
    read_ = read;
    left_out_ = left_out;
    guard.unlock();
    ready_or_done_.notify_all();
    return true;
}

std::vector<domain::RawPacket> SessionStream::take_locked(std::size_t max) {
    const std::size_t n = std::min(max, ready_.size());
    std::vector<domain::RawPacket> taken;
    taken.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        taken.push_back(std::move(ready_.front()));
        ready_.pop_front();
    }
    return taken;
}

std::vector<domain::RawPacket> SessionStream::take(std::size_t max) {
    std::vector<domain::RawPacket> taken;
    {
        const std::lock_guard<std::mutex> guard(lock_);
        taken = take_locked(max);
    }
    if (!taken.empty()) room_.notify_all();
    return taken;
}

std::vector<domain::RawPacket> SessionStream::take_waiting(std::size_t max) {
    std::vector<domain::RawPacket> taken;
    {
        std::unique_lock<std::mutex> guard(lock_);
        ready_or_done_.wait(guard, [&] { return done_ || !ready_.empty(); });
        taken = take_locked(max);
    }
    if (!taken.empty()) room_.notify_all();
    return taken;
}

bool SessionStream::exhausted() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return done_ && ready_.empty();
}

std::size_t SessionStream::peak_held() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return peak_held_;
}

SessionStream::Account SessionStream::account() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return {done_, ready_.size(), read_, left_out_, failure_};
}

std::string stream_shortfall(const SessionStream::Account& account, std::uint64_t outline_packets) {
    if (!account.failure.empty()) {
        return "reading the session stopped after " + std::to_string(account.read) + " of its " +
               std::to_string(outline_packets) + " packets: " + account.failure;
    }
    if (account.read > outline_packets || (account.reader_done && account.read < outline_packets)) {
        return "the session file changed while it was processed: " + std::to_string(account.read) +
               " packets were read from it where " + std::to_string(outline_packets) +
               " were counted when it was opened";
    }
    return {};
}

}  // namespace zavrin::replay
