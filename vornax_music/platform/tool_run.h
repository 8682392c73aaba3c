#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "vornax_music/platform/callbacks.h"

namespace vornax {

// What a finished child process left behind. Output is decoded as UTF-8, undecodable bytes
// replaced. Standard output is kept up to 16 MB; of a longer standard error only the first 64 KB
// and the last megabyte are kept, cut at line breaks and joined by a line "[…]".
struct ToolResult {
    int exit_code = 0;
    QString std_out;
    QString std_err;

    // Last non-blank line of standard error, trimmed; empty when standard error is blank.
    QString last_error_line() const;
};

// How the children a thread starts share the processor with everything else. The work an
// operation waits for first runs at the normal priority; work beside it that would end sooner
// anyway asks for less (nice 10; below normal on Windows), so it fills the cores without slowing
// that path down.
enum class ToolPriority { NORMAL, LOWER };

// The priority of the children this thread starts, while the object lives. Threads started by
// run_parallel and run_beside (parallel.h) take over the priority of the thread starting them.
class ScopedToolPriority {
  public:
    explicit ScopedToolPriority(ToolPriority priority);
    ~ScopedToolPriority();
    ScopedToolPriority(const ScopedToolPriority&) = delete;
    ScopedToolPriority& operator=(const ScopedToolPriority&) = delete;

  private:
    ToolPriority previous_;
};

// The priority of the children this thread starts now.
ToolPriority current_tool_priority();

// Raises the caller's own cancellation error; must throw.
using RaiseCancelled = std::function<void()>;

// Starts `program` with `arguments` (never through a shell), waits in slices of 0.2 s and after
// each slice asks `cancelled`: on true the child is terminated and reaped and `raise_cancelled`
// is called. When `timeout_seconds` is given and the monotonic time since the start exceeds it,
// the child is killed and reaped and ToolTimeoutError(timeout_message) is thrown.
// A program that cannot be started throws ProcessingError naming it.
// A non-zero exit code is returned, not thrown.
ToolResult run_tool_cancellable(const QString& program, const QStringList& arguments,
                                const CancelCallback& cancelled,
                                const RaiseCancelled& raise_cancelled,
                                std::optional<double> timeout_seconds = std::nullopt,
                                const QString& timeout_message = QString());

// Plain blocking run with a time-out: kills and reaps the child and throws
// ToolTimeoutError(timeout_message) when it runs longer than `timeout_seconds`.
ToolResult run_tool(const QString& program, const QStringList& arguments, double timeout_seconds,
                    const QString& timeout_message);

// Starts `program` and waits at most `seconds` for it to end: its exit code when it ended in
// time (-1 when it crashed), absent when it still runs. A child still running is left to run and
// is reaped when it ends; this needs the calling thread's event loop. A program that cannot be
// started throws ProcessingError naming it.
std::optional<int> run_tool_briefly(const QString& program, const QStringList& arguments,
                                    double seconds);

// Runs `program` and hands its standard output to `on_chunk` piece by piece as it arrives (for
// a child that writes binary data, such as decoded samples), otherwise as
// run_tool_reading_lines below: standard error drained at the same time, `on_chunk` throwing
// stops the child, cancellation and the time-out are asked every 0.2 s. Returns the exit code
// and standard error (std_out stays empty).
ToolResult run_tool_reading_bytes(const QString& program, const QStringList& arguments,
                                  const std::function<void(const QByteArray& chunk)>& on_chunk,
                                  const CancelCallback& cancelled = {},
                                  const RaiseCancelled& raise_cancelled = {},
                                  std::optional<double> timeout_seconds = std::nullopt,
                                  const QString& timeout_message = QString());

// Runs `program` and hands every line of its standard output (without the line break) to
// `on_line` as it arrives, while standard error is drained at the same time so a chatty child
// never stalls. When `on_line` throws, the child is terminated, waited for up to 5 s, and the
// exception propagates. Between lines it waits in slices of 0.2 s, so a silent child is still
// stopped: on `cancelled` as run_tool_cancellable does, and after `timeout_seconds` (when given)
// killed and reaped with ToolTimeoutError(timeout_message). Returns the exit code and standard
// error (std_out stays empty).
ToolResult run_tool_reading_lines(const QString& program, const QStringList& arguments,
                                  const std::function<void(const QString& line)>& on_line,
                                  const CancelCallback& cancelled = {},
                                  const RaiseCancelled& raise_cancelled = {},
                                  std::optional<double> timeout_seconds = std::nullopt,
                                  const QString& timeout_message = QString());

}  // namespace vornax
