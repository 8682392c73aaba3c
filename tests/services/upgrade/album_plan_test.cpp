/*
 * Tests turning an album analysis into one shared gain and per-track processing plans.
 * `analysis_at` and `album_of` build synthetic analyses whose album loudness is set directly
 * rather than measured, so the gain arithmetic can be checked by hand. The first three tests check
 * the plan's numbers, which track gets named as the limiter, and the loud, silent and empty edge
 * cases. The last test renders real files from the plan and re-measures them, to check that the
 * tracks keep their loudness differences.
 */
#include "vornax_music/services/upgrade/album_plan.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/renderer.h"

namespace vornax::upgrade {
namespace {

// The note for a -12 LUFS target comes from the planner's own function, so these expectations
// follow its wording.
const QString UNREACHABLE_12 = unreachable_target_warning(-12.0);

// A stereo analysis of a track with some dynamics, at `lufs` with its true peak at `peak`.
AnalysisResult analysis_at(double lufs, double peak) {
    // Every field the planner reads is filled. The status and the analyzer warning let the tests
    // check what the track plans carry over.
    AnalysisResult a;
    a.channels = 2;
    a.duration = 180.0;
    a.integrated_lufs = lufs;
    a.true_peak_db = peak;
    a.sample_peak_db = peak - 0.3;
    a.loudness_range = 8.0;
    a.rms_db = lufs - 3.0;
    a.crest_factor_db = 12.0;
    a.noise_floor_db = -80.0;
    a.low_band_relative_db = -10.0;
    a.statuses.set(QStringLiteral("Низ"), QStringLiteral("чистый"));
    a.warnings << QStringLiteral("заметка анализатора");
    return a;
}

// The album's integrated loudness is taken from the argument and never derived from the tracks.
// Names and paths are 1-based because `++i` runs first in the braced list, so the second track is
// «Трек 2».
AlbumAnalysis album_of(const std::vector<std::pair<double, double>>& tracks, double album_lufs) {
    AlbumAnalysis album;
    int i = 0;
    for (const auto& [lufs, peak] : tracks) {
        AlbumTrackAnalysis track;
        track.track = {QStringLiteral("Трек %1").arg(++i), QStringLiteral("/music/%1.wav").arg(i)};
        track.analysis = analysis_at(lufs, peak);
        album.tracks.push_back(track);
    }
    album.integrated_lufs = album_lufs;
    return album;
}

// Requested gain is the target minus the album: -12 - (-19.5) = 7.5. The smallest peak allowance,
// 5.4 from track 0, caps it, so the planned loudness is -14.1.
TEST(AlbumPlanTest, OneGainForEveryTrackKeepsTheirDistances) {
    // -1 dBTP ceiling: the tracks' peaks allow 5.4, 10.9 and 14.9 dB; the album asks for 7.5.
    const AlbumAnalysis album = album_of({{-18.0, -6.5}, {-22.0, -12.0}, {-26.0, -16.0}}, -19.5);
    const AlbumPlan plan = build_album_plan(album, GenreProfile::ROCK, Intensity::STANDARD);

    EXPECT_EQ(plan.target_lufs, -12.0);
    EXPECT_EQ(plan.true_peak_db, -1.0);
    EXPECT_DOUBLE_EQ(plan.requested_gain_db, 7.5);
    EXPECT_DOUBLE_EQ(plan.gain_db, 5.4);
    EXPECT_DOUBLE_EQ(plan.planned_lufs, -19.5 + 5.4);
    EXPECT_EQ(plan.limiting_track, 0);
    // The first track costs the album 2.1 dB: worth the target note, not a name.
    EXPECT_EQ(plan.warnings, QStringList{UNREACHABLE_12});

    ASSERT_EQ(plan.tracks.size(), 3u);
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        const AlbumTrackPlan& track = plan.tracks[i];
        const AnalysisResult& analysis = album.tracks[i].analysis;
        EXPECT_EQ(track.track, album.tracks[i].track);
        // Each target is the track's own loudness plus the shared 5.4 dB, for example -18 + 5.4 =
        // -12.6 and -26 + 5.4 = -20.6.
        EXPECT_DOUBLE_EQ(track.plan.target_lufs, analysis.integrated_lufs + 5.4) << i;
        // Everything but the loudness is the single-track plan's.
        const ProcessingPlan single =
            build_processing_plan(analysis, GenreProfile::ROCK, Intensity::STANDARD);
        EXPECT_EQ(track.plan.filters(), single.filters());
        ASSERT_EQ(track.plan.modules.size(), single.modules.size());
        for (std::size_t m = 0; m < single.modules.size(); ++m) {
            if (single.modules[m].module_id == u"loudness") continue;
            EXPECT_EQ(track.plan.modules[m], single.modules[m]) << m;
        }
        // The loudness decision is read at position 6, so this test relies on the single-track
        // plan keeping that module order.
        const ModuleDecision& loudness = track.plan.modules[6];
        EXPECT_EQ(*loudness.parameters.find(QStringLiteral("target_lufs")),
                  ParameterValue(track.plan.target_lufs));
        EXPECT_EQ(*loudness.parameters.find(QStringLiteral("album_gain_db")), ParameterValue(5.4));
        // The single plan's own target note (the first track's) gives way to the album's.
        EXPECT_EQ(single.warnings.contains(UNREACHABLE_12), i == 0) << i;
        // Only the analyzer's note survives in each track plan. The single plan's target note is
        // dropped, even for track 0.
        EXPECT_EQ(track.plan.warnings, QStringList{QStringLiteral("заметка анализатора")});
    }
    EXPECT_DOUBLE_EQ(plan.tracks[0].plan.target_lufs - plan.tracks[2].plan.target_lufs, 8.0);
}

// The loss is the requested 8.5 dB minus the hot track's allowance. The naming threshold therefore
// sits between 2.9 and 3.1 dB lost, and the 2.1 dB loss in the previous test stays unnamed.
TEST(AlbumPlanTest, ATrackWhosePeaksHoldTheAlbumDownIsNamed) {
    struct Case {
        const char* name;
        double hot_peak;  // of the second track; the others allow 10.9 and 14.9 dB
        double gain;
        bool named;
    };
    const std::vector<Case> cases = {
        // -1.1 dB allowed against 8.5 for the others: 9.6 dB lost.
        {"hot peaks", 0.0, -1.1, true},
        // 5.6 dB allowed: 2.9 dB lost, under the limit.
        {"warm peaks", -6.7, 5.6, false},
        // 5.4 dB allowed: 3.1 dB lost.
        {"just over", -6.5, 5.4, true},
    };
    for (const Case& c : cases) {
        const AlbumAnalysis album =
            album_of({{-22.0, -12.0}, {-18.0, c.hot_peak}, {-26.0, -16.0}}, -20.5);
        const AlbumPlan plan = build_album_plan(album, GenreProfile::AUTO, Intensity::STANDARD);
        EXPECT_NEAR(plan.gain_db, c.gain, 1e-9) << c.name;
        EXPECT_EQ(plan.limiting_track, 1) << c.name;
        const bool named = std::any_of(plan.warnings.begin(), plan.warnings.end(),
                                       [](const QString& w) { return w.contains(u"«Трек 2»"); });
        EXPECT_EQ(named, c.named) << c.name << ": " << plan.warnings.join(u'|').toStdString();
    }
    // With two tracks the loss is still 8.5 - (-1.1) = 9.6, and it is printed with one decimal in
    // the message.
    const AlbumPlan hot = build_album_plan(album_of({{-22.0, -12.0}, {-18.0, 0.0}}, -20.5),
                                           GenreProfile::AUTO, Intensity::STANDARD);
    EXPECT_TRUE(hot.warnings.contains(QStringLiteral(
        "Пики трека «Трек 2» ограничивают громкость всего альбома: без них альбом был бы громче "
        "на 9.6 дБ. Проверьте пики этого трека.")))
        << hot.warnings.join(u'|').toStdString();
}

TEST(AlbumPlanTest, LoudSilentAndEmptyAlbums) {
    // A loud album under a louder intensity is not made louder.
    const AlbumPlan loud = build_album_plan(album_of({{-8.0, -2.0}, {-8.5, -3.0}}, -8.2),
                                            GenreProfile::AUTO, Intensity::DENSE);
    // The DENSE target of -9 is below the album's -8.2, so the shared gain becomes a cut.
    EXPECT_DOUBLE_EQ(loud.target_lufs, -9.0);
    EXPECT_LT(loud.gain_db, 0.0);
    EXPECT_TRUE(loud.warnings.contains(
        QStringLiteral("Альбом уже громкий: агрессивное увеличение громкости отключено.")));

    const AlbumPlan silent = build_album_plan(album_of({{-120.0, -120.0}}, -120.0),
                                              GenreProfile::AUTO, Intensity::STANDARD);
    // A silent album gets no gain and a single warning.
    EXPECT_EQ(silent.gain_db, 0.0);
    EXPECT_EQ(silent.warnings.size(), 1);

    // An album with no tracks cannot be planned and is rejected as invalid input.
    EXPECT_THROW(build_album_plan(AlbumAnalysis{}, GenreProfile::AUTO, Intensity::STANDARD),
                 InvalidInputError);
}

// This runs real rendering, so it needs FFmpeg and exercises the plan end to end, not just its
// numbers.
TEST(AlbumPlanTest, RenderedTracksKeepTheirLoudnessDifferences) {
    test::TempDir dir;
    std::vector<AlbumTrack> tracks;
    const double gains[] = {0.0, 3.5, 7.0};
    for (int i = 0; i < 3; ++i) {
        tracks.push_back({QStringLiteral("t%1").arg(i), dir.file(QStringLiteral("t%1.wav").arg(i))});
        test::make_noise_track(tracks.back().path, 6.0 + i, gains[i], 11 + i);
    }
    const AlbumAnalysis album = AlbumAnalyzer().analyze(tracks);
    const AlbumPlan plan = build_album_plan(album, GenreProfile::ROCK, Intensity::STANDARD);
    // A substantial raise is required; with little gain the pairwise differences would trivially
    // stay the same.
    ASSERT_GT(plan.gain_db, 3.0) << "the tracks should need raising";

    std::vector<double> before;
    std::vector<double> after;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const QString out = dir.file(QStringLiteral("out%1.wav").arg(i));
        AudioProcessor().render(
            RenderJob{tracks[i].path, out, QStringLiteral("wav24"), plan.tracks[i].plan});
        before.push_back(album.tracks[i].analysis.integrated_lufs);
        after.push_back(AudioAnalyzer().analyze(out).integrated_lufs);
    }
    for (std::size_t i = 0; i < before.size(); ++i) {
        for (std::size_t j = i + 1; j < before.size(); ++j) {
            // One shared gain should shift every track alike, so each pair's difference after
            // rendering must stay within 0.5 LU of its difference before.
            EXPECT_NEAR(after[i] - after[j], before[i] - before[j], 0.5) << i << " vs " << j;
        }
    }
}

}  // namespace
}  // namespace vornax::upgrade
