#include "vornax_music/platform/tool_run.h"

#include <QElapsedTimer>
#include <QProcess>
#include <algorithm>
#include <exception>
#include <memory>

#include "vornax_music/platform/errors.h"

#ifndef Q_OS_WIN
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>

#include <csignal>
#endif

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace vornax {

namespace {

constexpr int SLICE_MS = 200;
// A cancelled child gets this long to end after terminate() before it is killed.
constexpr int CANCEL_GRACE_MS = 2000;
// The same for a child whose line reader gave up.
constexpr int READER_GRACE_MS = 5000;
constexpr int START_TIMEOUT_MS = 30000;

thread_local ToolPriority thread_priority = ToolPriority::NORMAL;

// How much less a lower-priority child asks for.
constexpr int LOWER_NICENESS = 10;

void _prepare(QProcess& process, const QString& program, const QStringList& arguments) {
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A child that reads its input gets end-of-file instead of waiting for a keyboard forever.
    process.setStandardInputFile(QProcess::nullDevice());
    const bool lower = thread_priority == ToolPriority::LOWER;
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([lower](QProcess::CreateProcessArguments* args) {
        args->flags |= CREATE_NO_WINDOW;
        if (lower) args->flags |= BELOW_NORMAL_PRIORITY_CLASS;
    });
#elif defined(Q_OS_LINUX)
    // Runs in the child between fork and exec: nice() and prctl() are safe there. A child that
    // cannot be lowered still runs. A child never outlives this program: killed outright (out of
    // memory, kill -9), it leaves no FFmpeg writing into a folder it was building. The child of a
    // program that died before prctl took effect goes at once.
    process.setChildProcessModifier([lower, parent = ::getpid()] {
        if (lower) (void)::nice(LOWER_NICENESS);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
    });
#else
    if (lower) process.setChildProcessModifier([] { (void)::nice(LOWER_NICENESS); });
#endif
}

void _start(QProcess& process) {
    process.start();
    if (!process.waitForStarted(START_TIMEOUT_MS)) {
        const QString reason = process.errorString();
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
        }
        throw ProcessingError(
            QStringLiteral("Не удалось запустить %1: %2").arg(process.program(), reason));
    }
}

#ifdef Q_OS_WIN
// Every tool child of the program is put in one job that kills its processes when its last handle
// closes. The only handle is the program's own, which Windows closes however the program ends, so
// an FFmpeg never outlives it, even when it is killed outright (Task Manager, the end of a
// session): the counterpart of the parent-death signal the children get on Linux.
HANDLE _children_job() {
    static const HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (!created) return HANDLE(nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                     sizeof limits)) {
            CloseHandle(created);
            return HANDLE(nullptr);
        }
        return created;
    }();
    return job;
}

// A child that cannot be put in the job still runs, as one that cannot be lowered does.
void _tie_to_program(const QProcess& process) {
    const HANDLE job = _children_job();
    if (!job) return;
    const HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE,
                                     static_cast<DWORD>(process.processId()));
    if (!child) return;
    AssignProcessToJobObject(job, child);
    CloseHandle(child);
}
#endif

// Starts a tool child, which never outlives the program.
void _start_tool(QProcess& process) {
    _start(process);
#ifdef Q_OS_WIN
    _tie_to_program(process);
#endif
}

// Output of a child kept within bounds: a chatty child (a damaged file can make FFmpeg print tens of
// megabytes of complaints) must not fill the memory. The start and the end are kept — the first
// error line and the measurement blocks every reader looks for — and the middle is dropped.
class _BoundedOutput {
  public:
    _BoundedOutput(qsizetype head_limit, qsizetype tail_limit)
        : head_limit_(head_limit), tail_limit_(tail_limit) {}

    void append(const QByteArray& bytes) {
        if (bytes.isEmpty()) return;
        const qsizetype to_head = std::min(bytes.size(), head_limit_ - head_.size());
        if (to_head > 0) head_ += bytes.left(to_head);
        if (to_head == bytes.size()) return;
        tail_ += bytes.mid(std::max<qsizetype>(to_head, 0));
        if (tail_.size() > tail_limit_) {
            dropped_ = true;
            tail_.remove(0, tail_.size() - tail_limit_);
        }
    }

