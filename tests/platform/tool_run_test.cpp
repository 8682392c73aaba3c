#include "vornax_music/platform/tool_run.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <cerrno>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/parallel.h"

namespace vornax {
namespace {

const QString SH = QStringLiteral("/bin/sh");

ToolResult sh(const QString& script, double timeout = 30.0) {
    return run_tool(SH, {QStringLiteral("-c"), script}, timeout, QStringLiteral("слишком долго"));
}

[[noreturn]] void raise_render_cancelled() {
    throw RenderCancelled(QStringLiteral("Рендер отменён."));
}

// True when no process with this id exists any more (it ended and was reaped).
bool process_gone(qint64 pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

TEST(ToolRun, CollectsExitCodeAndBothOutputs) {
    const ToolResult result =
        sh(QStringLiteral("printf 'привет\\nмир'; printf 'first\\n  last error  \\n\\n \\n' >&2; "
                          "exit 3"));
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.std_out, QStringLiteral("привет\nмир"));
    EXPECT_EQ(result.last_error_line(), QStringLiteral("last error"));
}

TEST(ToolRun, UndecodableBytesAreReplaced) {
    const ToolResult result = sh(QStringLiteral("printf 'a\\377b'"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.std_out, QStringLiteral("a\uFFFDb"));
    EXPECT_EQ(result.last_error_line(), QString());
}

TEST(ToolRun, KilledChildIsReportedAsAFailure) {
    EXPECT_NE(sh(QStringLiteral("kill -9 $$")).exit_code, 0);
}

TEST(ToolRun, ProgramThatCannotStartNamesIt) {
    const QString missing = QStringLiteral("/nonexistent/krt-no-such-tool");
    try {
        run_tool(missing, {}, 5.0, QStringLiteral("t"));
        ADD_FAILURE() << "no error";
    } catch (const ProcessingError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Не удалось запустить ") + missing +
                                               QStringLiteral(": ")))
            << error.message().toStdString();
    }
}

TEST(ToolRun, LargeOutputOnBothChannelsNeverStalls) {
    const ToolResult result =
        sh(QStringLiteral("head -c 5000000 /dev/zero | tr '\\0' e >&2; "
                          "head -c 3000000 /dev/zero | tr '\\0' o"));
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.std_out.size(), 3000000);
    // One endless line of errors: nothing of a line break to cut at, so only the marker is kept.
    EXPECT_EQ(result.std_err, QStringLiteral("[…]\n"));
}

TEST(ToolRun, AFloodOfErrorsKeepsItsFirstLinesAndItsEndOnly) {
    for (const bool reading_lines : {false, true}) {
        const QString script = QStringLiteral(
            "echo 'first error'; i=0; while [ $i -lt 400 ]; do "
            "head -c 100000 /dev/zero | tr '\\0' e; echo; i=$((i+1)); done; "
            "echo '[Parsed_loudnorm_0] {'; echo '\"input_i\" : \"-20.00\"'; echo '}'");
        const QStringList arguments{QStringLiteral("-c"),
                                    QStringLiteral("{ ") + script + QStringLiteral("; } >&2")};
        const ToolResult result =
            reading_lines ? run_tool_reading_lines(SH, arguments, [](const QString&) {})
                          : run_tool(SH, arguments, 60, QStringLiteral("долго"));
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_LT(result.std_err.size(), 2 * 1024 * 1024) << reading_lines;
        EXPECT_TRUE(result.std_err.startsWith(QStringLiteral("first error\n"))) << reading_lines;
        EXPECT_TRUE(result.std_err.contains(QStringLiteral("\n[…]\n"))) << reading_lines;
        EXPECT_TRUE(result.std_err.endsWith(
            QStringLiteral("[Parsed_loudnorm_0] {\n\"input_i\" : \"-20.00\"\n}\n")))
            << reading_lines;
        EXPECT_EQ(result.last_error_line(), QStringLiteral("}"));
    }
}

