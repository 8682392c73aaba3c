#include "vornax_music/services/upgrade/album_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <atomic>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"

namespace vornax::upgrade {
namespace {

// An analysed and planned album of `count` noise tracks `seconds` long, a few dB apart, to be
// exported into `out` in `formats` (with a cover made in `dir` when the MP3 is among them).
AlbumExportRequest album_request(const test::TempDir& dir, const test::TempDir& out, int count,
                                 double seconds, const QStringList& formats) {
    std::vector<AlbumTrack> tracks;
    std::vector<ExportChoices> choices;
    std::optional<QString> cover;
    if (formats.contains(QStringLiteral("mp3"))) {
        cover = dir.file(QStringLiteral("cover.png"));
        test::run_ffmpeg({"-f", "lavfi", "-i", "color=c=0x784020:s=1000x1000", "-frames:v", "1",
                          *cover});
    }
    for (int i = 0; i < count; ++i) {
        const QString path = dir.file(QStringLiteral("t%1.wav").arg(i));
        test::make_noise_track(path, seconds, 4.0 * i, 20 + i);
        tracks.push_back({QStringLiteral("t%1").arg(i), path});
        ExportChoices track;
        track.source = path;
        track.title = QStringLiteral("t%1").arg(i);
        track.artist = QStringLiteral("Анна");
        track.cover_source = cover;
        track.formats = formats;
        choices.push_back(track);
    }
    AlbumExportRequest request;
    request.output_dir = out.path();
    request.artist = QStringLiteral("Анна");
    request.album = QStringLiteral("Пластинка");
    request.tracks = choices;
    request.analysis = AlbumAnalyzer().analyze(tracks);
    request.plan = build_album_plan(request.analysis, GenreProfile::AUTO, Intensity::STANDARD);
    return request;
}

// Every file and folder under `folder`, hidden ones included.
QStringList everything_under(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    return out;
}

TEST(AlbumExportTest, ACancelAfterAFinishedTrackRemovesTheWholeAlbumFolder) {
    test::TempDir dir;
    test::TempDir out;
    const AlbumExportRequest request =
        album_request(dir, out, 2, 3.0, {QStringLiteral("wav24")});

    // Stop once one track's export has finished: its finished folder goes too.
    std::atomic<bool> one_finished{false};
    const ProgressCallback progress = [&](int, const QString& message) {
        if (message.endsWith(QStringLiteral("Экспорт и повторная проверка завершены"))) {
            one_finished = true;
        }
    };
    EXPECT_THROW(export_album(request, progress, [&] { return one_finished.load(); }),
                 ProcessingError);
    EXPECT_TRUE(one_finished);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});

