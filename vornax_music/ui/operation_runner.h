#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "vornax_music/platform/callbacks.h"

namespace vornax {

// How an operation ended when it did not return its result.
struct OperationFailure {
    // The error kind's name ("ProcessingError"); empty for a failure that is not one of ours.
    QString kind;
    // Complete Russian text for the user.
    QString message;
    // The user asked for the stop (one of the cancellation kinds).
    bool cancelled = false;

    bool operator==(const OperationFailure&) const = default;
};

// Turns the exception being handled into a failure record. Call only inside a catch block.
OperationFailure current_failure();

namespace detail {

// The meeting point of a worker thread and the window thread. The worker posts closures through
// it; they run on the runner's thread only while the runner exists and the operation they belong
// to is still the current one. Shared by both sides, so a worker that outlives its runner posts
// into nothing instead of into freed memory.
class OperationChannel {
  public:
    explicit OperationChannel(QObject* target) : target_(target) {}
    // Queues `call` for the target's thread unless the target is gone or `id` is stale.
    void post(quint64 id, std::function<void()> call);
    // After this, nothing is posted any more (the runner is going away).
    void close();
    quint64 current() const { return current_.load(); }
    void set_current(quint64 id) { current_.store(id); }

  private:
    std::mutex mutex_;
    QObject* target_;
    std::atomic<quint64> current_{0};
};

}  // namespace detail

// Runs one long operation at a time on a worker thread of its own (build, analysis, preview,
// export, adding files). The operation receives a progress and a cancel callback; its typed result
// or its failure comes back on the runner's thread through the handlers given to start. A result
// of an operation that was discarded or cancelled by shutdown is never delivered.
class OperationRunner : public QObject {
    Q_OBJECT

  public:
    template <typename Result>
    using Job = std::function<Result(const ProgressCallback&, const CancelCallback&)>;

    template <typename Result>
    struct Handlers {
        std::function<void(int, const QString&)> progress;
        std::function<void(Result)> finished;
        std::function<void(const OperationFailure&)> failed;
    };

    explicit OperationRunner(QObject* parent = nullptr);
    // Shuts down (bounded) so no worker outlives the runner still reporting into it.
    ~OperationRunner() override;

    // Starts `job` on a new worker thread; false (nothing started) while another operation runs.
    template <typename Result>
    bool start(Job<Result> job, Handlers<Result> handlers);

    // A closure for the next operation to start (make it right before start and capture it in
    // the job): the job calls it from its thread to hand over a partial result, such as one file
    // finished while others are still in work. `handler` runs on the runner's thread, in the
    // order of the calls, only while that operation is current.
    template <typename Value>
    std::function<void(Value)> sink_for_next(std::function<void(Value)> handler);

    // True from start until the operation's result or failure has been delivered.
    bool running() const { return running_; }
    // Asks the running operation to stop; its failure (cancelled) still arrives.
    void cancel();
    // Forgets the running operation: it is asked to stop and nothing of it is delivered.
    void discard();
    // Discards the running operation and waits at most `timeout_ms` for every worker thread to
    // end. True when all ended; a worker still running afterwards only touches what its job
    // owns (its own copies and shared pointers) and is deleted when it ends.
    bool shutdown(int timeout_ms = SHUTDOWN_TIMEOUT_MS);
    // The same, waiting until `deadline` at most (shared by several runners going down together).
    bool shutdown(const QDeadlineTimer& deadline);

    // Longest wait of a shutdown: cancelled operations end within a second.
    static constexpr int SHUTDOWN_TIMEOUT_MS = 5000;

  Q_SIGNALS:
    // The current operation has delivered its result or failure, or was discarded.
    void idle();

  private:
    // Starts a thread running `body` as operation `id`.
    void launch(quint64 id, std::function<void()> body);
    // The operation `id` delivered its outcome: the runner is free again.
    void finish(quint64 id);
    void thread_ended(quint64 id);

    std::shared_ptr<detail::OperationChannel> channel_;
    std::shared_ptr<std::atomic<bool>> cancel_flag_;
    quint64 next_id_ = 0;
    bool running_ = false;
    // Threads that have not ended yet, current and winding down, by operation.
    std::vector<std::pair<quint64, QThread*>> threads_;
};

// Stops several runners within one deadline, as closing a window does: every runner is
// discarded before any is waited for, then all their workers are waited for against the same
// `timeout_ms`, so the wait is one bound however many runners there are. True when all ended.
bool shutdown_together(const QList<OperationRunner*>& runners,
                       int timeout_ms = OperationRunner::SHUTDOWN_TIMEOUT_MS);

template <typename Result>
bool OperationRunner::start(Job<Result> job, Handlers<Result> handlers) {
    if (running_) return false;
    const quint64 id = ++next_id_;
    running_ = true;
    channel_->set_current(id);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    cancel_flag_ = flag;
    auto channel = channel_;
    auto shared = std::make_shared<Handlers<Result>>(std::move(handlers));
    launch(id, [this, id, flag, channel, shared, job = std::move(job)] {
        const ProgressCallback progress = [id, channel, shared](int value, const QString& text) {
            if (!shared->progress) return;
            channel->post(id, [shared, value, text] { shared->progress(value, text); });
        };
        const CancelCallback cancelled = [flag] { return flag->load(); };
        std::optional<Result> result;
        OperationFailure failure;
        try {
            result.emplace(job(progress, cancelled));
        } catch (...) {
            failure = current_failure();
        }
        if (result) {
            channel->post(id, [this, id, shared, value = std::move(*result)]() mutable {
                finish(id);
                if (shared->finished) shared->finished(std::move(value));
            });
        } else {
            channel->post(id, [this, id, shared, failure] {
                finish(id);
                if (shared->failed) shared->failed(failure);
            });
        }
    });
    return true;
}

template <typename Value>
std::function<void(Value)> OperationRunner::sink_for_next(std::function<void(Value)> handler) {
    const quint64 id = next_id_ + 1;
    auto channel = channel_;
    auto shared = std::make_shared<std::function<void(Value)>>(std::move(handler));
    return [id, channel, shared](Value value) {
        channel->post(id, [shared, value = std::move(value)]() mutable {
            (*shared)(std::move(value));
        });
    };
}

}  // namespace vornax
