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

TEST(Files, PartialNamesForEveryMarkAndPlace) {
    // Every partial name the application writes comes from here; these are the exact names.
    const auto LAST = PartialExtension::LAST;
    const auto IN_NAME = PartialExtension::IN_NAME;
    struct Case {
        QString final_path;
        QString mark;
        PartialExtension place;
        QString expected;
    };
    const Case cases[] = {
        // The application's own outputs: projects, checksums, reports, rewritten tags.
        {"/a/b/c.wav", KRT_PART_MARK, IN_NAME, "/a/b/.c.wav.krt-part"},
        {"c.wav", KRT_PART_MARK, IN_NAME, ".c.wav.krt-part"},
        {"dir.d/name", KRT_PART_MARK, IN_NAME, "dir.d/.name.krt-part"},
        // Renders and the processing report keep their extension last.
        {"/out/Song.wav", KRT_PART_MARK, LAST, "/out/.Song.krt-part.wav"},
        {"/out/A - B. C.flac", KRT_PART_MARK, LAST, "/out/.A - B. C.krt-part.flac"},
        {"/r/processing-report.json", KRT_PART_MARK, LAST, "/r/.processing-report.krt-part.json"},
        {"/out/Анна - Дождь.mp3", KRT_PART_MARK, LAST, "/out/.Анна - Дождь.krt-part.mp3"},
        // The release builder: copies and reports with the mark last, processed files with the
        // extension last.
        {"/r/02_ORIGINALS/01 - A.flac", RELEASE_PART_MARK, IN_NAME,
         "/r/02_ORIGINALS/.01 - A.flac.vornax-part"},
        {"/r/04_METADATA/release_metadata.csv", RELEASE_PART_MARK, IN_NAME,
         "/r/04_METADATA/.release_metadata.csv.vornax-part"},
        {"/r/01_READY/01 - Ann.FLAC", RELEASE_PART_MARK, LAST,
         "/r/01_READY/.01 - Ann.vornax-part.FLAC"},
        {"/r/03_ARTWORK/cover.jpg", RELEASE_PART_MARK, LAST,
         "/r/03_ARTWORK/.cover.vornax-part.jpg"},
        {"/r/a.tar.gz", RELEASE_PART_MARK, LAST, "/r/.a.tar.vornax-part.gz"},
        // No extension to keep: the mark goes last either way; a dot in the folder is no extension.
        {"/r/README", RELEASE_PART_MARK, LAST, "/r/.README.vornax-part"},
        {"dir.d/name", KRT_PART_MARK, LAST, "dir.d/.name.krt-part"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(partial_path(c.final_path, c.mark, c.place), c.expected)
            << c.final_path.toStdString();
    }
    EXPECT_EQ(partial_path(QStringLiteral("/a/b/c.wav")), QStringLiteral("/a/b/.c.wav.krt-part"));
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

TEST(Files, WriteThroughPartialKeepsTheOldFileWhenFillingFails) {
    TempDir dir;
    const QString target = dir.file(QStringLiteral("a.flac"));
    test::write_bytes(target, "old");
    const QString partial = partial_path(target, RELEASE_PART_MARK, PartialExtension::LAST);
    test::write_bytes(partial, "stale partial of an earlier run");
    EXPECT_THROW(write_through_partial(target, partial,
                                       [](QFile& file) {
                                           write_all(file, "half");
                                           throw FileSystemError(QStringLiteral("stop"));
                                       }),
                 FileSystemError);
    EXPECT_EQ(read_all(target), QByteArray("old"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("a.flac")});

    // A stale partial is replaced, not appended to.
    test::write_bytes(partial, "stale partial of an earlier run");
    write_through_partial(target, partial, [](QFile& file) { write_all(file, "new"); });
    EXPECT_EQ(read_all(target), QByteArray("new"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("a.flac")});
}

TEST(Files, CommitPartialMovesAFilledPartialOrRemovesIt) {
    TempDir dir;
    const QString target = dir.file(QStringLiteral("song.wav"));
    const QString partial = partial_path(target, KRT_PART_MARK, PartialExtension::LAST);
    test::write_bytes(partial, "rendered");
    commit_partial(partial, target);
    EXPECT_EQ(read_all(target), QByteArray("rendered"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("song.wav")});

    // The final name is taken by a folder: the partial must not stay behind.
    const QString blocked = dir.file(QStringLiteral("blocked.wav"));
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("blocked.wav/keep")));
    const QString blocked_partial = partial_path(blocked, KRT_PART_MARK, PartialExtension::LAST);
    test::write_bytes(blocked_partial, "rendered");
    EXPECT_THROW(commit_partial(blocked_partial, blocked), FileSystemError);
    EXPECT_FALSE(QFileInfo::exists(blocked_partial));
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

// A link planted at a partial name never carries a write to the place it points at: the stale
// entry is removed, and the new file is created exclusively without following a link.
TEST(Files, PlantedLinksAtPartialNamesAreNeverWrittenThrough) {
    TempDir dir;
    TempDir elsewhere;
    const QString victim = elsewhere.file(QStringLiteral("victim.txt"));
    const QString missing = elsewhere.file(QStringLiteral("made.txt"));
    test::write_bytes(victim, "keep");
    const struct {
        const char* name;
        QString target;
    } links[] = {{"link to a file outside", victim}, {"dangling link", missing}};
    for (const auto& link : links) {
        SCOPED_TRACE(link.name);
        const QString final_path = dir.file(QStringLiteral("project.krt.json"));
        ASSERT_TRUE(QFile::link(link.target, partial_path(final_path)));
        write_text_file_atomic(final_path, QStringLiteral("{}"));
        EXPECT_EQ(read_all(final_path), QByteArray("{}"));
        EXPECT_FALSE(QFileInfo(partial_path(final_path)).isSymLink());

        ASSERT_TRUE(QFile::link(link.target, dir.file(QStringLiteral(".x.part"))));
        prepare_partial(dir.file(QStringLiteral(".x.part")));
        EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral(".x.part"))).isFile());
        EXPECT_FALSE(QFileInfo(dir.file(QStringLiteral(".x.part"))).isSymLink());
        EXPECT_EQ(QFileInfo(dir.file(QStringLiteral(".x.part"))).size(), 0);
        QFile::remove(dir.file(QStringLiteral(".x.part")));
    }
    EXPECT_EQ(read_all(victim), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(missing));
}

