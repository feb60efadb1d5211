/*
 * Opens and uses one TCP connection on a non-blocking socket, with poll() doing the waiting.
 * connect(), read() and write_all() go through wait_for(), which watches the deadline and the
 * cancel flag, and turn its outcome into a result and an error text. The descriptor is the
 * connection state, with -1 for closed. A failed read or write leaves it open, so is_connected()
 * stays true until close() or the next connect().
 */
#include "platform/tcp_client.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zavrin::gnss {
namespace {

constexpr int kSliceMs = 100;

using Clock = std::chrono::steady_clock;

// Rounded down and held at 0 once the deadline has passed, because poll() takes a negative
// time-out as no limit.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(left, 0));
}

bool set_blocking(int descriptor, bool blocking) {
    const int flags = ::fcntl(descriptor, F_GETFL, 0);
    if (flags < 0) return false;
    // The other status flags are read first and kept; only O_NONBLOCK changes.
    return ::fcntl(descriptor, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK)) == 0;
}

}  // namespace

std::string socket_error_text(int code) {
    switch (code) {
    case EACCES:
        return "access denied";
    case ENETUNREACH:
    case EHOSTUNREACH:
        return "no route to the caster (check the network connection)";
    case ECONNABORTED:
        return "the connection was aborted";
    // A reset comes from the peer, EPIPE from sending on a connection already closed; the operator
    // gets one sentence for both.
    case ECONNRESET:
    case EPIPE:
        return "the caster closed the connection";
    case ETIMEDOUT:
        return "timed out";
    case ECONNREFUSED:
        return "the caster refused the connection (wrong port, or nothing listening)";
    // An unlisted number is shown as it is: 22 gives "socket error 22".
    default:
        return "socket error " + std::to_string(code);
    }
}

TcpClient::~TcpClient() {
    close();
}

void TcpClient::close() {
    // The guard makes a repeated call do nothing, which connect() and the destructor rely on.
    if (descriptor_ >= 0) {
        ::shutdown(descriptor_, SHUT_RDWR);
        ::close(descriptor_);
        descriptor_ = -1;
    }
}

// Checks the cancel flag before each slice: a 250 ms time-out polls for 100, 100 and then about 50
// ms. Ready also covers error and hang-up events, which poll() reports unasked, so callers learn
// of those from the socket call that follows.
TcpClient::Wait TcpClient::wait_for(short events, int timeout_ms, short& revents) {
    // A time-out of zero or less still polls once, so data already waiting is found.
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    while (true) {
        if (cancelled()) return Wait::Cancelled;
        const int slice = std::min(remaining_ms(deadline), kSliceMs);
        pollfd waiting{descriptor_, events, 0};
        const int ready = ::poll(&waiting, 1, slice);
        if (ready < 0) {
            // The deadline is fixed, so a retry after a signal does not lengthen the wait.
            if (errno == EINTR) continue;
            // errno stays as poll() set it, and the callers read the reason from there.
            return Wait::Failed;
        }
        if (ready > 0) {
            revents = waiting.revents;
            return Wait::Ready;
        }
        if (remaining_ms(deadline) <= 0) return Wait::TimedOut;
    }
}

