#include "vornax_music/services/upgrade/album_analysis.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <cmath>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/services/upgrade/analyzer.h"

namespace vornax::upgrade {
namespace {

// `count` blocks of the energy a block of `lufs` has.
std::vector<double> blocks_at(double lufs, int count) {
    return std::vector<double>(static_cast<std::size_t>(count), std::pow(10.0, (lufs + 0.691) / 10.0));
}

TEST(AlbumAnalysisTest, GatesTheBlocksOfAllTracksTogether) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> tracks;
        double expected;
    };
    const std::vector<Case> cases = {
        {"one steady track", {blocks_at(-20.0, 50)}, -20.0},
        // Energies are averaged, weighted by length: 30 blocks at -20 and 10 at -26 give
        // -20 + 10 log10((30 + 10 × 10^-0.6) / 40), not the mean of the values (-21.5).
        {"length weighs", {blocks_at(-20.0, 30), blocks_at(-26.0, 10)}, -20.9004},
        // A track 20 LU down falls under the relative gate of the whole; an average of the
        // tracks' values would give -30.
        {"relative gate", {blocks_at(-20.0, 40), blocks_at(-40.0, 40)}, -20.0},
        {"absolute gate", {blocks_at(-20.0, 10), blocks_at(-80.0, 1000)}, -20.0},
        {"silence", {blocks_at(-90.0, 20), {0.0, 0.0}}, -120.0},
        {"no blocks", {{}}, -120.0},
    };
    for (const Case& c : cases) {
        std::vector<AlbumTrackAnalysis> tracks;
        for (const auto& blocks : c.tracks) {
            AlbumTrackAnalysis track;
            track.gating_blocks.blocks = blocks;
            tracks.push_back(track);
        }
        EXPECT_NEAR(album_analysis_of(tracks).integrated_lufs, c.expected, 1e-3) << c.name;
    }
}

TEST(AlbumAnalysisTest, BlocksThatStraddleTwoTracksJoinTheirEdges) {
    AlbumTrackAnalysis first;
    first.gating_blocks = {{1.0, 2.0, 3.0}, {10.0, 11.0}, {4.0, 5.0, 6.0}};
    AlbumTrackAnalysis second;
    second.gating_blocks = {{7.0, 8.0, 9.0}, {20.0}, {30.0, 31.0, 32.0}};
    AlbumTrackAnalysis too_short;  // under 300 ms: no edges, no blocks
    EXPECT_EQ(album_gating_blocks({first, second}),
              (std::vector<double>{10.0, 11.0, 11.0, 13.0, 15.0, 20.0}));
    EXPECT_EQ(album_gating_blocks({first, too_short, second}),
              (std::vector<double>{10.0, 11.0, 11.0, 13.0, 15.0, 20.0}));
}

TEST(AlbumAnalysisTest, BlocksComeFromEbur128Values) {
    QString printed = QStringLiteral("frame:0    pts:0       pts_time:0\n");
    // Three while the meter fills, three leading edges, two full blocks, three trailing edges.
    for (const char* value : {"-120.691", "-120.691", "-120.691", "-30", "-27", "-25", "-20",
                              "-inf", "-26", "-28", "-31"}) {
        printed += QStringLiteral("lavfi.r128.M=%1\n").arg(QLatin1String(value));
    }
    const GatingBlocks blocks = detail::gating_blocks(printed);
    const auto loudness = [](const std::vector<double>& energies) {
        std::vector<long> out;
        for (double e : energies) out.push_back(std::lround(-0.691 + 10.0 * std::log10(e)));
        return out;
    };
    EXPECT_EQ(loudness(blocks.lead), (std::vector<long>{-30, -27, -25}));
    EXPECT_EQ(loudness(blocks.blocks), (std::vector<long>{-20, -120}));  // "-inf" is -120
    EXPECT_EQ(loudness(blocks.tail), (std::vector<long>{-26, -28, -31}));
    EXPECT_EQ(detail::gating_blocks(QStringLiteral("lavfi.r128.M=-20\n")), GatingBlocks{});
}

