#include "vornax_music/ui/operation_runner.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

int argc = 1;
char arg0[] = "operation_runner_test";
char* argv[] = {arg0, nullptr};

class OperationRunnerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    // Processes events until `done` or five seconds have passed.
    static bool wait_for(const std::function<bool()>& done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) QTest::qWait(5);
        return done();
    }
};

TEST_F(OperationRunnerTest, DeliversTypedResultAndProgressOnItsThreadThenTurnsIdle) {
    OperationRunner runner;
    std::vector<int> progress;
    std::optional<std::vector<QString>> result;
    QSignalSpy idle(&runner, &OperationRunner::idle);
    const auto gui_thread = std::this_thread::get_id();
    bool handlers_on_gui = true;
    ASSERT_TRUE(runner.start<std::vector<QString>>(
        [](const ProgressCallback& report, const CancelCallback&) {
            report(10, QStringLiteral("раз"));
            report(90, QStringLiteral("два"));
            return std::vector<QString>{QStringLiteral("а"), QStringLiteral("б")};
        },
        {[&](int value, const QString&) {
             handlers_on_gui &= std::this_thread::get_id() == gui_thread;
             progress.push_back(value);
         },
         [&](std::vector<QString> value) {
             handlers_on_gui &= std::this_thread::get_id() == gui_thread;
             EXPECT_FALSE(runner.running()) << "a finished handler may start the next operation";
             result = std::move(value);
         },
         [](const OperationFailure&) { ADD_FAILURE() << "no failure expected"; }}));
    EXPECT_TRUE(runner.running());
    // Only one operation at a time.
    EXPECT_FALSE(runner.start<int>([](auto&, auto&) { return 1; }, {}));
    ASSERT_TRUE(wait_for([&] { return result.has_value(); }));
    EXPECT_EQ(progress, (std::vector<int>{10, 90}));
    EXPECT_EQ(*result, (std::vector<QString>{QStringLiteral("а"), QStringLiteral("б")}));
    EXPECT_TRUE(handlers_on_gui);
    EXPECT_EQ(idle.count(), 1);
    EXPECT_TRUE(runner.shutdown(1000));
}

TEST_F(OperationRunnerTest, FailuresKeepTheirKindAndCancellationIsMarked) {
    struct Case {
        std::function<void()> raise;
        OperationFailure expected;
    };
    const std::vector<Case> cases = {
        {[] { throw ProcessingError(QStringLiteral("сломалось")); },
         {QStringLiteral("ProcessingError"), QStringLiteral("сломалось"), false}},
        {[] { throw BuildCancelled(QStringLiteral("Сборка отменена")); },
         {QStringLiteral("BuildCancelled"), QStringLiteral("Сборка отменена"), true}},
        {[] { throw AnalysisCancelled(QStringLiteral("стоп")); },
         {QStringLiteral("AnalysisCancelled"), QStringLiteral("стоп"), true}},
        {[] { throw RenderCancelled(QStringLiteral("стоп")); },
         {QStringLiteral("RenderCancelled"), QStringLiteral("стоп"), true}},
        {[] { throw std::runtime_error("bad"); },
         {QString(), QStringLiteral("Внутренняя ошибка: bad"), false}},
    };
    for (const Case& item : cases) {
        OperationRunner runner;
        std::optional<OperationFailure> failure;
        ASSERT_TRUE(runner.start<int>(
            [&item](const ProgressCallback&, const CancelCallback&) -> int {
                item.raise();
                return 0;
            },
            {{}, [](int) { ADD_FAILURE() << "no result expected"; },
             [&](const OperationFailure& value) { failure = value; }}));
        ASSERT_TRUE(wait_for([&] { return failure.has_value(); }));
        EXPECT_EQ(*failure, item.expected);
        EXPECT_FALSE(runner.running());
    }
}

