#pragma once

// One way for a bridge to run work off the GUI thread: the job runs on the application's thread
// pool, any exception it throws ends at the job's boundary as the operator's sentence, and the
// outcome is handed back on the bridge's own thread, where its properties may change.

#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// Starts the job on the application's thread pool. The future always holds an outcome and never
// an exception, so taking its result cannot throw on the GUI thread.
template <typename Job>
QFuture<JobOutcome<JobResultOf<Job>>> start_bridge_job(std::string context, Job job) {
    return QtConcurrent::run(
        QThreadPool::globalInstance(),
        [context = std::move(context), job = std::move(job)]() mutable { return run_guarded(context, job); });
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
