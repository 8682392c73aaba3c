// Every input kept in fuzz/regressions/<harness>/ runs through its harness, built here without
// libFuzzer: a fault found once, by fuzzing or by hand, can never come back unnoticed.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QString>

#include "fuzz/harnesses.h"

namespace {

const QString REGRESSIONS = QStringLiteral(KRT_FUZZ_REGRESSIONS);

TEST(FuzzRegressions, EveryKeptInputRunsCleanThroughItsHarness) {
    QSet<QString> names;
    int replayed = 0;
    for (const krt_fuzz::Harness& harness : krt_fuzz::harnesses()) {
        const QString name = QString::fromLatin1(harness.name);
        names.insert(name);
        const QDir folder(REGRESSIONS + QLatin1Char('/') + name);
        for (const QString& file : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
            SCOPED_TRACE((name + QLatin1Char('/') + file).toStdString());
            QFile input(folder.filePath(file));
            ASSERT_TRUE(input.open(QIODevice::ReadOnly));
            const QByteArray bytes = input.readAll();
            EXPECT_EQ(harness.run(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                  static_cast<std::size_t>(bytes.size())),
                      0);
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0);
    // A folder for a harness that no longer exists would be skipped silently.
    for (const QString& folder : QDir(REGRESSIONS).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        EXPECT_TRUE(names.contains(folder)) << folder.toStdString();
    }
}

}  // namespace