TEST_F(OperationRunnerTest, CancelReachesTheJobThroughItsCallback) {
    OperationRunner runner;
    std::optional<OperationFailure> failure;
    std::atomic<bool> started{false};
    ASSERT_TRUE(runner.start<int>(
        [&](const ProgressCallback&, const CancelCallback& cancelled) -> int {
            started = true;
            while (!cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            throw BuildCancelled(QStringLiteral("Сборка отменена пользователем."));
        },
        {{}, {}, [&](const OperationFailure& value) { failure = value; }}));
    ASSERT_TRUE(wait_for([&] { return started.load(); }));
    runner.cancel();
    ASSERT_TRUE(wait_for([&] { return failure.has_value(); }));
    EXPECT_TRUE(failure->cancelled);
}

TEST_F(OperationRunnerTest, PartialResultsArriveInOrderBeforeTheResult) {
    OperationRunner runner;
    std::vector<int> items;
    bool finished_after_items = false;
    const auto deliver = runner.sink_for_next<int>([&](int value) { items.push_back(value); });
    ASSERT_TRUE(runner.start<int>(
        [deliver](const ProgressCallback&, const CancelCallback&) {
            for (int i = 0; i < 50; ++i) deliver(i);
            return 50;
        },
        {{}, [&](int count) { finished_after_items = int(items.size()) == count; }, {}}));
    ASSERT_TRUE(wait_for([&] { return !runner.running(); }));
    EXPECT_TRUE(finished_after_items);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(items, expected);
}

TEST_F(OperationRunnerTest, DiscardedOrShutDownOperationDeliversNothing) {
    for (const bool by_shutdown : {false, true}) {
        OperationRunner runner;
        bool delivered = false;
        std::atomic<bool> release{false};
        auto deliver = runner.sink_for_next<int>([&](int) { delivered = true; });
        ASSERT_TRUE(runner.start<int>(
            [&release, deliver](const ProgressCallback& report, const CancelCallback& cancelled) {
                while (!cancelled() && !release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                report(50, QString());
                deliver(1);
                return 1;
            },
            {[&](int, const QString&) { delivered = true; }, [&](int) { delivered = true; },
             [&](const OperationFailure&) { delivered = true; }}));
        if (by_shutdown) {
            EXPECT_TRUE(runner.shutdown(2000));
        } else {
            runner.discard();
            EXPECT_FALSE(runner.running());
            release = true;
            QTest::qWait(100);
        }
        QTest::qWait(50);
        EXPECT_FALSE(delivered);
    }
}

TEST_F(OperationRunnerTest, ARunnerBeingDestroyedSignalsNothingToItsOwner) {
    // The owner of a runner is usually half destroyed when the runner goes: the forgotten
    // operation must not be announced to it.
    bool idle_seen = false;
    auto release = std::make_shared<std::atomic<bool>>(false);
    {
        OperationRunner runner;
        QObject::connect(&runner, &OperationRunner::idle, [&] { idle_seen = true; });
        ASSERT_TRUE(runner.start<int>(
            [release](const ProgressCallback&, const CancelCallback& cancelled) {
                while (!cancelled() && !*release)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                return 1;
            },
            {}));
    }
    *release = true;
    EXPECT_FALSE(idle_seen);
}

TEST_F(OperationRunnerTest, ShutdownIsBoundedAndAStuckWorkerOutlivesTheRunnerSafely) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        OperationRunner runner;
        ASSERT_TRUE(runner.start<int>(
            [release, ended](const ProgressCallback& report, const CancelCallback&) {
                // Ignores the cancel flag on purpose, like a step that cannot be interrupted.
                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                report(1, QString());
                *ended = true;
                return 1;
            },
            {[](int, const QString&) { ADD_FAILURE(); }, [](int) { ADD_FAILURE(); }, {}}));
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(runner.shutdown(200));
        EXPECT_LT(timer.elapsed(), 2000);
    }
    // The runner is gone; the worker reports into nothing and its thread cleans up after itself.
    *release = true;
    ASSERT_TRUE(wait_for([&] { return ended->load(); }));
    QTest::qWait(50);
}

}  // namespace
}  // namespace vornax
