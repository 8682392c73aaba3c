#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax {

// One run per key, shared: a caller asking for a key whose run is under way waits for it, a later
// caller takes its kept result. A run that fails (or is cancelled) is not kept, and a caller that
// was waiting for it runs its own. At most `limit` results are kept (0: no limit); reaching it
// forgets them all. Safe to use from several threads.
template <typename Result>
class SharedRuns {
  public:
    explicit SharedRuns(std::size_t limit = 0) : limit_(limit) {}

    // The result for `key`: `run()`'s when none is kept or under way, else that one. A waiting
    // caller asks `cancelled` every 0.1 s; on true it calls `raise_cancelled` and otherwise throws
    // ProcessingError(`cancelled_message`). `run`'s failure reaches its caller.
    Result get(const QString& key, const std::function<Result()>& run,
               const CancelCallback& cancelled, const RaiseCancelled& raise_cancelled,
               const QString& cancelled_message) {
        for (;;) {
            std::promise<Result> promise;
            std::shared_future<Result> pending;
            bool mine = false;
            {
                std::lock_guard lock(mutex_);
                const auto found = entries_.find(key);
                if (found != entries_.end()) {
                    pending = found->second;
                } else {
                    if (limit_ > 0 && entries_.size() >= limit_) entries_.clear();
                    pending = promise.get_future().share();
                    entries_.emplace(key, pending);
                    ++runs_;
                    mine = true;
                }
            }
            if (mine) {
                try {
                    Result result = run();
                    promise.set_value(result);
                    return result;
                } catch (...) {
                    {
                        std::lock_guard lock(mutex_);
                        entries_.erase(key);
                    }
                    promise.set_exception(std::current_exception());
                    throw;
                }
            }
            while (pending.wait_for(WAIT_SLICE) != std::future_status::ready) {
                if (is_cancelled(cancelled)) {
                    if (raise_cancelled) raise_cancelled();
                    throw ProcessingError(cancelled_message);
                }
            }
            try {
                return pending.get();
            } catch (...) {
                // That run failed or was stopped and is not kept: run our own.
            }
        }
    }

    // The kept result for `key`, without waiting for one under way.
    std::optional<Result> find(const QString& key) const {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        if (found == entries_.end() || !_ready(found->second)) return std::nullopt;
        return found->second.get();
    }

    // Whether a run for `key` is under way now.
    bool under_way(const QString& key) const {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(key);
        return found != entries_.end() && !_ready(found->second);
    }

    // How many runs have started since the last clear().
    std::size_t runs() const {
        std::lock_guard lock(mutex_);
        return runs_;
    }

    // Forgets every kept result (runs under way finish for their callers).
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
        runs_ = 0;
    }

  private:
    static constexpr std::chrono::milliseconds WAIT_SLICE{100};

    static bool _ready(const std::shared_future<Result>& future) {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::map<QString, std::shared_future<Result>> entries_;
    std::size_t runs_ = 0;
};

}  // namespace vornax
