#include "recording/mcap_recording_sink.hpp"
#include "recording/threaded_recording_sink.hpp"
#include "sink_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace zavrin::recording {
namespace {

using namespace std::chrono_literals;

// An inner sink that records the order of what it receives and can be held inside a write.
struct FakeLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> calls;
    bool hold = false;  // writes wait while set
    bool inside_write = false;
    int closes = 0;
    bool close_result = true;
    bool fail_metadata = false;
    bool throw_on_packet = false;
    bool out_of_room_after_packet = false;
    bool drop_packets = false;  // each packet is counted as dropped, as a full disk drops them
    std::uint64_t dropped = 0;
};

class FakeSink : public RecordingSink {
public:
    explicit FakeSink(std::shared_ptr<FakeLog> log) : log_(std::move(log)) {}
    bool ok() const override { return true; }
    bool write_packet(const domain::RawPacket& p) override {
        enter("packet " + std::to_string(p.host_time_ns));
        std::lock_guard lock(log_->mutex);
        if (log_->throw_on_packet) throw std::runtime_error("disk exploded");
        if (log_->drop_packets) ++log_->dropped;
        if (log_->out_of_room_after_packet) {
            out_of_room_ = true;
            error_ = "this volume is out of room, writing x";
        }
        return true;
    }
    bool write_camera_frame(const camera::CameraFrame& f) override {
        enter("frame " + std::to_string(f.bytes.size()));
        return true;
    }
    bool write_metadata(const std::string& name, const MetadataEntries&) override {
        enter("metadata " + name);
        std::lock_guard lock(log_->mutex);
        if (log_->fail_metadata) error_ = "metadata failed";
        return !log_->fail_metadata;
    }
    bool close() override {
        std::lock_guard lock(log_->mutex);
        ++log_->closes;
        log_->calls.push_back("close");
        return log_->close_result;
    }
    std::uint64_t dropped() const override {
        std::lock_guard lock(log_->mutex);
        return log_->dropped;
    }
    bool out_of_space() const override { return out_of_room_; }
    std::string error_text() const override { return error_; }

private:
    void enter(const std::string& call) {
        std::unique_lock lock(log_->mutex);
        log_->inside_write = true;
        log_->changed.notify_all();
        log_->changed.wait(lock, [&] { return !log_->hold; });
        log_->calls.push_back(call);
        log_->inside_write = false;
        log_->changed.notify_all();
    }
    std::shared_ptr<FakeLog> log_;
    bool out_of_room_ = false;
    std::string error_;
};

domain::RawPacket packet(std::uint64_t t) {
    return {{1, 2, 3}, t};
}

camera::CameraFrame frame(std::size_t size) {
    camera::CameraFrame f;
    f.bytes.assign(size, 7);
    return f;
}

struct Fixture {
    std::shared_ptr<FakeLog> log = std::make_shared<FakeLog>();
    std::unique_ptr<ThreadedRecordingSink> sink;
    Fixture(std::uint64_t max_packet_bytes = 16ull << 20, std::uint64_t max_bytes = 64ull << 20) {
        sink = std::make_unique<ThreadedRecordingSink>(std::make_unique<FakeSink>(log), max_packet_bytes,
                                                       max_bytes);
    }
    // Blocks the writer inside the inner sink with one packet.
    void block_writer() {
        {
            std::lock_guard lock(log->mutex);
            log->hold = true;
        }
        ASSERT_TRUE(sink->write_packet(packet(0)));
        std::unique_lock lock(log->mutex);
        ASSERT_TRUE(log->changed.wait_for(lock, 5s, [&] { return log->inside_write; }));
    }
    void release_writer() {
        std::lock_guard lock(log->mutex);
        log->hold = false;
        log->changed.notify_all();
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(log->mutex);
        return log->calls;
    }
};

