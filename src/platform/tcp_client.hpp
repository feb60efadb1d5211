#pragma once

// A blocking-with-time-out TCP client for talking to an NTRIP caster. Every failure becomes a
// short operator sentence worded for a caster connection (TcpClient::error). Every wait is
// cut into slices of at most 100 ms so that a cancel flag, when given, ends it promptly.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

namespace zavrin::gnss {

struct TcpReadResult {
    std::uint64_t count = 0;  // 0 with ok: the wait ran out with nothing to read
    bool ok = false;
};

class TcpClient {
public:
    TcpClient() = default;
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    // A set flag makes every wait give up as soon as it is seen, with the error "cancelled".
    void set_cancel_flag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // Replaces any earlier connection; on failure error() holds the reason.
    bool connect(const std::string& host, std::uint16_t port, int timeout_ms);
    // Waits up to timeout_ms for data, then receives at most the buffer's size.
    TcpReadResult read(std::span<std::uint8_t> buffer, int timeout_ms);
    // Sends every byte or fails; each wait for the socket is bounded by timeout_ms.
    bool write_all(std::span<const std::uint8_t> bytes, int timeout_ms);
    void close();
    bool is_connected() const { return descriptor_ >= 0; }
    const std::string& error() const { return error_; }

private:
    enum class Wait { Ready, TimedOut, Failed, Cancelled };
    Wait wait_for(short events, int timeout_ms, short& revents);
    bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }

    int descriptor_ = -1;
    std::string error_;
    const std::atomic<bool>* cancel_ = nullptr;
};

// The operator sentence for a socket error number.
std::string socket_error_text(int code);

}  // namespace zavrin::gnss
