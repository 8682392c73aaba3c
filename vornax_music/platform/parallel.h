#pragma once

#include <QString>
#include <functional>
#include <future>
#include <mutex>
#include <semaphore>

#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax {

// How many tasks of one operation run at once: the KRT_JOBS environment variable when it holds a
// positive whole number, else the number of cores; at least 1.
int worker_count();

// Runs task(0) … task(count − 1) on up to `workers` threads (the calling thread included) and
// returns when all have ended. Each task gets a cancel callback that answers true once the
// caller's `cancelled` does or once another task has failed, so the others stop at their next
// cancellation point. The failure that happened first is rethrown; the cancellations it caused in
// the other tasks are dropped.
void run_parallel(int count, int workers,
                  const std::function<void(int index, const CancelCallback& cancelled)>& task,
                  const CancelCallback& cancelled = {});

// Runs `step` on a thread of its own, beside the caller, with the caller's tool priority
// (tool_run.h); the future gives its result or failure and, as std::async's, waits for the step
// when destroyed.
template <typename Step>
auto run_beside(Step&& step) -> std::future<decltype(step())> {
    return std::async(std::launch::async,
                      [priority = current_tool_priority(), step = std::forward<Step>(step)]() mutable {
                          const ScopedToolPriority inherited(priority);
                          return step();
                      });
}

// Progress and cancel callbacks made safe to call from several threads at once: calls are
// serialised and a percentage below one already reported is raised to it, so progress only
// moves forward.
class SharedCallbacks {
  public:
    SharedCallbacks(ProgressCallback progress, CancelCallback cancelled);
    void report(int percent, const QString& message);
    bool cancelled();
    ProgressCallback progress_callback();
    CancelCallback cancel_callback();

  private:
    std::mutex mutex_;
    ProgressCallback progress_;
    CancelCallback cancelled_;
    int last_percent_ = 0;
};

// At most `count` holders at once: bounds the number of heavy child processes of one operation.
class Slots {
  public:
    explicit Slots(int count) : free_(count) {}
    // Runs `step` while holding one slot.
    template <typename Step>
    auto hold(Step&& step) -> decltype(step()) {
        free_.acquire();
        struct Release {
            std::counting_semaphore<1024>& slots;
            ~Release() { slots.release(); }
        } release{free_};
        return step();
    }

  private:
    std::counting_semaphore<1024> free_;
};

}  // namespace vornax