    QString text() const {
        if (!dropped_) return QString::fromUtf8(head_ + tail_);
        // Both cuts land on line breaks, so no reader sees half a line.
        QByteArray head = head_.left(head_.lastIndexOf('\n') + 1);
        const qsizetype first_break = tail_.indexOf('\n');
        const QByteArray tail = first_break < 0 ? QByteArray() : tail_.mid(first_break + 1);
        return QString::fromUtf8(head) + QStringLiteral("[…]\n") + QString::fromUtf8(tail);
    }

  private:
    qsizetype head_limit_;
    qsizetype tail_limit_;
    QByteArray head_;
    QByteArray tail_;
    bool dropped_ = false;
};

// Standard output carries documents read whole (ffprobe's JSON): kept up to this size, beyond which
// a document is cut off and does not parse.
constexpr qsizetype STDOUT_LIMIT = 16 * 1024 * 1024;
// Standard error: its first lines and its last megabyte.
constexpr qsizetype STDERR_HEAD = 64 * 1024;
constexpr qsizetype STDERR_TAIL = 1024 * 1024;

// Ends a running child: terminate() first when `grace_ms` is positive, kill() when it is still
// alive afterwards; always waits until it is reaped.
void _stop(QProcess& process, int grace_ms) {
    if (process.state() == QProcess::NotRunning) return;
    if (grace_ms > 0) {
        process.terminate();
        if (process.waitForFinished(grace_ms)) return;
    }
    process.kill();
    process.waitForFinished(-1);
}

int _exit_code(const QProcess& process) {
    // A crash leaves no meaningful exit code; report it as a failure all the same.
    if (process.exitStatus() == QProcess::CrashExit && process.exitCode() == 0) return -1;
    return process.exitCode();
}

// Between two slices of waiting: a cancelled child is terminated and reaped and the caller's
// cancellation raised; one running past `timeout_seconds` is killed and reaped and
// ToolTimeoutError(`timeout_message`) thrown.
void _stop_if_asked(QProcess& process, const QElapsedTimer& clock, const CancelCallback& cancelled,
                    const RaiseCancelled& raise_cancelled, std::optional<double> timeout_seconds,
                    const QString& timeout_message) {
    if (is_cancelled(cancelled)) {
        _stop(process, CANCEL_GRACE_MS);
        if (raise_cancelled) raise_cancelled();
        throw ProcessingError(QStringLiteral("Операция отменена."));
    }
    if (timeout_seconds && static_cast<double>(clock.elapsed()) > *timeout_seconds * 1000.0) {
        _stop(process, 0);
        throw ToolTimeoutError(timeout_message);
    }
}

ToolResult _wait(const QString& program, const QStringList& arguments,
                 const CancelCallback& cancelled, const RaiseCancelled& raise_cancelled,
                 std::optional<double> timeout_seconds, const QString& timeout_message) {
    QProcess process;
    _prepare(process, program, arguments);
    QElapsedTimer clock;
    clock.start();
    _start_tool(process);
    _BoundedOutput out(STDOUT_LIMIT, 0);
    _BoundedOutput err(STDERR_HEAD, STDERR_TAIL);
    // waitForFinished keeps reading both pipes into the process's buffers, so a chatty child
    // never blocks on a full pipe while we wait; the buffers are emptied after every slice.
    while (!process.waitForFinished(SLICE_MS)) {
        out.append(process.readAllStandardOutput());
        err.append(process.readAllStandardError());
        if (process.state() == QProcess::NotRunning) break;
        _stop_if_asked(process, clock, cancelled, raise_cancelled, timeout_seconds,
                       timeout_message);
    }
    out.append(process.readAllStandardOutput());
    err.append(process.readAllStandardError());
    ToolResult result;
    result.exit_code = _exit_code(process);
    result.std_out = out.text();
    result.std_err = err.text();
    return result;
}

// Hands every complete line of `buffer` to `on_line` and leaves the unfinished rest in it.
void _emit_lines(QByteArray& buffer, const std::function<void(const QString&)>& on_line) {
    qsizetype start = 0;
    for (qsizetype end = buffer.indexOf('\n'); end >= 0; end = buffer.indexOf('\n', start)) {
        qsizetype length = end - start;
        if (length > 0 && buffer[end - 1] == '\r') --length;
        const QString line = QString::fromUtf8(buffer.constData() + start, length);
        start = end + 1;
        on_line(line);
    }
    buffer.remove(0, start);
}

}  // namespace