// FFmpeg's ebur128 measurement of the files played one after the other: the integrated loudness
// it reports with the last frame. (loudnorm would not do as a reference: it meters the last
// seconds of its input twice.)
double concatenated_loudness(const QStringList& paths) {
    QStringList arguments{QStringLiteral("-hide_banner"), QStringLiteral("-nostats")};
    QString inputs;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        arguments << QStringLiteral("-i") << paths[i];
        inputs += QStringLiteral("[%1:a]").arg(i);
    }
    arguments << QStringLiteral("-filter_complex")
              << inputs + QStringLiteral("concat=n=%1:v=0:a=1,ebur128=metadata=1,"
                                         "ametadata=mode=print:key=lavfi.r128.I")
                              .arg(paths.size())
              << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), arguments);
    EXPECT_TRUE(process.waitForFinished(120000));
    const QString output = QString::fromUtf8(process.readAllStandardError());
    const qsizetype at = output.lastIndexOf(QStringLiteral("lavfi.r128.I="));
    EXPECT_GE(at, 0) << output.toStdString();
    return output.mid(at + 13).section(QLatin1Char('\n'), 0, 0).trimmed().toDouble();
}

TEST(AlbumAnalysisTest, AlbumLoudnessIsThatOfTheTracksPlayedTogether) {
    test::TempDir dir;
    const std::vector<AlbumTrack> tracks = {
        {QStringLiteral("Первый"), dir.file(QStringLiteral("01.wav"))},
        {QStringLiteral("Второй"), dir.file(QStringLiteral("02.flac"))},
        {QStringLiteral("Третий"), dir.file(QStringLiteral("03.wav"))},
    };
    test::make_noise_track(tracks[0].path, 8.0, 0.0, 1);
    test::make_noise_track(tracks[1].path, 6.0, 4.0, 2);
    test::make_noise_track(tracks[2].path, 10.0, 9.0, 3);

    AlbumAnalyzer::kept().clear();
    const AlbumAnalysis album = AlbumAnalyzer().analyze(tracks, {}, {}, 2);
    const double expected =
        concatenated_loudness({tracks[0].path, tracks[1].path, tracks[2].path});
    EXPECT_NEAR(album.integrated_lufs, expected, 0.1);
    // The tracks are a few LU apart, so the album is none of them.
    ASSERT_EQ(album.tracks.size(), 3u);
    EXPECT_GT(album.tracks[0].analysis.integrated_lufs - album.tracks[2].analysis.integrated_lufs,
              6.0);

    // Each track's analysis is the single-track analysis, its peak the album's when loudest.
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(album.tracks[i].track, tracks[i]);
        EXPECT_EQ(album.tracks[i].analysis, AudioAnalyzer().analyze(tracks[i].path)) << i;
        EXPECT_GT(album.tracks[i].gating_blocks.blocks.size(), 50u);
        EXPECT_EQ(album.tracks[i].gating_blocks.lead.size(), 3u);
    }
    EXPECT_EQ(album.loudest_peak_track, 0);
    EXPECT_EQ(album.true_peak_db, album.tracks[0].analysis.true_peak_db);

    // A second analysis of the same content decodes nothing.
    const std::size_t decodes = AlbumAnalyzer::kept().runs();
    EXPECT_EQ(AlbumAnalyzer().analyze(tracks), album);
    EXPECT_EQ(AlbumAnalyzer::kept().runs(), decodes);
}

TEST(AlbumAnalysisTest, ADamagedTrackOrACancelStopsTheAlbum) {
    test::TempDir dir;
    const QString good = dir.file(QStringLiteral("good.wav"));
    test::make_tone(good, 1.0);
    const QString broken = dir.file(QStringLiteral("broken.wav"));
    test::write_bytes(broken, QByteArray("RIFF\x10\0\0\0WAVEjunk", 16));
    try {
        AlbumAnalyzer().analyze({{QStringLiteral("a"), good}, {QStringLiteral("b"), broken}});
        FAIL() << "a damaged track was analysed";
    } catch (const InvalidInputError& error) {
        EXPECT_TRUE(error.message().contains(QStringLiteral("broken.wav"))) << error.what();
    }
    EXPECT_THROW(AlbumAnalyzer().analyze({{QStringLiteral("a"), good}}, {}, [] { return true; }),
                 AnalysisCancelled);
}

}  // namespace
}  // namespace vornax::upgrade
