/*
 * Runs one NTRIP client on its own thread: connect, send the request, judge the reply, then pass
 * the stream on until it breaks and begin again. Bytes go through the chunk decoder when the reply
 * asks for it, then through monitor_, and the resulting frames wait in pending_ until read() takes
 * them. mutex_ guards monitor_, pending_ and position_, which the stream thread shares with
 * callers; config_ is const and is read without it. stop_requested_ is checked in every loop and
 * handed to the socket, which is how stop() ends the thread.
 */
#include "gnss/ntrip_correction_source.hpp"

#include "gnss/ntrip_messages.hpp"
#include "platform/tcp_client.hpp"

#include <array>
#include <chrono>
#include <exception>
#include <string>

namespace zavrin::gnss {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 4096;
// Bounds one read, and so how long the reply and stream loops go before they look again at the
// stop flag and their time limits.
constexpr int kReadWaitMs = 500;
constexpr int kGgaSendLimitMs = 2000;
// A caster that never ends its header block is not allowed to fill memory while we wait.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Returns a view, not a copy, so the text must outlive the use of the bytes.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string_view bytes_after_header(std::string_view reply) {
    if (const auto at = reply.find("\r\n\r\n"); at != std::string_view::npos) return reply.substr(at + 4);
    if (const auto at = reply.find("\n\n"); at != std::string_view::npos) return reply.substr(at + 2);
    return {};
}

}  // namespace

NtripCorrectionSource::NtripCorrectionSource(NtripConfig config) : config_(std::move(config)) {
    monitor_.mark_disconnected("not started");
}

// The thread works through this object's members, so it has to be joined before they are
// destroyed.
NtripCorrectionSource::~NtripCorrectionSource() {
    stop();
}

// A second call while started does nothing. A thread that ended by itself, for example on a wrong
// password, leaves started_ set, so stop() has to come before start() can launch a new one.
void NtripCorrectionSource::start() {
    if (started_.exchange(true)) return;
    // Assigning to a std::thread that is still joinable ends the program, so any earlier thread is
    // joined first. The stop flag is cleared only afterwards, since an old thread that missed it
    // would keep running and hold up the join.
    if (thread_.joinable()) thread_.join();
    stop_requested_.store(false);
    thread_ = std::thread([this] { run(); });
}

void NtripCorrectionSource::stop() {
    if (!started_.exchange(false)) return;
    stop_requested_.store(true);
    // The join comes before the lock because the stream thread takes mutex_ to deliver frames and
    // report errors; joining with it held would deadlock. Coming last, "stopped" also replaces
    // whatever the thread reported on its way out.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    monitor_.mark_disconnected("stopped");
}

std::vector<RtcmFrame> NtripCorrectionSource::read() {
    std::lock_guard lock(mutex_);
    std::vector<RtcmFrame> frames;
    // The swap empties the queue under the lock, so each frame is handed out once and the stream
    // thread is held up only briefly.
    frames.swap(pending_);
    return frames;
}

CorrectionStatus NtripCorrectionSource::status() {
    std::lock_guard lock(mutex_);
    CorrectionStatus status = monitor_.status();
    // The address is filled in only while connected and only when the monitor has no text of its
    // own. It leaves out user and password.
    if (status.text.empty() && status.connected) {
        status.text = config_.host + ":" + std::to_string(config_.port) + "/" + config_.mountpoint;
    }
    return status;
}

void NtripCorrectionSource::set_position(const GnssFix& fix) {
    std::lock_guard lock(mutex_);
    position_ = fix;
}

void NtripCorrectionSource::mark_disconnected(std::string text) {
    std::lock_guard lock(mutex_);
    monitor_.mark_disconnected(std::move(text));
}

// Cutting frames and queueing them happen under one lock, so status() and read() do not see the
// monitor halfway through a block.
void NtripCorrectionSource::deliver(std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    std::vector<RtcmFrame> frames = monitor_.feed(bytes);
    for (auto& frame : frames) pending_.push_back(std::move(frame));
    // When nobody reads, the oldest frames go first: with 250 waiting and 10 new ones, the first 4
    // are dropped and 256 stay.
    if (pending_.size() > kMaxPendingFrames) {
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(kMaxPendingFrames));
    }
}

