#include "vornax_music/platform/errors.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace vornax {
namespace {

// "Same kind, new message": every kind throws itself again with the new text.
TEST(Errors, RethrowWithKeepsTheKind) {
    const std::vector<std::shared_ptr<KrtError>> errors{
        std::make_shared<InvalidInputError>(QStringLiteral("a")),
        std::make_shared<ProcessingError>(QStringLiteral("a")),
        std::make_shared<ToolTimeoutError>(QStringLiteral("a")),
        std::make_shared<FileSystemError>(QStringLiteral("a")),
        std::make_shared<LibraryError>(QStringLiteral("a")),
        std::make_shared<BuildCancelled>(QStringLiteral("a")),
        std::make_shared<AnalysisCancelled>(QStringLiteral("a")),
        std::make_shared<RenderCancelled>(QStringLiteral("a")),
        std::make_shared<UnsupportedTagFormat>(QStringLiteral("a")),
        std::make_shared<DiskFullError>(QStringLiteral("x.flac")),
    };
    for (const auto& error : errors) {
        try {
            error->rethrow_with(QStringLiteral("новый текст"));
        } catch (const KrtError& again) {
            EXPECT_EQ(again.kind(), error->kind());
            EXPECT_EQ(again.message(), QStringLiteral("новый текст"));
            EXPECT_EQ(typeid(again), typeid(*error));
        }
    }
    try {
        DiskFullError(QStringLiteral("x.flac")).rethrow_with(QStringLiteral("b"));
    } catch (const DiskFullError& again) {
        EXPECT_EQ(again.file(), QStringLiteral("x.flac"));
    }
}

// The three pipelines' stops are one kind to whoever only needs to know the user stopped, and each
// still names its pipeline in the "{kind}: {message}" line.
TEST(Errors, EveryStopIsACancellation) {
    const std::vector<std::function<void()>> stops{
        [] { throw BuildCancelled(QStringLiteral("Сборка отменена пользователем.")); },
        [] { throw AnalysisCancelled(QStringLiteral("Анализ отменён пользователем.")); },
        [] { throw RenderCancelled(QStringLiteral("Рендер отменён пользователем.")); },
    };
    const char* const kinds[] = {"BuildCancelled", "AnalysisCancelled", "RenderCancelled"};
    for (std::size_t i = 0; i < stops.size(); ++i) {
        EXPECT_THROW(stops[i](), Cancelled);
        try {
            stops[i]();
        } catch (...) {
            const FailureReport report = current_failure_report();
            EXPECT_TRUE(report.cancelled);
            EXPECT_EQ(report.kind, QString::fromLatin1(kinds[i]));
        }
    }
    EXPECT_FALSE(describe_failure(ProcessingError(QStringLiteral("x"))).cancelled);
}

// The one place a failure becomes the user's text.
TEST(Errors, FailureReports) {
    const FailureReport own = describe_failure(LibraryError(QStringLiteral("Не вышло.")));
    EXPECT_EQ(own.line(), QStringLiteral("LibraryError: Не вышло."));
    EXPECT_EQ(own.message, QStringLiteral("Не вышло."));

    const FailureReport foreign = describe_failure(std::runtime_error("bad_alloc"));
    EXPECT_TRUE(foreign.kind.isEmpty());
    EXPECT_EQ(foreign.message, QStringLiteral("Внутренняя ошибка: bad_alloc"));
    EXPECT_EQ(foreign.line(), QStringLiteral("InternalError: bad_alloc"));

    try {
        throw 42;
    } catch (...) {
        EXPECT_EQ(current_failure_report().message, QStringLiteral("Внутренняя ошибка операции."));
    }

    EXPECT_EQ(DiskFullError(QStringLiteral("a.flac"), QStringLiteral("нужно 3 МБ, свободно 1 МБ"))
                  .message(),
              QStringLiteral("Не удалось записать файл «a.flac». На диске не хватило места: нужно "
                             "3 МБ, свободно 1 МБ."));
}

}  // namespace
}  // namespace vornax
