#include "vornax_music/ui/operation_runner.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <algorithm>

#include "vornax_music/platform/errors.h"

namespace vornax {

OperationFailure current_failure() {
    const FailureReport report = current_failure_report();
    return {report.kind, report.message, report.cancelled};
}

namespace detail {

void OperationChannel::post(quint64 id, std::function<void()> call) {
    const std::lock_guard lock(mutex_);
    if (!target_ || id != current_.load()) return;
    QObject* target = target_;
    // The check is repeated on arrival: the operation may have been discarded in between.
    QMetaObject::invokeMethod(
        target,
        [this, id, call = std::move(call)] {
            if (id == current_.load()) call();
        },
        Qt::QueuedConnection);
}

void OperationChannel::close() {
    const std::lock_guard lock(mutex_);
    target_ = nullptr;
    current_.store(0);
}

}  // namespace detail

OperationRunner::OperationRunner(QObject* parent)
    : QObject(parent), channel_(std::make_shared<detail::OperationChannel>(this)) {}

OperationRunner::~OperationRunner() {
    // A runner is usually destroyed with the widget that owns it, when that widget's own members
    // are gone already: its idle signal must not reach the owner any more.
    blockSignals(true);
    shutdown();
    channel_->close();
}

void OperationRunner::launch(quint64 id, std::function<void()> body) {
    QThread* thread = QThread::create(std::move(body));
    thread->setParent(this);
    threads_.emplace_back(id, thread);
    connect(thread, &QThread::finished, this, [this, id] { thread_ended(id); },
            Qt::QueuedConnection);
    thread->start();
}

void OperationRunner::finish(quint64 id) {
    if (!running_ || id != next_id_) return;
    running_ = false;
    channel_->set_current(0);
    Q_EMIT idle();
}

void OperationRunner::thread_ended(quint64 id) {
    const auto found = std::find_if(threads_.begin(), threads_.end(),
                                    [id](const auto& entry) { return entry.first == id; });
    if (found == threads_.end()) return;
    QThread* thread = found->second;
    threads_.erase(found);
    thread->wait();
    thread->deleteLater();
}

void OperationRunner::cancel() {
    if (running_ && cancel_flag_) cancel_flag_->store(true);
}

void OperationRunner::discard() {
    if (cancel_flag_) cancel_flag_->store(true);
    channel_->set_current(0);
    if (!running_) return;
    running_ = false;
    Q_EMIT idle();
}

bool OperationRunner::shutdown(int timeout_ms) { return shutdown(QDeadlineTimer(timeout_ms)); }

bool OperationRunner::shutdown(const QDeadlineTimer& deadline) {
    discard();
    bool all_ended = true;
    for (const auto& [id, thread] : threads_) {
        if (thread->wait(deadline)) {
            delete thread;
            continue;
        }
        // Still running after its cancel flag was raised: it owns everything it touches, so it
        // is left to end on its own and delete itself then.
        all_ended = false;
        thread->disconnect(this);
        thread->setParent(nullptr);
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
        // It may have ended between the wait and the connection, and then sends no more signal.
        if (thread->isFinished()) thread->deleteLater();
    }
    threads_.clear();
    return all_ended;
}

bool shutdown_together(const QList<OperationRunner*>& runners, int timeout_ms) {
    // Told to stop all at once, they wind down side by side while the first is waited for.
    for (OperationRunner* runner : runners) runner->discard();
    const QDeadlineTimer deadline(timeout_ms);
    bool all_ended = true;
    for (OperationRunner* runner : runners) all_ended = runner->shutdown(deadline) && all_ended;
    return all_ended;
}

}  // namespace vornax
