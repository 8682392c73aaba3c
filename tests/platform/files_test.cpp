#include "vornax_music/platform/files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

using test::TempDir;

QByteArray read_all(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray("<unreadable>");
    return file.readAll();
}

QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

TEST(Files, DefaultPartialPathKeepsTheFolderAndHidesTheName) {
    EXPECT_EQ(default_partial_path(QStringLiteral("/a/b/c.wav")),
              QStringLiteral("/a/b/.c.wav.krt-part"));
    EXPECT_EQ(default_partial_path(QStringLiteral("c.wav")), QStringLiteral(".c.wav.krt-part"));
    EXPECT_EQ(default_partial_path(QStringLiteral("dir.d/name")),
              QStringLiteral("dir.d/.name.krt-part"));
}

TEST(Files, WriteCreatesAndReplacesLeavingOnlyTheFinalFile) {
    TempDir dir;
    const QString target = dir.file(QStringLiteral("отчёт.bin"));
    const QByteArray first("first\0version", 13);
    write_file_atomic(target, first);
    EXPECT_EQ(read_all(target), first);

    write_file_atomic(target, QByteArray("second"));
    EXPECT_EQ(read_all(target), QByteArray("second"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("отчёт.bin")});
}

TEST(Files, WriteUsesTheGivenPartialName) {
    TempDir dir;
    const QString target = dir.file(QStringLiteral("a.flac"));
    const QString partial = dir.file(QStringLiteral(".a.vornax-part.flac"));
    write_file_atomic(target, QByteArray("x"), partial);
    EXPECT_EQ(read_all(target), QByteArray("x"));
    EXPECT_FALSE(QFileInfo::exists(partial));
}

TEST(Files, TextIsUtf8WithoutByteOrderMark) {
    TempDir dir;
    const QString target = dir.file(QStringLiteral("t.md"));
    write_text_file_atomic(target, QStringLiteral("# Ёж\nстрока\n"));
#ifdef Q_OS_WIN
    EXPECT_EQ(read_all(target), QByteArray("# \xD0\x81\xD0\xB6\r\n\xD1\x81\xD1\x82\xD1\x80\xD0\xBE"
                                           "\xD0\xBA\xD0\xB0\r\n"));
#else
    EXPECT_EQ(read_all(target), QStringLiteral("# Ёж\nстрока\n").toUtf8());
#endif
}

TEST(Files, FailedWriteLeavesNoPartialAndNamesThePath) {
    TempDir dir;
    // The folder of the target does not exist: nothing can be created.
    const QString missing = dir.file(QStringLiteral("нет/out.txt"));
    try {
        write_text_file_atomic(missing, QStringLiteral("x"));
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(dir.file("нет"))))
            << error.message().toStdString();
    }

    // The final name is taken by a folder: the partial file is complete but cannot be moved
    // into place, and must not be left behind.
    const QString blocked = dir.file(QStringLiteral("blocked"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("blocked")));
    QFile inside(dir.file(QStringLiteral("blocked/keep")));
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    EXPECT_THROW(write_file_atomic(blocked, QByteArray("data")), FileSystemError);
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("blocked")});
    EXPECT_TRUE(QFileInfo(blocked).isDir());
}

TEST(Files, ReplaceFileMovesOverAnExistingFile) {
    TempDir dir;
    const QString from = dir.file(QStringLiteral("from"));
    const QString to = dir.file(QStringLiteral("to"));
    test::write_bytes(from, "new");
    test::write_bytes(to, "old");
    replace_file(from, to);
    EXPECT_EQ(read_all(to), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(from));

    try {
        replace_file(from, to);
        ADD_FAILURE() << "no error for a missing source";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(from)));
    }
}

TEST(Files, SyncAndQuietRemoval) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("f"));
    test::write_bytes(path, "abc");
    EXPECT_NO_THROW(sync_file(path));
    EXPECT_THROW(sync_file(dir.file(QStringLiteral("missing"))), FileSystemError);

    EXPECT_TRUE(remove_file_quietly(path));
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(remove_file_quietly(path));
    // A folder is not a file and stays.
    EXPECT_FALSE(remove_file_quietly(dir.path()));
    EXPECT_TRUE(QFileInfo(dir.path()).isDir());
}

TEST(Files, FreeSpaceOnlyForExistingFolders) {
    TempDir dir;
    const auto available = free_space_bytes(dir.path());
    ASSERT_TRUE(available.has_value());
    EXPECT_GT(*available, 0);

    test::write_bytes(dir.file(QStringLiteral("f")), "x");
    EXPECT_FALSE(free_space_bytes(dir.file(QStringLiteral("f"))).has_value());
    EXPECT_FALSE(free_space_bytes(dir.file(QStringLiteral("missing"))).has_value());
    EXPECT_FALSE(free_space_bytes(QString()).has_value());
}

}  // namespace
}  // namespace vornax
