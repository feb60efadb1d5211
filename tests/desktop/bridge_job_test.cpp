#include "bridges/bridge_job.hpp"
#include "support/qt_test_environment.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

constexpr int kDeadlineMs = 30000;

struct JobCase {
    const char* name;
    std::function<int()> job;
    std::optional<int> value;
    std::string failure;
    bool standard_exception;
};

void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.name;
}

class BridgeJobOutcome : public ::testing::TestWithParam<JobCase> {};

// What the pool hands back for each way a job can end, including throws of no standard type.
TEST_P(BridgeJobOutcome, TurnsEveryEndIntoAValueOrTheSentence) {
    const JobCase& c = GetParam();
    QFuture<JobOutcome<int>> future = start_bridge_job("Could not repair the scan: ", c.job);
    future.waitForFinished();
    const JobOutcome<int> outcome = future.result();
    EXPECT_EQ(outcome.value, c.value);
    EXPECT_EQ(outcome.failure, c.failure);
    EXPECT_EQ(outcome.standard_exception, c.standard_exception);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, BridgeJobOutcome,
    ::testing::Values(JobCase{"returns", [] { return 42; }, 42, "", false},
                      JobCase{"throws_standard",
                              []() -> int { throw std::runtime_error("the disk is full"); }, std::nullopt,
                              "Could not repair the scan: the disk is full", true},
                      JobCase{"throws_bad_alloc", []() -> int { throw std::bad_alloc(); }, std::nullopt,
                              "Could not repair the scan: std::bad_alloc", true},
                      JobCase{"throws_int", []() -> int { throw 7; }, std::nullopt,
                              "Could not repair the scan: unknown error", false},
                      JobCase{"throws_string", []() -> int { throw std::string("not a std::exception"); },
                              std::nullopt, "Could not repair the scan: unknown error", false}),
    [](const ::testing::TestParamInfo<JobCase>& info) { return std::string(info.param.name); });

// The job runs on a pool thread and its outcome reaches the receiver on the GUI thread, where a
// bridge may change its properties.
TEST(BridgeJob, RunsOnThePoolAndDeliversOnTheGuiThread) {
    QObject receiver;
    std::atomic<QThread*> job_thread{nullptr};
    QThread* done_thread = nullptr;
    std::optional<JobOutcome<std::string>> delivered;
    auto* watcher = run_bridge_job(
        &receiver, "export stopped: ",
        [&job_thread] {
            job_thread = QThread::currentThread();
            return std::string("written");
        },
        [&](JobOutcome<std::string> outcome) {
            done_thread = QThread::currentThread();
            delivered = std::move(outcome);
        });
    ASSERT_NE(watcher, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, kDeadlineMs));
    EXPECT_NE(job_thread.load(), QCoreApplication::instance()->thread());
    EXPECT_EQ(done_thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(delivered->value, std::string("written"));
    EXPECT_TRUE(delivered->failure.empty());
}

TEST(BridgeJob, DeliversAThrowAsTheSentenceOnTheGuiThread) {
    QObject receiver;
    QThread* done_thread = nullptr;
    std::optional<JobOutcome<int>> delivered;
    run_bridge_job(
        &receiver, "Could not repair the scan: ", []() -> int { throw std::runtime_error("no such file"); },
        [&](JobOutcome<int> outcome) {
            done_thread = QThread::currentThread();
            delivered = std::move(outcome);
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return delivered.has_value(); }, kDeadlineMs));
    EXPECT_EQ(done_thread, QCoreApplication::instance()->thread());
    EXPECT_FALSE(delivered->value);
    EXPECT_EQ(delivered->failure, "Could not repair the scan: no such file");
}

// A bridge destroyed while its job runs is not called back; the job still ends on the pool.
TEST(BridgeJob, AReceiverGoneFirstIsNotCalled) {
    auto receiver = std::make_unique<QObject>();
    std::promise<void> release;
    auto released = release.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    bool called = false;
    run_bridge_job(
        receiver.get(), "",
        [released, finished] {
            released.wait();
            finished->store(true);
            return 1;
        },
        [&called](JobOutcome<int>) { called = true; });
    receiver.reset();
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished->load(); }, kDeadlineMs));
    QThreadPool::globalInstance()->waitForDone(kDeadlineMs);
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

// What the starting thread built before the start is what the job reads, and the job's own heap
// data reaches the GUI thread whole, both ways through Qt's pool and future (which the thread
// checker is told about).
TEST(BridgeJob, HandsItsDataOverWholeBothWays) {
    // A pool thread that already waits for work takes the job through Qt's queue alone, with no
    // thread start to order it.
    QFuture<JobOutcome<int>> warm_up = start_bridge_job("", [] { return 0; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return warm_up.isFinished(); }, kDeadlineMs));
    const auto input = std::make_shared<std::vector<int>>(1000);
    for (int i = 0; i < 1000; ++i) (*input)[static_cast<std::size_t>(i)] = i;
    QFuture<JobOutcome<std::vector<int>>> future = start_bridge_job("", [input] {
        std::vector<int> doubled;
        for (const int value : *input) doubled.push_back(2 * value);
        return doubled;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, kDeadlineMs));
    const JobOutcome<std::vector<int>> outcome = future.result();
    ASSERT_TRUE(outcome.value);
    ASSERT_EQ(outcome.value->size(), 1000u);
    EXPECT_EQ(outcome.value->back(), 1998);
}

// A job's reports reach the receiver on the receiver's thread, each once and in order, carrying
// what the job built for them.
TEST(BridgeJob, PostedCallsRunOnTheReceiversThreadInOrder) {
    QObject receiver;
    std::vector<std::string> lines;
    bool all_on_gui_thread = true;
    QFuture<JobOutcome<int>> future = start_bridge_job("", [&] {
        for (int i = 0; i < 50; ++i) {
            post_call(&receiver, [&, line = "line " + std::to_string(i)] {
                all_on_gui_thread = all_on_gui_thread && QThread::currentThread() == receiver.thread();
                lines.push_back(line);
            });
        }
        return 0;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines.size() == 50; }, kDeadlineMs));
    future.waitForFinished();
    EXPECT_TRUE(all_on_gui_thread);
    EXPECT_EQ(lines.front(), "line 0");
    EXPECT_EQ(lines.back(), "line 49");
}

// A job that outlives the object it reports to posts to the GUI thread, where the object is looked
// for; a report after the object has gone reaches nobody.
TEST(BridgeJob, AReportAfterItsObjectHasGoneReachesNobody) {
    auto target = std::make_unique<QObject>();
    QPointer<QObject> weak(target.get());
    std::promise<void> release;
    auto released = release.get_future().share();
    auto reached = std::make_shared<std::atomic<int>>(0);
    auto posted = std::make_shared<std::atomic<bool>>(false);
    QFuture<JobOutcome<int>> future = start_bridge_job("", [weak, released, reached, posted] {
        released.wait();
        post_to_gui([weak, reached] {
            if (weak) reached->fetch_add(1);
        });
        posted->store(true);
        return 0;
    });
    target.reset();
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted->load(); }, kDeadlineMs));
    future.waitForFinished();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(reached->load(), 0);
}

}  // namespace
}  // namespace zavrin::desktop