// The packet queue is bounded by the memory its packets take, each counted with what its place in
// the queue costs: a total exactly at the budget is taken, the packet beyond it is refused and
// counted, nothing queued is displaced, and the queue takes packets again once the writer moves.
TEST(ThreadedSinkTest, PacketMemoryBoundRefusesTheNewestAndRecovers) {
    const std::uint64_t small = queued_packet_size(packet(0));  // 3 bytes and the queue's own cost
    ASSERT_EQ(small, 3 + kQueuedPacketOverheadBytes);
    const domain::RawPacket large{std::vector<std::uint8_t>(1278, 9), 50000};
    Fixture f(8000 * small + queued_packet_size(large));
    f.block_writer();
    for (std::uint64_t i = 1; i <= 8000; ++i) ASSERT_TRUE(f.sink->write_packet(packet(i))) << i;
    EXPECT_EQ(f.sink->queued_packet_bytes(), 8000 * small);
    ASSERT_TRUE(f.sink->write_packet(large));  // exactly the budget
    EXPECT_FALSE(f.sink->write_packet(packet(99999)));
    EXPECT_FALSE(f.sink->write_packet(domain::RawPacket{{}, 99998}));  // an empty packet costs its place
    EXPECT_EQ(f.sink->dropped(), 2u);
    EXPECT_EQ(f.sink->queued_packet_bytes(), 8000 * small + queued_packet_size(large));
    f.release_writer();
    // As soon as the writer takes packets off the queue, new ones are accepted again.
    bool accepted = false;
    for (int i = 0; i < 500 && !accepted; ++i) {
        accepted = f.sink->write_packet(packet(10000));
        if (!accepted) std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(accepted);
    EXPECT_TRUE(f.sink->close());
    EXPECT_EQ(f.sink->queued_packet_bytes(), 0u);
    const auto calls = f.calls();
    EXPECT_EQ(calls.size(), 8000u + 3u + 1u);
    EXPECT_EQ(calls[1], "packet 1");  // order of acceptance
    EXPECT_EQ(calls[8001], "packet 50000");
    EXPECT_EQ(calls.back(), "close");
    // A packet larger than the whole budget is refused even by an empty queue.
    Fixture g(queued_packet_size(large) - 1);
    EXPECT_FALSE(g.sink->write_packet(large));
    EXPECT_TRUE(g.sink->write_packet(packet(1)));
    EXPECT_EQ(g.sink->dropped(), 1u);
}

// A point datagram of two single returns, 46 bytes.
domain::RawPacket two_returns(std::uint64_t t) {
    domain::RawPacket p{std::vector<std::uint8_t>(18 + 2 * 14, 0), t};
    p.bytes[9] = 2;
    return p;
}

// What the writer holds for the disk, the packet in its hands among it, is pending until the
// inner sink has taken it, and the oldest of it has waited since it was accepted.
TEST(ThreadedSinkTest, WhatWaitsForTheDiskIsPendingUntilWrittenAndAges) {
    Fixture f;
    EXPECT_EQ(f.sink->pending_packets(), PendingPackets{});
    EXPECT_EQ(f.sink->oldest_pending_seconds(), 0.0);
    f.block_writer();
    for (std::uint64_t i = 1; i <= 4; ++i) ASSERT_TRUE(f.sink->write_packet(two_returns(i)));
    EXPECT_EQ(f.sink->pending_packets(), (PendingPackets{5, 3 + 4 * 46, 8}));
    const double first = f.sink->oldest_pending_seconds();
    EXPECT_GT(first, 0.0);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (f.sink->oldest_pending_seconds() < first + 0.05 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GE(f.sink->oldest_pending_seconds(), first + 0.05) << "the wait grows while the disk is held";
    f.release_writer();
    while (f.sink->pending_packets().packets > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(f.sink->pending_packets(), PendingPackets{});
    EXPECT_EQ(f.sink->oldest_pending_seconds(), 0.0);
    EXPECT_TRUE(f.sink->close());
}

TEST(ThreadedSinkTest, FrameByteBudgetIsExact) {
    Fixture f(16ull << 20, 1000);
    f.block_writer();
    EXPECT_TRUE(f.sink->write_camera_frame(frame(600)));
    EXPECT_TRUE(f.sink->write_camera_frame(frame(400)));  // exactly the budget
    EXPECT_FALSE(f.sink->write_camera_frame(frame(1)));
    EXPECT_FALSE(f.sink->write_camera_frame(frame(0)));  // empty image
    EXPECT_EQ(f.sink->refused_frames(), 2u);
    EXPECT_EQ(f.sink->dropped(), 0u);  // refused frames are not dropped packets
    f.release_writer();
    EXPECT_TRUE(f.sink->close());
    Fixture g(16ull << 20, 1000);
    EXPECT_FALSE(g.sink->write_camera_frame(frame(1001)));  // larger than the budget alone
}

TEST(ThreadedSinkTest, MetadataGoesFirstAndFramesWaitForPackets) {
    Fixture f;
    f.block_writer();
    ASSERT_TRUE(f.sink->write_camera_frame(frame(5)));
    ASSERT_TRUE(f.sink->write_packet(packet(1)));
    ASSERT_TRUE(f.sink->write_packet(packet(2)));
    ASSERT_TRUE(f.sink->write_metadata("zavrin.capture_config", {{"profile", "forest"}}));
    f.release_writer();
    EXPECT_TRUE(f.sink->close());
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"packet 0", "metadata zavrin.capture_config", "packet 1",
                                                   "packet 2", "frame 5", "close"}));
}