ScopedToolPriority::ScopedToolPriority(ToolPriority priority) : previous_(thread_priority) {
    thread_priority = priority;
}

ScopedToolPriority::~ScopedToolPriority() { thread_priority = previous_; }

ToolPriority current_tool_priority() { return thread_priority; }

QString ToolResult::last_error_line() const {
    const QStringList lines = std_err.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString trimmed = it->trimmed();
        if (!trimmed.isEmpty()) return trimmed;
    }
    return {};
}

ToolResult run_tool_cancellable(const QString& program, const QStringList& arguments,
                                const CancelCallback& cancelled,
                                const RaiseCancelled& raise_cancelled,
                                std::optional<double> timeout_seconds,
                                const QString& timeout_message) {
    return _wait(program, arguments, cancelled, raise_cancelled, timeout_seconds, timeout_message);
}

ToolResult run_tool(const QString& program, const QStringList& arguments, double timeout_seconds,
                    const QString& timeout_message) {
    return _wait(program, arguments, CancelCallback(), RaiseCancelled(), timeout_seconds,
                 timeout_message);
}

std::optional<int> run_tool_briefly(const QString& program, const QStringList& arguments,
                                    double seconds) {
    auto process = std::make_unique<QProcess>();
    _prepare(*process, program, arguments);
    // Nobody reads what it says: a child that outlives the wait must never block on a pipe.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    _start(*process);
    if (process->waitForFinished(static_cast<int>(seconds * 1000.0))) return _exit_code(*process);
    // Still running (a file manager started in the foreground): it goes on, and the object is
    // released once it ends, which reaps it.
    QProcess* running = process.release();
    QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
    return std::nullopt;
}

ToolResult run_tool_reading_bytes(const QString& program, const QStringList& arguments,
                                  const std::function<void(const QByteArray& chunk)>& on_chunk,
                                  const CancelCallback& cancelled,
                                  const RaiseCancelled& raise_cancelled,
                                  std::optional<double> timeout_seconds,
                                  const QString& timeout_message) {
    QProcess process;
    _prepare(process, program, arguments);
    process.setReadChannel(QProcess::StandardOutput);
    QElapsedTimer clock;
    clock.start();
    _start_tool(process);
    _BoundedOutput err(STDERR_HEAD, STDERR_TAIL);
    // One buffer for the whole run, read into as the data come: a child writing hundreds of
    // megabytes would otherwise cost an allocation per piece.
    QByteArray chunk;
    const auto hand_on = [&] {
        for (qint64 available = process.bytesAvailable(); available > 0;
             available = process.bytesAvailable()) {
            chunk.resize(qsizetype(available));
            const qint64 got = process.read(chunk.data(), available);
            if (got <= 0) break;
            chunk.resize(qsizetype(got));
            on_chunk(chunk);
        }
    };
    try {
        for (;;) {
            // Waiting for standard output also drains standard error into its buffer.
            const bool ready = process.waitForReadyRead(SLICE_MS);
            err.append(process.readAllStandardError());
            hand_on();
            if (!ready && process.state() == QProcess::NotRunning) break;
            _stop_if_asked(process, clock, cancelled, raise_cancelled, timeout_seconds,
                           timeout_message);
        }
        hand_on();
    } catch (...) {
        _stop(process, READER_GRACE_MS);
        throw;
    }
    ToolResult result;
    result.exit_code = _exit_code(process);
    err.append(process.readAllStandardError());
    result.std_err = err.text();
    return result;
}

ToolResult run_tool_reading_lines(const QString& program, const QStringList& arguments,
                                  const std::function<void(const QString& line)>& on_line,
                                  const CancelCallback& cancelled,
                                  const RaiseCancelled& raise_cancelled,
                                  std::optional<double> timeout_seconds,
                                  const QString& timeout_message) {
    QByteArray pending;
    ToolResult result = run_tool_reading_bytes(
        program, arguments,
        [&](const QByteArray& chunk) {
            pending += chunk;
            _emit_lines(pending, on_line);
        },
        cancelled, raise_cancelled, timeout_seconds, timeout_message);
    // A last line without its line break.
    if (!pending.isEmpty()) {
        if (pending.endsWith('\r')) pending.chop(1);
        on_line(QString::fromUtf8(pending));
    }
    return result;
}

}  // namespace vornax
