#pragma once

// A live capture over the real capture bridge, recording the stand-in Avia on the loopback
// network, with the application log writing its file: what the operator and the log are told
// when the device's streams fall silent and flow again.

#include "bridges/capture_session_bridge.hpp"
#include "capture/capture_sources.hpp"
#include "capture/capture_timeline.hpp"
#include "livox_avia/fake_avia_process.hpp"
#include "platform/host_clock.hpp"
#include "platform/warnings.hpp"
#include "replay/session_reader.hpp"
#include "shell/app_log.hpp"
#include "shell/message_handler.hpp"
#include "support/qt_test_environment.hpp"
#include "support/run_events_until.hpp"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop::test {

// The driver's own silence limits; the rest shortened so the stand-in is found again quickly.
inline livox_avia::LiveAviaTimings quick_reconnect_timings() {
    livox_avia::LiveAviaTimings timings;
    timings.receive_wait_ms = 20;
    timings.probe_interval_ms = 50;
    timings.probe_interval_max_ms = 500;
    timings.handshake_timeout_ms = 1000;
    timings.command_timeout_ms = 300;
    timings.heartbeat_period_ms = 200;
    timings.reconnect_pause_ms = 300;
    return timings;
}

// One dated line of the log file: its time and what follows the date.
struct LogLine {
    QDateTime at;
    QString rest;  // "WARN   [lidar] Livox Avia lost: ..."
};

class DeviceSilence : public ::testing::Test {
protected:
    void SetUp() override {
        const QString name =
            QString::fromStdString(::testing::UnitTest::GetInstance()->current_test_info()->name());
        ::setenv("XDG_DATA_HOME", qPrintable(make_test_folder(QStringLiteral("silence-") + name)), 1);
        previous_handler_ = qInstallMessageHandler(log_message_handler);
        // The lower areas' warnings reach the log as in the program.
        platform::set_warning_sink(forward_platform_warning);
        log_ = std::make_unique<AppLog>();
        make_capture(quick_reconnect_timings());
    }
    // A capture whose driver keeps these timings, in place of the one made at the start.
    void make_capture(const livox_avia::LiveAviaTimings& timings) {
        capture_.reset();
        capture_ = std::make_unique<CaptureSessionBridge>(
            nullptr, std::make_unique<capture::StandardSourceFactory>(std::function<bool()>{},
                                                                      recording::McapSinkHooks{}, timings));
        capture_->setCaptureDirectory(QString::fromStdString(fresh_folder("silence-captures").string()));
    }
    void TearDown() override {
        capture_.reset();
        log_.reset();
        platform::set_warning_sink(nullptr);
        qInstallMessageHandler(previous_handler_);
    }

    // Starts the stand-in and a capture of it, and records until `packets` are in the file.
    void start_capture(std::vector<std::string> fake_arguments, std::uint64_t packets = 300) {
        ASSERT_EQ(fake_.start(fake_arguments), "");
        capture_->useLiveAviaSource();
        // A minute at least: the stand-in is slow under load.
        ASSERT_TRUE(run_events_until([&] { return capture_->liveReady(); }, 60'000))
            << capture_->livePhaseLabel().toStdString();
        capture_->startCapture();
        ASSERT_TRUE(capture_->isCapturing());
        ASSERT_TRUE(recorded_more_than(packets));
    }

    bool run_events_until(const std::function<bool()>& condition, int deadline_ms) {
        return test_support::run_events_until(condition, deadline_ms);
    }
    bool recorded_more_than(std::uint64_t packets, int deadline_ms = 60'000) {
        return run_events_until(
            [&] { return static_cast<std::uint64_t>(capture_->packetsRecorded()) > packets; }, deadline_ms);
    }
    // Runs the window's events for that long, as time passes for the operator.
    void let_time_pass(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        run_events_until([&] { return std::chrono::steady_clock::now() >= end; }, 600'000);
    }

    std::vector<LogLine> log_lines() const {
        QFile file(log_->logFilePath());
        std::vector<LogLine> lines;
        if (!file.open(QIODevice::ReadOnly)) return lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts)) {
            lines.push_back({QDateTime::fromString(line.left(23), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")),
                             line.mid(25)});
        }
        return lines;
    }
    // The log file's lines that start, after their date, with `start`.
    std::vector<LogLine> logged(const QString& start) const {
        std::vector<LogLine> found;
        for (LogLine& line : log_lines()) {
            if (line.rest.startsWith(start)) found.push_back(std::move(line));
        }
        return found;
    }
    // Waits until the log file holds a line that starts so; the first such line.
    std::optional<LogLine> wait_for_logged(const QString& start, int deadline_ms) {
        std::optional<LogLine> found;
        run_events_until(
            [&] {
                const auto lines = logged(start);
                if (!lines.empty()) found = lines.front();
                return found.has_value();
            },
            deadline_ms);
        return found;
    }

    // The session file's packets, read back after the stop.
    replay::SessionContents stop_and_read() {
        capture_->stopCapture();
        EXPECT_FALSE(capture_->isCapturing());
        const replay::SessionContents contents = replay::read_session(capture_->sessionPath().toStdString());
        EXPECT_EQ(contents.error, "");
        return contents;
    }

    livox_avia::testing_support::FakeAviaProcess fake_;
    std::unique_ptr<AppLog> log_;
    std::unique_ptr<CaptureSessionBridge> capture_;
    QtMessageHandler previous_handler_ = nullptr;
};

// Packets of the file on the host clock within [from, to).
inline std::size_t packets_between(const replay::SessionContents& contents, std::uint64_t from_ns,
                                   std::uint64_t to_ns) {
    std::size_t count = 0;
    for (const auto& packet : contents.packets) {
        if (packet.host_time_ns >= from_ns && packet.host_time_ns < to_ns) ++count;
    }
    return count;
}

inline std::uint64_t host_now() {
    return platform::host_now_ns();
}

}  // namespace zavrin::desktop::test