#ifndef Q_OS_WIN
// The creation itself follows no link and takes no existing file, so an entry that appears
// between the clean-up and the creation makes it fail rather than write elsewhere.
TEST(Files, CreatingANewFileNamesItAndStaysInItsFolder) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral(".a.krt-part"));
    QFile file;
    create_new_file(file, path);
    EXPECT_EQ(file.fileName(), path);
    write_all(file, "abc");
    file.close();
    EXPECT_EQ(read_all(path), QByteArray("abc"));

    // A folder at the name is not removed, and the failure names the file.
    const QString folder = dir.file(QStringLiteral(".b.krt-part"));
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile blocked;
    try {
        create_new_file(blocked, folder);
        ADD_FAILURE() << "a folder was taken for a new file";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Не удалось создать файл «")))
            << error.message().toStdString();
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
}
#endif

// A partial file is the program's own: a failure names the file the user will see, and a full
// disk says so in Russian.
TEST(Files, FailuresNameTheFinalFileAndAFullDisk) {
    TempDir dir;
    const QString target = dir.file(QStringLiteral("проект.krt.json"));
    // A folder in the way of the partial name: the partial file cannot be created.
    ASSERT_TRUE(QDir().mkpath(partial_path(target)));
    try {
        write_text_file_atomic(target, QStringLiteral("{}"));
        ADD_FAILURE() << "no error";
    } catch (const FileSystemError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Не удалось создать файл «") +
                                               QDir::toNativeSeparators(target) +
                                               QStringLiteral("»: ")))
            << error.message().toStdString();
        EXPECT_FALSE(error.message().contains(KRT_PART_MARK)) << error.message().toStdString();
    }

    // Scopes nest and each puts back what was there before it.
    const QString partial = dir.file(QStringLiteral(".x.part"));
    EXPECT_EQ(shown_path(partial), QDir::toNativeSeparators(partial));
    {
        const PartialShownAsFinal outer(partial, dir.file(QStringLiteral("a.flac")));
        {
            const PartialShownAsFinal inner(partial, dir.file(QStringLiteral("b.flac")));
            EXPECT_EQ(shown_path(partial), QDir::toNativeSeparators(dir.file("b.flac")));
        }
        EXPECT_EQ(shown_path(partial), QDir::toNativeSeparators(dir.file("a.flac")));
    }
    EXPECT_EQ(shown_path(partial), QDir::toNativeSeparators(partial));

    // A file built in a hidden folder, tagged through a partial of its own partial: every name
    // leads to the one the user will see, inside the folder's real name; a complaint about the
    // contents of a copy names the user's file, a failed write the file being written.
    {
        const QString hidden = dir.file(QStringLiteral(".Релиз.staging"));
        const QString real = dir.file(QStringLiteral("Релиз"));
        const QString ready = hidden + QStringLiteral("/01_READY/01 - Трек.mp3");
        const QString building = partial_path(ready, RELEASE_PART_MARK, PartialExtension::LAST);
        const QString tagging = partial_path(building);
        const QString source = dir.file(QStringLiteral("Трек.mp3"));
        const QString shown =
            QDir::toNativeSeparators(real + QStringLiteral("/01_READY/01 - Трек.mp3"));
        const FolderShownAsFinal folder(hidden, real);
        const PartialShownAsFinal built(building, ready);
        const PartialShownAsFinal tagged(tagging, building);
        const PartialHoldsCopyOf copy(building, source);
        EXPECT_EQ(shown_path(tagging), shown);
        EXPECT_EQ(shown_path(building), shown);
        EXPECT_EQ(shown_path(ready), shown);
        EXPECT_EQ(shown_content_path(building), QDir::toNativeSeparators(source));
        EXPECT_EQ(shown_content_path(ready), shown);
        // The folder itself, and a sibling whose name merely starts like it, keep their names.
        EXPECT_EQ(shown_path(hidden), QDir::toNativeSeparators(hidden));
        EXPECT_EQ(shown_path(hidden + QStringLiteral("2/a")),
                  QDir::toNativeSeparators(hidden + QStringLiteral("2/a")));
    }
    EXPECT_EQ(shown_path(dir.file(QStringLiteral(".Релиз.staging/a"))),
              QDir::toNativeSeparators(dir.file(QStringLiteral(".Релиз.staging/a"))));

#ifdef Q_OS_LINUX
    // Every write to /dev/full fails as a full disk does.
    QFile full(QStringLiteral("/dev/full"));
    ASSERT_TRUE(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    try {
        write_all(full, QByteArray(4096, 'x'));
        ADD_FAILURE() << "no error";
    } catch (const DiskFullError& error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Не удалось записать файл «/dev/full»: на диске не хватило места."));
        EXPECT_EQ(error.file(), QStringLiteral("/dev/full"));
        EXPECT_EQ(error.kind(), QStringLiteral("DiskFullError"));
    }
#endif
}

}  // namespace
}  // namespace vornax
