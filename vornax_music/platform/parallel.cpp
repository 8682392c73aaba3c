#include "vornax_music/platform/parallel.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace vornax {

int worker_count() {
    bool ok = false;
    const int jobs = qEnvironmentVariableIntValue("KRT_JOBS", &ok);
    if (ok && jobs > 0) return jobs;
    return std::max(1, QThread::idealThreadCount());
}

void run_parallel(int count, int workers,
                  const std::function<void(int index, const CancelCallback& cancelled)>& task,
                  const CancelCallback& cancelled) {
    if (count <= 0) return;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex failure_mutex;
    std::exception_ptr failure;
    const CancelCallback stop = [&] { return failed.load() || is_cancelled(cancelled); };
    const ToolPriority priority = current_tool_priority();
    const auto work = [&] {
        const ScopedToolPriority inherited(priority);
        for (int index = next++; index < count && !failed.load(); index = next++) {
            try {
                task(index, stop);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                failed = true;
            }
        }
    };
    std::vector<std::thread> threads;
    const int extra = std::min(std::max(1, workers), count) - 1;
    for (int i = 0; i < extra; ++i) threads.emplace_back(work);
    work();
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

SharedCallbacks::SharedCallbacks(ProgressCallback progress, CancelCallback cancelled)
    : progress_(std::move(progress)), cancelled_(std::move(cancelled)) {}

void SharedCallbacks::report(int percent, const QString& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    last_percent_ = std::max(last_percent_, percent);
    vornax::report(progress_, last_percent_, message);
}

bool SharedCallbacks::cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return is_cancelled(cancelled_);
}

ProgressCallback SharedCallbacks::progress_callback() {
    return [this](int percent, const QString& message) { report(percent, message); };
}

CancelCallback SharedCallbacks::cancel_callback() {
    return [this] { return cancelled(); };
}

}  // namespace vornax
