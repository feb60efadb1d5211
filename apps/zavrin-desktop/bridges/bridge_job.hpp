#pragma once

// One way for a bridge to run work off the GUI thread: the job runs on the application's thread
// pool, any exception it throws ends at the job's boundary as the operator's sentence, and the
// outcome is handed back on the bridge's own thread, where its properties may change.

#include <QCoreApplication>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "bridges/thread_handover.hpp"

namespace zavrin::desktop {

// How a bridge job ended: what it returned, or the sentence of the exception that ended it.
template <typename T>
struct JobOutcome {
    std::optional<T> value;
    // Without a value: the job's context followed by the exception's text, or by "unknown error"
    // for an exception of no standard type.
    std::string failure;
    // The failure's text came from a standard exception (some sentences end differently for the
    // other kind).
    bool standard_exception = false;
};

struct JobFailure {
    std::string sentence;
    bool standard_exception = false;
};

// The failure of the exception being handled, after the context. Call only inside a catch block.
JobFailure current_job_failure(std::string_view context);

template <typename Job>
using JobResultOf = std::invoke_result_t<Job&>;

// Runs the job on the calling thread; nothing it throws leaves this call.
template <typename Job>
JobOutcome<JobResultOf<Job>> run_guarded(std::string_view context, Job& job) {
    JobOutcome<JobResultOf<Job>> outcome;
    try {
        outcome.value.emplace(job());
    } catch (...) {
        JobFailure failure = current_job_failure(context);
        outcome.failure = std::move(failure.sentence);
        outcome.standard_exception = failure.standard_exception;
    }
    return outcome;
}

// Called on the pool thread once a job has reported its end, while the task and what its job holds
// still live: a bridge may already see the job finished there. Tests hold a job at this point; it
// is empty otherwise.
inline std::atomic<void (*)()> after_job_reported{nullptr};

// One job on the thread pool: it runs the work guarded and reports the outcome to its future. The
// pool deletes it after run(). Its state is built on the starting thread and read on the pool's,
// so the start is a hand-over (see thread_handover.hpp); the outcome goes back under the future's
// own lock.
template <typename Job>
class BridgeJobTask final : public QRunnable {
public:
    using Outcome = JobOutcome<JobResultOf<Job>>;

    BridgeJobTask(std::string context, Job job) : context_(std::move(context)), job_(std::move(job)) {}

    // Starts the task on the pool, which owns it from then on.
    QFuture<Outcome> start(QThreadPool* pool) {
        promise_.setThreadPool(pool);
        // A wait on the future before a pool thread took the task runs it on the waiting thread.
        promise_.setRunnable(this);
        promise_.reportStarted();
        QFuture<Outcome> future = promise_.future();
        hand_over(this);
        pool->start(this);
        return future;
    }

    void run() override {
        take_over(this);
        if (!promise_.isCanceled()) promise_.reportAndMoveResult(run_guarded(context_, job_));
        promise_.reportFinished();
        if (void (*hold)() = after_job_reported.load()) hold();
    }

private:
    std::string context_;
    Job job_;
    QFutureInterface<Outcome> promise_;
};

// Starts the job on the application's thread pool. The future always holds an outcome and never
// an exception, so taking its result cannot throw on the GUI thread.
template <typename Job>
QFuture<JobOutcome<JobResultOf<Job>>> start_bridge_job(std::string context, Job job) {
    return (new BridgeJobTask<Job>(std::move(context), std::move(job)))->start(QThreadPool::globalInstance());
}

// A call a job posts to an object of another thread (QMetaObject::invokeMethod with a queued
// connection). Qt keeps the posted call in a counted object that either thread may free last, the
// count hidden in Qt Core; so the call is handed over once built, taken over before it runs and
// handed back after, and taken over again before it is freed.
template <typename Call>
class PostedCall {
public:
    explicit PostedCall(Call call) : call_(std::move(call)) {}
    PostedCall(PostedCall&& other) noexcept : call_(std::move(other.call_)) { hand_over(this); }
    PostedCall(const PostedCall&) = delete;
    PostedCall& operator=(const PostedCall&) = delete;
    PostedCall& operator=(PostedCall&&) = delete;
    ~PostedCall() { take_over(this); }

    void operator()() {
        take_over(this);
        call_();
        hand_over(this);
    }

private:
    Call call_;
};

// Posts `call` to run on the thread of `receiver`, which must outlive the posting.
template <typename Call>
void post_call(QObject* receiver, Call call) {
    QMetaObject::invokeMethod(receiver, PostedCall<Call>(std::move(call)), Qt::QueuedConnection);
}

// Posts `call` to the application's thread, for a job that may outlive the object it reports to:
// the call looks for that object there, on the object's own thread (through a QPointer it
// carries), never on the job's.
template <typename Call>
void post_to_gui(Call call) {
    if (QCoreApplication* application = QCoreApplication::instance()) post_call(application, std::move(call));
}

// Waits for a job's end, then looks at its outcome under the future's lock. The wait alone is
// ordered inside Qt Core, out of the thread checker's sight; the lock (taken by the job too when
// it handed its outcome in) shows it that the job's reads and writes came before whatever this
// thread does next, such as freeing what the job used. An empty future is no job and returns.
template <typename Outcome>
void wait_for_job(QFuture<Outcome> future) {
    future.waitForFinished();
    if (future.resultCount() > 0) static_cast<void>(*future.constBegin());
}

// Starts the job and hands its outcome to `done` on the receiver's thread once it has finished.
// The watcher belongs to the receiver and is deleted after `done`; when the receiver goes first,
// `done` is never called. A bridge that shows the job as busy, or waits for it, keeps the
// returned watcher until `done` runs.
template <typename Job, typename Done>
QFutureWatcher<JobOutcome<JobResultOf<Job>>>* run_bridge_job(QObject* receiver, std::string context, Job job,
                                                             Done done) {
    using Outcome = JobOutcome<JobResultOf<Job>>;
    auto* watcher = new QFutureWatcher<Outcome>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, done = std::move(done)]() mutable {
                         watcher->deleteLater();
                         done(watcher->result());
                     });
    watcher->setFuture(start_bridge_job(std::move(context), std::move(job)));
    return watcher;
}

}  // namespace zavrin::desktop