    // Uncancelled, the same request leaves one folder with both tracks and the album report.
    const AlbumExportResult result = export_album(request);
    EXPECT_EQ(QDir(out.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Анна - Пластинка — KR-T Album Upgrade")});
    EXPECT_EQ(result.tracks.size(), 2u);
    EXPECT_TRUE(QFileInfo::exists(result.report_path));
}

// The album after processing is gated over the first format's read-backs: its figures are what
// measuring the delivered files as an album again gives, and each track's figures are its own
// export's read-back. One cover is made and saved into every track's folder.
TEST(AlbumExportTest, TheAlbumAfterIsTheDeliveredFilesMeasuredAgain) {
    test::TempDir dir;
    test::TempDir out;
    const AlbumExportRequest request = album_request(
        dir, out, 3, 3.0, {QStringLiteral("flac24"), QStringLiteral("mp3")});
    const AlbumExportResult result = export_album(request);

    std::vector<AlbumTrack> delivered;
    QByteArray first_cover;
    for (std::size_t i = 0; i < result.tracks.size(); ++i) {
        const UpgradeExportResult& track = result.tracks[i];
        const QString flac = track.created_files[1];
        ASSERT_TRUE(flac.endsWith(QStringLiteral(".flac"))) << flac.toStdString();
        delivered.push_back({request.tracks[i].title, flac});
        const QByteArray cover = test::read_all(QDir(track.output_dir).filePath(QStringLiteral("cover.jpg")));
        ASSERT_FALSE(cover.isEmpty());
        if (i == 0) first_cover = cover;
        EXPECT_EQ(cover, first_cover) << i;
    }
    const AlbumAnalysis again = AlbumAnalyzer().analyze(delivered);
    const Json report = parse_json_strict(test::read_all(result.report_path), QStringLiteral("album-report.json"));
    EXPECT_NEAR(report["album_after"]["integrated_lufs"].get<double>(), again.integrated_lufs,
                1e-9);
    EXPECT_NEAR(report["album_after"]["true_peak_db"].get<double>(), again.true_peak_db, 1e-9);
    for (std::size_t i = 0; i < delivered.size(); ++i) {
        const Json& after = report["tracks"][i]["after"];
        EXPECT_NEAR(after["integrated_lufs"].get<double>(),
                    again.tracks[i].analysis.integrated_lufs, 1e-9);
        EXPECT_NEAR(after["loudness_range"].get<double>(),
                    again.tracks[i].analysis.loudness_range, 1e-9);
        EXPECT_EQ(result.tracks[i].final_analyses.front(), again.tracks[i].analysis) << i;
    }
}

#ifndef Q_OS_WIN
// However many tracks run side by side, the album's measurements, renders and read-backs share
// one budget of KRT_JOBS FFmpeg children; a track's formats do not each get that many again.
TEST(AlbumExportTest, TheWholeAlbumSharesOneBudgetOfFfmpegChildren) {
    test::TempDir dir;
    test::TempDir out;
    const AlbumExportRequest request = album_request(
        dir, out, 3, 1.0, {QStringLiteral("wav24"), QStringLiteral("mp3")});
    // A stand-in FFmpeg: a measuring pass ("[measured]") or a render (a partial output) marks
    // itself running for half a second and writes down how many such runs were running with it.
    test::TempDir bin;
    ASSERT_TRUE(QDir().mkpath(bin.file(QStringLiteral("running"))));
    const QString script = bin.file(QStringLiteral("ffmpeg"));
    test::write_bytes(script, "#!/bin/sh\n"
                              "d=\"$(dirname \"$0\")\"\n"
                              "case \"$*\" in *'[measured]'*|*krt-part*)\n"
                              "  touch \"$d/running/$$\"; sleep 0.5\n"
                              "  ls \"$d/running\" | wc -l >> \"$d/together\"\n"
                              "  rm \"$d/running/$$\";;\n"
                              "esac\n"
                              "exec ffmpeg \"$@\"\n");
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    const test::EnvOverride locator("KRT_FFMPEG", script.toLocal8Bit());
    const test::EnvOverride workers("KRT_JOBS", QByteArray("2"));

    const AlbumExportResult result = export_album(request);
    EXPECT_EQ(result.tracks.size(), 3u);
    int most = 0;
    int runs = 0;
    for (const QByteArray& line : test::read_all(bin.file(QStringLiteral("together"))).split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        ++runs;
        most = std::max(most, line.trimmed().toInt());
    }
    // Per track at least the measurement, two renders and two read-backs.
    EXPECT_GE(runs, 15);
    EXPECT_EQ(most, 2);
}

// Cancelling while several tracks render stops every FFmpeg child and leaves nothing behind:
// no partial file, no finished file, no folder.
TEST(AlbumExportTest, ACancelWhileTracksRenderLeavesNoPartialFile) {
    test::TempDir dir;
    test::TempDir out;
    const AlbumExportRequest request = album_request(
        dir, out, 3, 3.0, {QStringLiteral("wav24"), QStringLiteral("flac24"), QStringLiteral("mp3")});
    test::RealTimeFfmpeg slow;
    int most_partials = 0;
    const CancelCallback cancel = [&] {
        int partials = 0;
        for (const QString& path : everything_under(out.path())) {
            if (path.contains(QStringLiteral(".krt-part."))) ++partials;
        }
        most_partials = std::max(most_partials, partials);
        return most_partials >= 2;
    };
    EXPECT_THROW(export_album(request, {}, cancel), Cancelled);
    EXPECT_GE(most_partials, 2);
    EXPECT_EQ(slow.alive(), 0);
    EXPECT_EQ(everything_under(out.path()), QStringList{});
}
#endif

}  // namespace
}  // namespace vornax::upgrade
