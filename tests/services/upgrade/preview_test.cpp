/*
 * Tests the A/B preview service in two layers. First come the pure helpers in detail: segment
 * choice, the two FFmpeg filter graphs, and the shared playback level. Then PreviewService::create
 * runs against real FFmpeg: it renders a segment of the source (A) and the same segment through
 * the plan's filters (B) into a fresh temp folder, at one matched level under the preview ceiling,
 * and reports progress. The service keeps every folder it made, even after a failure, until
 * cleanup(). The run tests swap the FFmpeg binary through KRT_FFMPEG to fake failures, and
 * TearDown restores it.
 */
#include "vornax_music/services/upgrade/preview.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/renderer.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace vornax::upgrade {
namespace {

using test::TempDir;

// A segment runs 25 s, or the whole track if shorter, and never less than 1 s. With no start it is
// centred: (100 - 25) / 2 = 37.5. A given start is clamped into [0, duration - length], so 90
// becomes 75 and -5 becomes 0. A 10 s track ignores start 4 and plays from 0.
TEST(PreviewSegmentTest, SegmentIsCentredOrClampedIntoTheTrack) {
    const struct {
        double duration;
        std::optional<double> start;
        double expected_start;
        double expected_length;
    } cases[] = {
        {100.0, std::nullopt, 37.5, 25.0}, {100.0, 90.0, 75.0, 25.0},
        {100.0, -5.0, 0.0, 25.0},          {100.0, 12.25, 12.25, 25.0},
        {10.0, std::nullopt, 0.0, 10.0},   {10.0, 4.0, 0.0, 10.0},
        {0.4, std::nullopt, 0.0, 1.0},     {0.0, 3.0, 0.0, 1.0},
    };
    for (const auto& c : cases) {
        // value_or(-1) only labels the failure message.
        EXPECT_EQ(detail::preview_segment(c.duration, c.start),
                  (detail::PreviewSegment{c.expected_start, c.expected_length}))
            << c.duration << " " << c.start.value_or(-1);
    }
}

// alimiter's limit 0.84139514 is 10^(-1.5/20), the linear form of a -1.5 dB ceiling.
TEST(PreviewGraphTest, BothSidesEndInTheSameGainAndLimiterElements) {
    const auto a_side = [](double lufs, double peak) {
        return detail::preview_a_graph(
            constant_loudness_gain_db(lufs, peak, PREVIEW_TARGET_LUFS, PREVIEW_TRUE_PEAK_DB));
    };
    // Moving from -10 LUFS to the -16 target takes -6 dB, and a -0.5 dBTP peak needs no further
    // limit.
    EXPECT_EQ(a_side(-10.0, -0.5), QStringLiteral("volume=-6.000000dB:precision=double,"
                                                  "alimiter=limit=0.84139514:level=false"));
    // Limited by the ceiling, not the 14 dB the target asks for.
    EXPECT_EQ(a_side(-30.0, -3.0), QStringLiteral("volume=1.400000dB:precision=double,"
                                                  "alimiter=limit=0.84139514:level=false"));

    // With no filters the B side is only the gain and the limiter. Given filters come first,
    // joined by commas in plan order.
    EXPECT_EQ(detail::preview_b_graph({}, -3.25),
              QStringLiteral("volume=-3.250000dB:precision=double,"
                             "alimiter=limit=0.84139514:level=false"));
    EXPECT_EQ(detail::preview_b_graph({QStringLiteral("highpass=f=30"),
                                       QStringLiteral("equalizer=f=260:t=q:w=1.1:g=-1.5")},
                                      2.0),
              QStringLiteral("highpass=f=30,equalizer=f=260:t=q:w=1.1:g=-1.5,"
                             "volume=2.000000dB:precision=double,"
                             "alimiter=limit=0.84139514:level=false"));
}

// The expected values follow one rule. Each side may gain at most the -1.5 ceiling minus its true
// peak minus 0.1 dB. The shared level is the lowest of -16 and each side's loudness plus that
// gain, and each side's gain is the level minus its loudness. Worked example: B at -28 LUFS, -1
// dBTP allows -0.6 dB, so the level is -28.6 and A gains 1.4.
TEST(PreviewLevelsTest, BothSidesGetTheLevelNeitherSidesPeaksForbid) {
    // Values go in as text, exactly as a measurement would print them, including "-inf".
    const auto measured = [](const char* loudness, const char* peak) {
        TextMap map;
        map.set(QStringLiteral("input_i"), QLatin1String(loudness));
        map.set(QStringLiteral("input_tp"), QLatin1String(peak));
        return map;
    };
    const struct {
        const char* a_lufs;
        const char* a_peak;
        const char* b_lufs;
        const char* b_peak;
        detail::PreviewLevels expected;
    } cases[] = {
        // Both reach the target: each side gets its own gain to -16.
        {"-20.00", "-8.00", "-18.00", "-6.00", {-16.0, 4.0, 2.0}},
        {"-10.00", "-0.50", "-12.50", "-0.40", {-16.0, -6.0, -3.5}},
        // The original's peaks stop it at -20.1 (-18.6 - 1.5 + 0.1 - 0.1): the processed side,
        // whose peaks would allow -15.6, plays at that level too.
        {"-18.60", "-0.10", "-18.00", "-4.00", {-20.1, -1.5, -2.1}},
        // The processed side's peaks bound both.
        {"-30.00", "-12.00", "-28.00", "-1.00", {-28.6, 1.4, -0.6}},
        // A silent side bounds nothing and keeps 0 dB.
        {"-20.00", "-8.00", "-inf", "-inf", {-16.0, 4.0, 0.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.a_lufs << " " << c.b_lufs);
        const detail::PreviewLevels levels =
            detail::preview_levels(measured(c.a_lufs, c.a_peak), measured(c.b_lufs, c.b_peak));
        EXPECT_NEAR(levels.level_lufs, c.expected.level_lufs, 1e-9);
        EXPECT_NEAR(levels.original_gain_db, c.expected.original_gain_db, 1e-9);
        EXPECT_NEAR(levels.upgraded_gain_db, c.expected.upgraded_gain_db, 1e-9);
    }
    // Loudness text that does not parse as a number throws ProcessingError.
    EXPECT_THROW(detail::preview_levels(measured("loud", "-1.0"), measured("-20", "-3")),
                 ProcessingError);
}

class PreviewRunTest : public ::testing::Test {
  protected:
    // Removes the service's folders and puts KRT_FFMPEG back, so a fake tool set in one test never
    // reaches the next.
    void TearDown() override {
        service.cleanup();
        if (saved_ffmpeg.isNull()) {
            qunsetenv("KRT_FFMPEG");
        } else {
            qputenv("KRT_FFMPEG", saved_ffmpeg);
        }
    }

    // A 16-bit stereo 44.1 kHz WAV written inside the test's temp dir.
    QString tone(double seconds) {
        const QString path = dir.file(QStringLiteral("tone.wav"));
        test::make_tone(path, seconds, 44100, 2,
                        {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
        return path;
    }

    // A minimal analysis with only duration, loudness, peak and two channels set; every other
    // field keeps its default.
    static AnalysisResult analysis_of(double duration, double lufs, double peak) {
        AnalysisResult analysis;
        analysis.duration = duration;
        analysis.integrated_lufs = lufs;
        analysis.true_peak_db = peak;
        analysis.channels = 2;
        return analysis;
    }

    // A plan with one unnamed decision carrying the given filters, aiming at -12 LUFS with a -1
    // dBTP ceiling.
    static ProcessingPlan plan_with(const QStringList& filters) {
        ProcessingPlan plan;
        plan.target_lufs = -12.0;
        plan.true_peak_db = -1.0;
        ModuleDecision decision;
        decision.filters = filters;
        plan.modules.push_back(decision);
        return plan;
    }

    // Integrated loudness measured independently with FFmpeg's ebur128 filter.
    static double loudness_of(const QString& path) {
        const ToolResult result =
            run_tool(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128", "-f", "null", "-"},
                     60.0, QStringLiteral("ffmpeg hung"));
        // Parsing starts at the last summary header, so earlier per-window "I:" readings are not
        // picked up.
        const qsizetype summary =
            result.std_err.lastIndexOf(QStringLiteral("Integrated loudness:"));
        const QString tail = result.std_err.mid(summary);
        const qsizetype at = tail.indexOf(QStringLiteral("I:"));
        return tail.mid(at + 2).trimmed().section(QLatin1Char(' '), 0, 0).toDouble();
    }

    // Makes the FFmpeg the service starts a script that behaves as `segment_behaviour` when asked
    // for a preview segment and runs the real ffmpeg otherwise; returns the file the script
    // touches when it starts a segment.
    QString fake_segment_tool(const QString& segment_behaviour) {
        const QString script = dir.file(QStringLiteral("ffmpeg-wrapper"));
        const QString marker = script + QStringLiteral(".segment");
        QFile file(script);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The case matches whenever any argument contains pcm_s16le, which these tests take to be
        // a segment render. The marker is touched before the behaviour runs, so a cancel callback
        // can see that a segment has started.
        file.write(QStringLiteral("#!/bin/sh\ncase \"$*\" in *pcm_s16le*) touch '%1'; %2;; esac\n"
                                  "exec ffmpeg \"$@\"\n")
                       .arg(marker, segment_behaviour)
                       .toUtf8());
        file.close();
        // The script must be executable for the service to start it.
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        qputenv("KRT_FFMPEG", QFile::encodeName(script));
        return marker;
    }

    // Read when the fixture is built, before the test body can change the variable. isNull tells
    // an unset variable apart from an empty one.
    const QByteArray saved_ffmpeg = qgetenv("KRT_FFMPEG");
    TempDir dir;
    PreviewService service;
    std::vector<std::pair<int, QString>> reports;
    // Stores every progress call in order, for exact comparison.
    ProgressCallback record = [this](int percent, const QString& message) {
        reports.emplace_back(percent, message);
    };
};

TEST_F(PreviewRunTest, BothSidesAreLoudnessMatchedSegments) {
    // Five seconds of a -18 dBFS tone; the plan lifts the presence band so the B side would be
    // louder without its own measurement.
    const QString source = tone(5.0);
    const AnalysisResult analysis = AudioAnalyzer().analyze(source);
    // Asks for a start of 1.5 s, but the 5 s track is shorter than a segment, so both sides cover
    // 0 to 5 s.
    const PreviewResult result = service.create(
        source, analysis, plan_with({QStringLiteral("equalizer=f=440:t=q:w=1:g=6")}), 1.5, record);

    // Each create makes exactly one folder, directly under the system temp path.
    ASSERT_EQ(service.folders().size(), 1);
    const QString folder = service.folders().front();
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(QStringLiteral("krt-preview-")));
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_EQ(result,
              (PreviewResult{QDir(folder).filePath(QStringLiteral("original-loudness-matched.wav")),
                             QDir(folder).filePath(QStringLiteral("krt-loudness-matched.wav")), 0.0,
                             5.0, true}));
    EXPECT_EQ(reports,
              (std::vector<std::pair<int, QString>>{{50, QStringLiteral("Подготовлен оригинал")},
                                                    {100, QStringLiteral("A/B-превью готово")}}));
    for (const QString& side : {result.original, result.upgraded}) {
        SCOPED_TRACE(side.toStdString());
        const ToolResult probe =
            run_tool(QStringLiteral("ffprobe"),
                     {"-v", "error", "-show_entries", "stream=codec_name:format=duration", "-of",
                      "default=noprint_wrappers=1", side},
                     30.0, QStringLiteral("ffprobe hung"));
        EXPECT_TRUE(probe.std_out.contains(QStringLiteral("codec_name=pcm_s16le")));
        EXPECT_NEAR(probe.std_out.section(QStringLiteral("duration="), 1).toDouble(), 5.0, 0.05);
        // Both sides measure within 0.6 LU of the preview target, although the plan boosts B by 6
        // dB at 440 Hz.
        EXPECT_NEAR(loudness_of(side), PREVIEW_TARGET_LUFS, 0.6);
    }
    // Nothing was written beside the source.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("tone.wav")});

    service.cleanup();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(service.folders().isEmpty());
    // A second cleanup with nothing left must not throw.
    service.cleanup();
}

// Integrated loudness and true peak (the higher channel) measured independently with FFmpeg's
// ebur128 filter.
struct Heard {
    double lufs = 0.0;
    double true_peak = 0.0;
};

Heard heard(const QString& path) {
    const ToolResult result = run_tool(
        QStringLiteral("ffmpeg"),
        {"-hide_banner", "-nostats", "-i", path, "-af", "ebur128=peak=true", "-f", "null", "-"},
        60.0, QStringLiteral("ffmpeg hung"));
    const QString summary =
        result.std_err.mid(result.std_err.lastIndexOf(QStringLiteral("Integrated loudness:")));
    const auto number_after = [&](const QString& label) {
        const qsizetype at = summary.indexOf(label);
        // A missing label yields NaN, so every comparison that uses it fails instead of passing on
        // a zero.
        return at < 0 ? std::nan("")
                      : summary.mid(at + label.size()).trimmed().section(QLatin1Char(' '), 0, 0)
                            .toDouble();
    };
    return Heard{number_after(QStringLiteral("I:")), number_after(QStringLiteral("Peak:"))};
}

// Real-music-like sources, each previewed through the plan the planner makes for it: both
// segments measure within 0.5 LU of each other over the segment and stay under the ceiling.
// Under the former rule (each side matched on its whole track, each under its own ceiling) the
// quiet source with high peaks and the compressed one play several LU apart.
TEST_F(PreviewRunTest, BothSegmentsPlayAtOneLevelOnMusicLikeSources) {
    // Two pink-noise generators with different seeds make a stereo bed. The bursts are 80 Hz tones
    // that decay quickly and repeat every 1.25 s, adding high peaks over the noise. %1 is the
    // amplitude and %2 the sample rate.
    const QString stereo_noise = QStringLiteral(
        "anoisesrc=c=pink:a=%1:r=%2:s=1[l];anoisesrc=c=pink:a=%1:r=%2:s=2[r];"
        "[l][r]join=inputs=2:channel_layout=stereo");
    const QString bursts = QStringLiteral(
        "aevalsrc='%1*exp(-mod(t,1.25)*60)*sin(2*PI*80*t)|%1*exp(-mod(t,1.25)*60)*"
        "sin(2*PI*80*t)':s=%2");
    const struct {
        const char* name;
        QString graph;
        GenreProfile profile;
        const char* must_apply;  // a module the plan must apply, or null
    } rows[] = {
        {"quiet, high peaks, 48 kHz",
         stereo_noise.arg("0.02").arg(48000) + QStringLiteral("[n];") +
             bursts.arg("0.95").arg(48000) +
             QStringLiteral("[k];[n][k]amix=inputs=2:normalize=0"),
         GenreProfile::ACOUSTIC, nullptr},
        {"loud pressed master, 44.1 kHz",
         stereo_noise.arg("0.5").arg(44100) +
             QStringLiteral(",volume=14dB,alimiter=limit=0.98:level=false"),
         GenreProfile::ROCK, nullptr},
        {"processing lowers the peaks (density), 48 kHz",
         stereo_noise.arg("0.25").arg(48000) + QStringLiteral("[n];") +
             bursts.arg("0.9").arg(48000) +
             QStringLiteral("[k];[n][k]amix=inputs=2:normalize=0,"
                            "volume='if(lt(mod(t,8),4),1,0.25)':eval=frame"),
         GenreProfile::HIPHOP, "density"},
        {"mono, 44.1 kHz",
         QStringLiteral("anoisesrc=c=pink:a=0.2:r=44100:s=3[n];sine=f=110:r=44100[b];"
                        "[n][b]amix=inputs=2:normalize=0,volume='if(lt(mod(t,6),3),1,0.4)':"
                        "eval=frame"),
         GenreProfile::AUTO, nullptr},
        {"96 kHz",
         stereo_noise.arg("0.1").arg(96000) + QStringLiteral("[n];") +
             bursts.arg("0.8").arg(96000) +
             QStringLiteral("[k];[n][k]amix=inputs=2:normalize=0"),
         GenreProfile::ELECTRONIC, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString source = dir.file(QStringLiteral("source.wav"));
        // Each row writes a 30 s 24-bit source over the same file name, replacing the previous
        // row's.
        test::run_ffmpeg({QStringLiteral("-filter_complex"), row.graph, QStringLiteral("-t"),
                          QStringLiteral("30"), QStringLiteral("-c:a"),
                          QStringLiteral("pcm_s24le"), source});
        const AnalysisResult analysis = AudioAnalyzer().analyze(source);
        const ProcessingPlan plan =
            build_processing_plan(analysis, row.profile, Intensity::STANDARD);
        // Fails the row if the planner did not actually apply the named module, so the density
        // case really does change the peaks.
        if (row.must_apply) {
            bool applied = false;
            for (const ModuleDecision& module : plan.modules) {
                applied = applied || (module.module_id == QLatin1String(row.must_apply) &&
                                      module.state == ModuleState::APPLIED);
            }
            ASSERT_TRUE(applied) << row.must_apply << " not applied";
        }
        const PreviewResult result = service.create(source, analysis, plan, 2.0);
        const Heard a = heard(result.original);
        const Heard b = heard(result.upgraded);
        // Prints the measurements for inspection only; nothing in this line is asserted.
        std::printf("%-48s crest %5.1f dB  whole %6.1f LUFS %5.1f dBTP  level %6.2f  "
                    "A %6.2f LUFS %5.2f dBTP  B %6.2f LUFS %5.2f dBTP\n",
                    row.name, analysis.crest_factor_db, analysis.integrated_lufs,
                    analysis.true_peak_db, result.level_lufs, a.lufs, a.true_peak, b.lufs,
                    b.true_peak);
        EXPECT_NEAR(a.lufs, b.lufs, 0.5);
        EXPECT_NEAR(a.lufs, result.level_lufs, 0.5);
        EXPECT_LE(a.true_peak, PREVIEW_TRUE_PEAK_DB);
        EXPECT_LE(b.true_peak, PREVIEW_TRUE_PEAK_DB);
        // This source's crest is above 18 dB, and its peaks must pull the shared level below the
        // -16 target.
        if (row.name == std::string("quiet, high peaks, 48 kHz")) {
            EXPECT_GT(analysis.crest_factor_db, 18.0);
            EXPECT_LT(result.level_lufs, PREVIEW_TARGET_LUFS);
        }
        // Cleans up each row's folder before the next row reuses the service.
        service.cleanup();
    }
}

#ifdef Q_OS_UNIX
// The fake tool is a shell script.
TEST_F(PreviewRunTest, FailedSegmentKeepsItsFolderUntilCleanup) {
    const QString source = tone(1.0);
    const struct {
        const char* behaviour;
        const char* message;
        bool cancel_on_segment;
    } cases[] = {
        {"exec sleep 30", "Создание превью отменено.", true},
        {"echo 'first line' >&2; echo ' broken segment ' >&2; exit 1",
         "Не удалось создать A/B-превью. broken segment", false},
        {"exit 0", "Не удалось создать A/B-превью. ", false},  // no file written
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.behaviour);
        // Each case rewrites the wrapper, and the same marker path is reused.
        const QString marker = fake_segment_tool(QLatin1String(c.behaviour));
        // Removes a marker left by the previous case, so cancellation waits for this case's
        // segment.
        QFile::remove(marker);
        // Cancels only once the wrapper has begun the segment, and only in the case that asks for
        // it.
        const CancelCallback cancel = [&] {
            return c.cancel_on_segment && QFileInfo::exists(marker);
        };
        const qsizetype before = service.folders().size();
        try {
            service.create(source, analysis_of(1.0, -20.0, -10.0), plan_with({}), std::nullopt,
                           record, cancel);
            // ADD_FAILURE lets the folder checks below still run.
            ADD_FAILURE() << "preview created";
        } catch (const ProcessingError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
            // Only cancellation throws the RenderCancelled subtype; tool failures throw plain
            // ProcessingError.
            EXPECT_EQ(c.cancel_on_segment, dynamic_cast<const RenderCancelled*>(&error) != nullptr);
        }
        // A failed attempt still registers its folder, which stays on disk until cleanup.
        ASSERT_EQ(service.folders().size(), before + 1);
        EXPECT_TRUE(QFileInfo(service.folders().back()).isDir());
    }
    const QStringList folders = service.folders();
    // A folder removed by someone else does not disturb the cleanup.
    QDir(folders.front()).removeRecursively();
    service.cleanup();
    for (const QString& folder : folders) EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(PreviewRunTest, CancelDuringTheMeasurementGivesTheRendererMessage) {
    // A named pipe nobody writes to keeps the measurement pass waiting until it is cancelled.
    const QString source = dir.file(QStringLiteral("never.wav"));
    // Opening a FIFO for reading blocks until a writer appears, so the measurement pass cannot
    // finish.
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    try {
        // The cancel callback always returns true.
        service.create(source, analysis_of(30.0, -20.0, -6.0), plan_with({}), std::nullopt, record,
                       [] { return true; });
        FAIL() << "not cancelled";
    } catch (const RenderCancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Рендер отменён пользователем."));
    }
    // Cancelled before any side was prepared, so no progress was ever reported.
    EXPECT_TRUE(reports.empty());
    // The folder is created before measuring and survives the cancellation.
    ASSERT_EQ(service.folders().size(), 1);
    EXPECT_TRUE(QFileInfo(service.folders().front()).isDir());
}
#endif

}  // namespace
}  // namespace vornax::upgrade
