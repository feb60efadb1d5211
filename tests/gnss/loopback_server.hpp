#pragma once

// A scripted TCP server on 127.0.0.1 with an ephemeral port, for the NTRIP tests: each accepted
// connection runs the script on its own thread; everything the client sent is recorded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zavrin::gnss::testing_support {

class LoopbackConnection {
public:
    explicit LoopbackConnection(int descriptor, std::atomic<bool>& stop,
                                std::function<void(const std::string&)> record)
        : descriptor_(descriptor), stop_(stop), record_(std::move(record)) {}

    // Reads until the text has arrived (or the time runs out); true when it did.
    bool read_until(const std::string& marker, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline && !stop_) {
            if (received_.find(marker) != std::string::npos) return true;
            read_some(50);
        }
        return received_.find(marker) != std::string::npos;
    }
    void read_some(int wait_ms) {
        pollfd waiting{descriptor_, POLLIN, 0};
        if (::poll(&waiting, 1, wait_ms) <= 0) return;
        char buffer[4096];
        const ssize_t count = ::recv(descriptor_, buffer, sizeof buffer, 0);
        if (count > 0) {
            received_.append(buffer, static_cast<std::size_t>(count));
            record_(std::string(buffer, static_cast<std::size_t>(count)));
        }
    }
    void send(const std::string& bytes) { ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(const std::vector<std::uint8_t>& bytes) {
        ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    // Keeps the connection open, reading what comes, for the given time or until the server stops.
    void hold(std::chrono::milliseconds time) {
        const auto deadline = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < deadline && !stop_) read_some(20);
    }
    bool stopping() const { return stop_; }

private:
    int descriptor_;
    std::atomic<bool>& stop_;
    std::function<void(const std::string&)> record_;
    std::string received_;
};

class LoopbackServer {
public:
    using Script = std::function<void(LoopbackConnection&)>;

    explicit LoopbackServer(Script script) : script_(std::move(script)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~LoopbackServer() {
        stop_ = true;
        acceptor_.join();
        for (auto& worker : workers_) worker.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    std::string received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void accept_loop() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int descriptor = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (descriptor < 0) continue;
            ++connections_;
            workers_.emplace_back([this, descriptor] {
                LoopbackConnection connection(descriptor, stop_, [this](const std::string& bytes) {
                    std::lock_guard lock(mutex_);
                    received_ += bytes;
                });
                script_(connection);
                ::shutdown(descriptor, SHUT_RDWR);
                ::close(descriptor);
            });
        }
    }

    Script script_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::string received_;
};

}  // namespace zavrin::gnss::testing_support
