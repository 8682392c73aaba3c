/*
 * Checks sha256_file against well-known digests, against the system sha256sum on one file read in
 * several chunk sizes, and on paths it cannot read; then checks write_checksums on ordering, on
 * what it leaves out, on an empty list and on an unwritable destination. The written list is fed
 * back to sha256sum --check, so its line format must be one that tool accepts. run_in runs such
 * tools in a given folder with a time limit, and read_all turns an unreadable file into a marker
 * text, so a comparison fails instead of throwing.
 */
#include "vornax_music/services/checksum_service.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>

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

// Runs a checking tool in `folder`; returns its exit code and output.
std::pair<int, QString> run_in(const QString& folder, const QString& program,
                               const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // Merged channels put the tool's error text into the output shown on failure.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // After 60 s the result is -1 with a note, which fails any exit-code check.
    if (!process.waitForFinished(60000)) return {-1, QStringLiteral("did not finish")};
    return {process.exitCode(), QString::fromUtf8(process.readAll())};
}

TEST(Sha256File, KnownDigests) {
    TempDir dir;
    test::write_bytes(dir.file(QStringLiteral("abc")), "abc");
    test::write_bytes(dir.file(QStringLiteral("empty")), QByteArray());
    // The digests of "abc" and of zero bytes are well-known SHA-256 values, pinning both a normal
    // read and the empty-file case.
    EXPECT_EQ(sha256_file(dir.file(QStringLiteral("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_file(dir.file(QStringLiteral("empty"))),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256File, ChunkBoundariesDoNotChangeTheDigest) {
    TempDir dir;
    const QString path = dir.file(QStringLiteral("большой.bin"));
    // Two and a half default chunks of random bytes.
    QByteArray bytes(1048576 * 5 / 2 + 3, Qt::Uninitialized);
    // A fixed seed gives the same bytes on every run.
    QRandomGenerator generator(12345);
    for (auto& byte : bytes) byte = static_cast<char>(generator.bounded(256));
    test::write_bytes(path, bytes);

    const auto [code, output] = run_in(dir.path(), QStringLiteral("sha256sum"), {path});
    ASSERT_EQ(code, 0) << output.toStdString();
    // sha256sum prints the 64 hex digits first, then the name.
    const QString reference = output.left(64);

    EXPECT_EQ(sha256_file(path), reference);
    // A 7-byte chunk forces about 374492 reads; 10 MiB exceeds the file, so one read takes it all.
    EXPECT_EQ(sha256_file(path, 7), reference);
    EXPECT_EQ(sha256_file(path, 1048576 * 10), reference);
}

TEST(Sha256File, UnreadableFileNamesIt) {
    TempDir dir;
    // A missing file and a directory must both throw, naming the path with native separators.
    for (const QString& path : {dir.file(QStringLiteral("нет.wav")), dir.path()}) {
        try {
            sha256_file(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.message().contains(QDir::toNativeSeparators(path)))
                << error.message().toStdString();
        }
    }
}

TEST(WriteChecksums, OrderedListOfExistingFilesThatSha256sumAccepts) {
    TempDir dir;
    const QDir root(dir.path());
    for (const char* folder : {"01_READY/a", "02_ORIGINALS", "04_METADATA", "03_ARTWORK"}) {
        ASSERT_TRUE(root.mkpath(QString::fromUtf8(folder)));
    }
    // Mixed case, a Cyrillic name, a space, a nested folder and a file at the root exercise each
    // ordering rule.
    const QStringList files{
        QStringLiteral("KR-T_PROJECT.krt.json"), QStringLiteral("04_METADATA/release.csv"),
        QStringLiteral("01_READY/b.flac"),       QStringLiteral("01_READY/Б трек.flac"),
        QStringLiteral("01_READY/a b.flac"),     QStringLiteral("01_READY/a/c.flac"),
        QStringLiteral("01_READY/B.flac"),       QStringLiteral("02_ORIGINALS/x.wav"),
    };
    QStringList paths;
    for (const QString& name : files) {
        // Each file holds its own name, so every digest differs and a swapped line would fail.
        test::write_bytes(root.filePath(name), name.toUtf8());
        paths << root.filePath(name);
    }
    const QString destination = root.filePath(QStringLiteral("04_METADATA/checksums.sha256"));
    // A stale list already at the destination must be replaced and never listed itself.
    test::write_bytes(destination, "stale");
    // Neither the list itself, a missing file nor a folder is listed.
    paths << destination << root.filePath(QStringLiteral("03_ARTWORK/gone.jpg"))
          << root.filePath(QStringLiteral("03_ARTWORK"));

    write_checksums(paths, root.path(), destination);

    // Ordered by components, each by character code: "a" comes before "a b.flac" although
    // the whole text "a b.flac" sorts before "a/c.flac". Windows compares lower-cased names
    // (a tie keeps the given order).
    const QStringList order{
#ifndef Q_OS_WIN
        QStringLiteral("01_READY/B.flac"),
#endif
        QStringLiteral("01_READY/a/c.flac"),       QStringLiteral("01_READY/a b.flac"),
        QStringLiteral("01_READY/b.flac"),
#ifdef Q_OS_WIN
        QStringLiteral("01_READY/B.flac"),
#endif
        QStringLiteral("01_READY/Б трек.flac"),    QStringLiteral("02_ORIGINALS/x.wav"),
        QStringLiteral("04_METADATA/release.csv"), QStringLiteral("KR-T_PROJECT.krt.json"),
    };
    QString expected;
    for (const QString& name : order) {
        // Each expected line is the digest, two spaces and the path relative to the root with
        // forward slashes, the text form sha256sum reads.
        expected += sha256_file(root.filePath(name)) + QStringLiteral("  ") + name + '\n';
    }
    EXPECT_EQ(QString::fromUtf8(read_all(destination)), expected);
    // Only these two files remain in the folder, so no temporary file is left beside the list.
    EXPECT_EQ(
        QDir(root.filePath(QStringLiteral("04_METADATA"))).entryList(QDir::Files | QDir::Hidden),
        (QStringList{QStringLiteral("checksums.sha256"), QStringLiteral("release.csv")}));

    // Run from the root so the relative paths resolve; --strict makes any badly formatted line
    // fail the exit code.
    const auto [code, output] =
        run_in(root.path(), QStringLiteral("sha256sum"),
               {QStringLiteral("--check"), QStringLiteral("--strict"), destination});
    EXPECT_EQ(code, 0) << output.toStdString();
    // One OK per expected file confirms no line was skipped.
    EXPECT_EQ(output.count(QStringLiteral(": OK")), order.size()) << output.toStdString();
}

TEST(WriteChecksums, NoFilesGiveASingleLineBreak) {
    TempDir dir;
    const QString destination = dir.file(QStringLiteral("checksums.sha256"));
    // A missing file is dropped, leaving the same lone line break as an empty list.
    write_checksums({dir.file(QStringLiteral("missing"))}, dir.path(), destination);
    EXPECT_EQ(read_all(destination), QByteArray("\n"));
    write_checksums({}, dir.path(), destination);
    EXPECT_EQ(read_all(destination), QByteArray("\n"));
}

TEST(WriteChecksums, UnwritableDestinationFails) {
    TempDir dir;
    test::write_bytes(dir.file(QStringLiteral("f")), "x");
    // The destination's folder does not exist, and write_checksums is expected to throw rather
    // than create it.
    EXPECT_THROW(write_checksums({dir.file(QStringLiteral("f"))}, dir.path(),
                                 dir.file(QStringLiteral("missing/checksums.sha256"))),
                 FileSystemError);
}

}  // namespace
}  // namespace vornax