bool TcpClient::connect(const std::string& host, std::uint16_t port, int timeout_ms) {
    close();
    error_.clear();
    addrinfo hints{};
    // Asks for IPv4 and IPv6 addresses alike; the loop below tries them in the order given.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
    if (resolved != 0 || addresses == nullptr) {
        error_ = "could not resolve \"" + host + "\": " +
                 (resolved == EAI_SYSTEM ? socket_error_text(errno) : std::string(::gai_strerror(resolved)));
        if (addresses != nullptr) ::freeaddrinfo(addresses);
        return false;
    }
    // Each failed address overwrites this, so the final message gives the reason of the last one
    // tried.
    int last_error = ETIMEDOUT;
    for (addrinfo* address = addresses; address != nullptr; address = address->ai_next) {
        descriptor_ = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
        if (descriptor_ < 0) {
            last_error = errno;
            continue;
        }
        bool connected = false;
        // Set before connect(), so that the handshake is waited for in wait_for() and not inside
        // the call.
        if (set_blocking(descriptor_, false)) {
            if (::connect(descriptor_, address->ai_addr, address->ai_addrlen) == 0) {
                connected = true;
            } else if (errno != EINPROGRESS) {
                last_error = errno;
            } else {
                short revents = 0;
                const Wait wait = wait_for(POLLOUT, timeout_ms, revents);
                // Cancelling ends the whole attempt instead of moving on to the next address, so
                // the list is freed here too.
                if (wait == Wait::Cancelled) {
                    close();
                    ::freeaddrinfo(addresses);
                    error_ = "cancelled";
                    return false;
                }
                if (wait == Wait::TimedOut) {
                    last_error = ETIMEDOUT;
                } else if (wait == Wait::Failed) {
                    last_error = errno;
                } else {
                    // Writable only means that the attempt has ended. SO_ERROR tells how: 0 for
                    // success, otherwise an error number such as ECONNREFUSED.
                    int socket_error = 0;
                    socklen_t length = sizeof(socket_error);
                    if (::getsockopt(descriptor_, SOL_SOCKET, SO_ERROR, &socket_error, &length) != 0) {
                        last_error = errno;
                    } else if (socket_error == 0) {
                        connected = true;
                    } else {
                        last_error = socket_error;
                    }
                }
            }
        } else {
            last_error = errno;
        }
        if (connected) break;
        // Sets the descriptor back to -1, which the check after the loop takes as no connection.
        close();
    }
    ::freeaddrinfo(addresses);
    if (descriptor_ < 0) {
        error_ = "could not connect to " + host + ":" + service + " -- " + socket_error_text(last_error);
        return false;
    }
    // Stays non-blocking: every read and write waits with poll first.
    const int on = 1;
    ::setsockopt(descriptor_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    ::setsockopt(descriptor_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
    return true;
}

TcpReadResult TcpClient::read(std::span<std::uint8_t> buffer, int timeout_ms) {
    if (!is_connected()) {
        error_ = "not connected";
        return {0, false};
    }
    short revents = 0;
    switch (wait_for(POLLIN, timeout_ms, revents)) {
    case Wait::TimedOut:
        return {0, true};
    case Wait::Cancelled:
        error_ = "cancelled";
        return {0, false};
    case Wait::Failed:
        error_ = socket_error_text(errno);
        return {0, false};
    case Wait::Ready:
        break;
    }
    while (true) {
        const ssize_t count = ::recv(descriptor_, buffer.data(), buffer.size(), 0);
        if (count > 0) return {static_cast<std::uint64_t>(count), true};
        // Zero bytes mark the peer's orderly close. A zero-length buffer would give 0 as well, so
        // callers must pass one with room.
        if (count == 0) {
            error_ = "the caster closed the connection";
            return {0, false};
        }
        if (errno == EINTR) continue;
        // Readiness can be gone by the time recv() runs; that counts as nothing to read, not as a
        // failure.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {0, true};
        error_ = socket_error_text(errno);
        return {0, false};
    }
}

bool TcpClient::write_all(std::span<const std::uint8_t> bytes, int timeout_ms) {
    if (!is_connected()) {
        error_ = "not connected";
        return false;
    }
    std::size_t sent = 0;
    // The time-out starts afresh on each pass, so a slow receiver that keeps taking bytes can
    // stretch the call beyond timeout_ms. An empty span succeeds at once.
    while (sent < bytes.size()) {
        short revents = 0;
        switch (wait_for(POLLOUT, timeout_ms, revents)) {
        case Wait::TimedOut:
            error_ = "timed out writing to the caster";
            return false;
        case Wait::Cancelled:
            error_ = "cancelled";
            return false;
        case Wait::Failed:
            error_ = socket_error_text(errno);
            return false;
        case Wait::Ready:
            break;
        }
        // MSG_NOSIGNAL turns a send on a closed connection into EPIPE; without it SIGPIPE would by
        // default end the process.
        const ssize_t count = ::send(descriptor_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count < 0) {
            // Goes back through wait_for(), so a full socket buffer does not become a busy loop.
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            error_ = socket_error_text(errno);
            return false;
        }
        if (count == 0) {
            error_ = "the caster closed the connection";
            return false;
        }
        // send() may take only part of the bytes; the next pass goes on from here.
        sent += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace zavrin::gnss