// Sleeps in steps of 100 ms so that a stop is noticed within about one step; the default delay of
// 3000 ms is 30 steps.
void NtripCorrectionSource::pause() {
    for (int waited = 0; waited < config_.reconnect_delay_ms && !stop_requested_.load(); waited += 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// An exception leaving a thread function would end the whole program, so it becomes a status text
// here. The thread then ends without reconnecting.
void NtripCorrectionSource::run() {
    try {
        run_connections();
    } catch (const std::exception& error) {
        mark_disconnected(std::string("NTRIP stream thread stopped: ") + error.what());
    } catch (...) {
        mark_disconnected("NTRIP stream thread stopped: unknown error");
    }
}

void NtripCorrectionSource::run_connections() {
    // Checked once, as config_ cannot change. build_stream_request returns an empty text for the
    // same addresses, so going on would connect and ask for nothing.
    if (const std::string refusal = ntrip_request_refusal(config_); !refusal.empty()) {
        mark_disconnected(refusal);
        return;
    }
    while (!stop_requested_.load()) {
        if (!connect_and_stream()) return;
    }
}

bool NtripCorrectionSource::connect_and_stream() {
    TcpClient client;
    client.set_cancel_flag(&stop_requested_);
    if (!client.connect(config_.host, config_.port, config_.connect_timeout_ms)) {
        // A failure caused by stop() is not reported as a connection error; stop() sets the final
        // status itself.
        if (stop_requested_.load()) return false;
        mark_disconnected(client.error());
        pause();
        return true;
    }
    if (!client.write_all(as_bytes(build_stream_request(config_)), config_.connect_timeout_ms)) {
        if (stop_requested_.load()) return false;
        mark_disconnected(client.error());
        return true;  // reconnect at once
    }

    std::string reply;
    std::string text;
    NtripReplyCode code = NtripReplyCode::Incomplete;
    std::array<std::uint8_t, kReadSize> buffer{};
    // The limit covers the whole reply, not each read, so a caster that sends a few bytes at a
    // time cannot extend it.
    const auto deadline = Clock::now() + std::chrono::milliseconds(config_.connect_timeout_ms);
    while (Clock::now() < deadline && !stop_requested_.load()) {
        const TcpReadResult result = client.read(buffer, kReadWaitMs);
        if (!result.ok) {
            // A caster that refuses and hangs up without the header block's empty line still
            // said why; judge what arrived rather than reporting only the closed connection.
            code = NtripReplyCode::Other;
            text = client.error();
            std::string refusal;
            const auto verdict = reply.empty() ? NtripReplyCode::Incomplete
                                               : classify_ntrip_reply(reply + "\r\n\r\n", refusal);
            // Accepted is left out because the connection is already gone; the socket error stays
            // as the text in that case.
            if (verdict != NtripReplyCode::Incomplete && verdict != NtripReplyCode::Accepted) {
                code = verdict;
                text = refusal;
            }
            break;
        }
        reply.append(reinterpret_cast<const char*>(buffer.data()), result.count);
        code = classify_ntrip_reply(reply, text);
        if (code != NtripReplyCode::Incomplete) break;
        if (reply.size() > kMaxReplyBytes) {
            code = NtripReplyCode::Other;
            // With no line end in the reply the search gives npos, and the minimum cuts the text
            // to 200 characters.
            text = "the caster replied: " +
                   reply.substr(0, std::min<std::size_t>(reply.find_first_of("\r\n"), 200));
            break;
        }
    }
    if (stop_requested_.load()) return false;
    if (code != NtripReplyCode::Accepted) {
        // Running into the deadline leaves the code at Incomplete and the text empty, which gives
        // the time-out sentence.
        mark_disconnected(text.empty() ? "the caster did not answer in time" : text);
        client.close();
        // These replies come from the address or the login, which stay the same on a retry, so the
        // thread ends for good. Other failures are retried after the pause.
        if (code == NtripReplyCode::NoSuchMountpoint || code == NtripReplyCode::Unauthorised ||
            code == NtripReplyCode::WebPage) {
            return false;
        }
        pause();
        return true;
    }
    {
        // The lock has its own block because stream() calls deliver(), which takes the same
        // non-recursive mutex.
        std::lock_guard lock(mutex_);
        monitor_.mark_connected();
    }
    // The read that completed the header may already hold the first stream bytes, which would be
    // lost if not passed on. They are a view into reply, which lives until stream() returns.
    stream(client, is_chunked_reply(reply), as_bytes(bytes_after_header(reply)));
    client.close();
    pause();
    return true;
}

void NtripCorrectionSource::stream(TcpClient& client, bool chunked,
                                   std::span<const std::uint8_t> first_bytes) {
    // One decoder serves the whole connection, since a chunk may begin in one read and end in a
    // later one.
    ChunkedDecoder decoder;
    const auto decode = [&](std::span<const std::uint8_t> bytes) {
        if (!chunked) return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return decoder.feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    if (!first_bytes.empty()) {
        const std::string body = decode(first_bytes);
        if (!body.empty()) deliver(as_bytes(body));
    }
    auto last_data = Clock::now();
    const auto gga_interval = std::chrono::seconds(config_.gga_interval_s);
    // Set one interval back so that the first position goes out in the first round instead of
    // after 10 s.
    auto last_upload = Clock::now() - gga_interval;
    std::array<std::uint8_t, kReadSize> buffer{};
    while (!stop_requested_.load()) {
        // Tested before reading because the first bytes may already contain the end of the chunked
        // body, after which a read would only wait.
        if (chunked && decoder.done()) {
            mark_disconnected("the caster ended the stream; reconnecting");
            return;
        }
        const TcpReadResult result = client.read(buffer, kReadWaitMs);
        if (!result.ok) {
            if (!stop_requested_.load()) mark_disconnected(client.error());
            return;
        }
        if (result.count > 0) {
            last_data = Clock::now();
            // The decoded string is a temporary that lives until the end of this statement, so the
            // view given to deliver() stays valid.
            deliver(as_bytes(decode(std::span<const std::uint8_t>(buffer.data(), result.count))));
            if (chunked && decoder.done()) {
                mark_disconnected("the caster ended the stream; reconnecting");
                return;
            }
        } else if (Clock::now() - last_data > std::chrono::milliseconds(config_.idle_timeout_ms)) {
            // The idle time is looked at only after a read without data. Any received byte
            // restarts it, whether or not it completes a frame.
            mark_disconnected("the caster stopped sending; reconnecting");
            return;
        }
        if (config_.send_position && Clock::now() - last_upload >= gga_interval) {
            std::optional<GnssFix> position;
            {
                // The position is copied out so that the upload, which may take up to 2 s, does
                // not hold the mutex and block read() or status().
                std::lock_guard lock(mutex_);
                position = position_;
            }
            const std::string sentence = position ? build_gga_sentence(*position) : std::string{};
            if (!sentence.empty()) {
                if (!client.write_all(as_bytes(sentence), kGgaSendLimitMs)) {
                    if (!stop_requested_.load()) mark_disconnected(client.error());
                    return;
                }
                // Moved on only after a successful send. With no usable position yet, every round
                // tries again and the first one available goes out promptly.
                last_upload = Clock::now();
            }
        }
    }
}

}  // namespace zavrin::gnss
