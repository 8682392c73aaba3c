#include "vornax_music/services/upgrade/album_export.h"

#include <gtest/gtest.h>

#include <QDir>
#include <atomic>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"

namespace vornax::upgrade {
namespace {

TEST(AlbumExportTest, ACancelAfterAFinishedTrackRemovesTheWholeAlbumFolder) {
    test::TempDir dir;
    test::TempDir out;
    std::vector<AlbumTrack> tracks;
    std::vector<ExportChoices> choices;
    for (int i = 0; i < 2; ++i) {
        const QString path = dir.file(QStringLiteral("t%1.wav").arg(i));
        test::make_noise_track(path, 3.0, 4.0 * i, 20 + i);
        tracks.push_back({QStringLiteral("t%1").arg(i), path});
        ExportChoices track;
        track.source = path;
        track.title = QStringLiteral("t%1").arg(i);
        track.artist = QStringLiteral("Анна");
        track.formats = {QStringLiteral("wav24")};
        choices.push_back(track);
    }
    AlbumExportRequest request;
    request.output_dir = out.path();
    request.artist = QStringLiteral("Анна");
    request.album = QStringLiteral("Пластинка");
    request.tracks = choices;
    request.analysis = AlbumAnalyzer().analyze(tracks);
    request.plan = build_album_plan(request.analysis, GenreProfile::AUTO, Intensity::STANDARD);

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

}  // namespace
}  // namespace vornax::upgrade