TEST(ToolRun, TimeOutKillsTheChild) {
    QElapsedTimer clock;
    clock.start();
    try {
        run_tool(QStringLiteral("sleep"), {QStringLiteral("30")}, 0.5,
                 QStringLiteral("Проверка превысила время ожидания."));
        ADD_FAILURE() << "no time-out";
    } catch (const ToolTimeoutError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Проверка превысила время ожидания."));
    }
    EXPECT_LT(clock.elapsed(), 3000);

    // The cancellable run has the same time-out.
    EXPECT_THROW(
        run_tool_cancellable(QStringLiteral("sleep"), {QStringLiteral("30")}, CancelCallback(),
                             raise_render_cancelled, 0.3, QStringLiteral("t")),
        ToolTimeoutError);
}

TEST(ToolRun, CancellationStopsTheChildAndRaisesTheCallersError) {
    const struct {
        const char* name;
        QString script;
        qint64 limit_ms;
    } cases[] = {
        {"sleeping child", QStringLiteral("exec sleep 30"), 1500},
        // A child that ignores the polite request is killed after the grace period.
        {"child ignoring terminate", QStringLiteral("trap '' TERM; exec sleep 30"), 4500},
    };
    for (const auto& c : cases) {
        QElapsedTimer clock;
        clock.start();
        int asked = 0;
        const CancelCallback cancel = [&] {
            ++asked;
            return clock.elapsed() > 300;
        };
        EXPECT_THROW(run_tool_cancellable(SH, {QStringLiteral("-c"), c.script}, cancel,
                                          raise_render_cancelled),
                     RenderCancelled)
            << c.name;
        EXPECT_LT(clock.elapsed(), c.limit_ms) << c.name;
        // Asked after every slice of 0.2 s, not in a busy loop.
        EXPECT_GE(asked, 1) << c.name;
        EXPECT_LE(asked, 4) << c.name;
    }
}

TEST(ToolRun, FinishedChildIsReturnedEvenWithACancelCallback) {
    const ToolResult result = run_tool_cancellable(
        SH, {QStringLiteral("-c"), QStringLiteral("echo ok; exit 1")}, [] { return false; },
        raise_render_cancelled, 10.0, QStringLiteral("t"));
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.std_out, QStringLiteral("ok\n"));
}

TEST(ToolRun, LineReaderHandsOverLinesAndDrainsAFloodOfErrors) {
    std::vector<QString> lines;
    const ToolResult result = run_tool_reading_lines(
        SH,
        {QStringLiteral("-c"),
         QStringLiteral("i=0; while [ $i -lt 3 ]; do echo \"line $i\"; i=$((i+1)); done; "
                        "head -c 5000000 /dev/zero | tr '\\0' e >&2; "
                        "printf 'crlf\\r\\n\\nпоследняя'; exit 2")},
        [&](const QString& line) { lines.push_back(line); });
    const std::vector<QString> expected{QStringLiteral("line 0"),
                                        QStringLiteral("line 1"),
                                        QStringLiteral("line 2"),
                                        QStringLiteral("crlf"),
                                        QString(),
                                        QStringLiteral("последняя")};
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.std_err, QStringLiteral("[…]\n"));
    EXPECT_TRUE(result.std_out.isEmpty());
}

TEST(ToolRun, LineReaderDeliversLinesWhileTheChildRuns) {
    // The child would run 30 s; the first line arrives at once and the reader gives up on it.
    QElapsedTimer clock;
    clock.start();
    qint64 pid = 0;
    try {
        run_tool_reading_lines(SH, {QStringLiteral("-c"), QStringLiteral("echo $$; exec sleep 30")},
                               [&](const QString& line) {
                                   pid = line.toLongLong();
                                   throw std::runtime_error("enough");
                               });
        ADD_FAILURE() << "the exception did not propagate";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "enough");
    }
    EXPECT_LT(clock.elapsed(), 3000);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(process_gone(pid));
}