TEST(ThreadedSinkTest, CloseRefusesWritesAndClosesOnce) {
    Fixture f;
    ASSERT_TRUE(f.sink->ok());
    ASSERT_TRUE(f.sink->write_packet(packet(1)));
    EXPECT_TRUE(f.sink->close());
    EXPECT_FALSE(f.sink->ok());
    EXPECT_FALSE(f.sink->write_packet(packet(2)));
    EXPECT_FALSE(f.sink->write_camera_frame(frame(3)));
    EXPECT_FALSE(f.sink->write_metadata("x", {}));
    EXPECT_EQ(f.sink->dropped(), 0u);
    EXPECT_TRUE(f.sink->close());
    EXPECT_EQ(f.log->closes, 1);
}

TEST(ThreadedSinkTest, InnerCloseFailureIsTheResult) {
    Fixture f;
    f.log->close_result = false;
    EXPECT_FALSE(f.sink->close());
    EXPECT_FALSE(f.sink->close());
}

TEST(ThreadedSinkTest, DestructorDrainsEverything) {
    auto log = std::make_shared<FakeLog>();
    {
        ThreadedRecordingSink sink(std::make_unique<FakeSink>(log), 1 << 20, 1 << 20);
        for (int i = 0; i < 100; ++i) sink.write_packet(packet(i));
        sink.write_camera_frame(frame(10));
    }
    EXPECT_EQ(log->calls.size(), 102u);
    EXPECT_EQ(log->calls.back(), "close");
}

TEST(ThreadedSinkTest, InnerFailuresAreMirroredAfterTheNextItem) {
    Fixture f;
    f.log->fail_metadata = true;
    ASSERT_TRUE(f.sink->write_metadata("m", {}));
    f.log->out_of_room_after_packet = true;
    ASSERT_TRUE(f.sink->write_packet(packet(1)));
    for (int i = 0; i < 500 && !f.sink->out_of_space(); ++i) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(f.sink->out_of_space());
    EXPECT_TRUE(f.sink->ok());  // ok only tells the state at construction and closing
    EXPECT_EQ(f.sink->error_text(), "this volume is out of room, writing x");
}

struct ClosingRecordCase {
    const char* name;
    bool no_room_for_it;
};

class ThreadedClosingRecord : public ::testing::TestWithParam<ClosingRecordCase> {};