TEST(ToolRun, LineReaderStopsAChildThatFallsSilent) {
    // One line, then nothing: the stop must come between lines, not with the next one.
    const QString script = QStringLiteral("echo $$; exec sleep 30");
    const struct {
        const char* name;
        bool cancel;
        std::optional<double> timeout;
    } cases[] = {{"time-out", false, 0.5}, {"cancel", true, std::nullopt}};
    for (const auto& c : cases) {
        QElapsedTimer clock;
        clock.start();
        qint64 pid = 0;
        const CancelCallback cancel = [&] { return c.cancel && pid > 0; };
        try {
            run_tool_reading_lines(
                SH, {QStringLiteral("-c"), script},
                [&](const QString& line) { pid = line.toLongLong(); }, cancel,
                raise_render_cancelled, c.timeout, QStringLiteral("Рендер не уложился."));
            ADD_FAILURE() << c.name << ": the child was waited for to its end";
        } catch (const ToolTimeoutError& error) {
            EXPECT_FALSE(c.cancel) << c.name;
            EXPECT_EQ(error.message(), QStringLiteral("Рендер не уложился.")) << c.name;
        } catch (const RenderCancelled&) {
            EXPECT_TRUE(c.cancel) << c.name;
        }
        EXPECT_LT(clock.elapsed(), 5000) << c.name;
        ASSERT_GT(pid, 0) << c.name;
        EXPECT_TRUE(process_gone(pid)) << c.name;
    }
}

TEST(ToolRun, WorksOnAPlainWorkerThread) {
    ToolResult plain;
    std::vector<QString> lines;
    bool cancelled = false;
    std::thread worker([&] {
        plain = sh(QStringLiteral("echo from-thread; echo err >&2"));
        run_tool_reading_lines(SH, {QStringLiteral("-c"), QStringLiteral("echo a; echo b")},
                               [&](const QString& line) { lines.push_back(line); });
        try {
            run_tool_cancellable(
                QStringLiteral("sleep"), {QStringLiteral("30")}, [] { return true; },
                raise_render_cancelled);
        } catch (const RenderCancelled&) {
            cancelled = true;
        }
    });
    worker.join();
    EXPECT_EQ(plain.std_out, QStringLiteral("from-thread\n"));
    EXPECT_EQ(plain.last_error_line(), QStringLiteral("err"));
    EXPECT_EQ(lines, (std::vector<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_TRUE(cancelled);
}

// Children started under the lower priority ask for less of the processor (a niceness 10 above
// ours), also from the threads run_parallel and run_beside start for the caller; the normal
// priority is back once the scope ends.
TEST(ToolRun, LowerPriorityChildrenAreNicer) {
    const auto niceness = [] { return sh(QStringLiteral("nice")).std_out.trimmed().toInt(); };
    const int normal = niceness();
    const int lower = std::min(19, normal + 10);
    {
        const ScopedToolPriority scope(ToolPriority::LOWER);
        EXPECT_EQ(niceness(), lower);
        std::vector<int> seen(3, -1);
        run_parallel(3, 3, [&](int i, const CancelCallback&) { seen[i] = niceness(); });
        EXPECT_EQ(seen, std::vector<int>(3, lower));
        EXPECT_EQ(run_beside(niceness).get(), lower);
        {
            const ScopedToolPriority inner(ToolPriority::NORMAL);
            EXPECT_EQ(niceness(), normal);
        }
        EXPECT_EQ(niceness(), lower);
    }
    EXPECT_EQ(niceness(), normal);
    EXPECT_EQ(run_beside(niceness).get(), normal);
}

TEST(ToolResult, LastErrorLine) {
    const struct {
        const char* std_err;
        const char* expected;
    } cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"one", "one"},
        {"one\ntwo\n", "two"},
        {"one\r\n  two  \r\n\r\n", "two"},
    };
    for (const auto& c : cases) {
        ToolResult result;
        result.std_err = QString::fromUtf8(c.std_err);
        EXPECT_EQ(result.last_error_line(), QString::fromUtf8(c.expected)) << c.std_err;
    }
}

}  // namespace
}  // namespace vornax