// The record a recording ends with is made and written after every packet still queued, from the
// count of all the file lacks: what the queue refused and what the inner sink dropped of the rest.
TEST_P(ThreadedClosingRecord, FollowsEveryQueuedPacketAndCountsThemAll) {
    Fixture f(3 * queued_packet_size(packet(0)));
    f.log->drop_packets = true;
    f.log->fail_metadata = GetParam().no_room_for_it;
    f.block_writer();  // packet 0 in the writer's hands, three more fit in the queue
    int refused = 0;
    for (std::uint64_t t = 1; t <= 5; ++t) refused += f.sink->write_packet(packet(t)) ? 0 : 1;
    ASSERT_EQ(refused, 2);
    std::optional<std::uint64_t> counted;
    auto closing = std::async(std::launch::async, [&f, &counted] {
        return f.sink->close_with_records({{"loss", [&counted](std::uint64_t dropped) {
                                                counted = dropped;
                                                return MetadataEntries{{"dropped", std::to_string(dropped)}};
                                            }}});
    });
    // The close has begun while packets still wait for the writer.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (f.sink->ok() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(f.sink->ok());
    f.release_writer();
    ASSERT_EQ(closing.wait_for(60s), std::future_status::ready);
    const CloseOutcome outcome = closing.get();
    EXPECT_TRUE(outcome.closed);
    EXPECT_EQ(outcome.records_written, !GetParam().no_room_for_it);
    EXPECT_EQ(counted, 6u);
    EXPECT_EQ(f.sink->dropped(), 6u);
    EXPECT_EQ(f.calls(), (std::vector<std::string>{"packet 0", "packet 1", "packet 2", "packet 3",
                                                   "metadata loss", "close"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, ThreadedClosingRecord,
                         ::testing::Values(ClosingRecordCase{"Written", false},
                                           ClosingRecordCase{"NoRoomForIt", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadedSinkTest, WriterThreadTurnsExceptionsIntoErrorText) {
    Fixture f;
    f.log->throw_on_packet = true;
    ASSERT_TRUE(f.sink->write_packet(packet(1)));
    ASSERT_TRUE(f.sink->write_camera_frame(frame(4)));  // still passed on after the exception
    EXPECT_FALSE(f.sink->close());
    EXPECT_TRUE(f.sink->out_of_space());
    EXPECT_EQ(f.sink->error_text(), "recording writer: disk exploded");
    const auto calls = f.calls();
    EXPECT_EQ(calls, (std::vector<std::string>{"packet 1", "frame 4", "close"}));
}

}  // namespace
}  // namespace zavrin::recording

namespace zavrin::recording {
namespace {

// The real pair as a capture uses it: everything queued reaches the session file.
TEST(ThreadedSinkTest, FeedsARealSessionFile) {
    testing::TempDir dir;
    const auto path = dir / "zavrin-session-1.mcap";
    ThreadedRecordingSink sink(std::make_unique<McapRecordingSink>(path, kDefaultFreeSpaceReserve),
                               16ull << 20, 64ull << 20);
    ASSERT_TRUE(sink.ok());
    ASSERT_TRUE(sink.write_metadata("zavrin.capture_config", {{"profile", "outdoor"}}));
    std::uint32_t accepted = 0;
    for (std::uint32_t i = 0; i < 20000; ++i) accepted += sink.write_packet(testing::packet(i, 300)) ? 1 : 0;
    EXPECT_TRUE(sink.close());
    EXPECT_EQ(sink.file_path(), path);
    EXPECT_EQ(sink.dropped(), 20000u - accepted);
    const auto content = testing::read_session_file(path);
    EXPECT_TRUE(content.problems.empty());
    EXPECT_EQ(content.messages.size(), accepted);
    ASSERT_EQ(content.metadata.size(), 1u);
}

}  // namespace
}  // namespace zavrin::recording
