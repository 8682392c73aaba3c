#include "vornax_music/services/upgrade/preview.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/renderer.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace vornax::upgrade {
namespace {

using test::TempDir;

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
        EXPECT_EQ(detail::preview_segment(c.duration, c.start),
                  (detail::PreviewSegment{c.expected_start, c.expected_length}))
            << c.duration << " " << c.start.value_or(-1);
    }
}

TEST(PreviewGraphTest, BothSidesEndInTheSameGainAndLimiterElements) {
    const auto a_side = [](double lufs, double peak) {
        return detail::preview_a_graph(
            constant_loudness_gain_db(lufs, peak, PREVIEW_TARGET_LUFS, PREVIEW_TRUE_PEAK_DB));
    };
    EXPECT_EQ(a_side(-10.0, -0.5), QStringLiteral("volume=-6.000000dB:precision=double,"
                                                  "alimiter=limit=0.84139514:level=false"));
    // Limited by the ceiling, not the 14 dB the target asks for.
    EXPECT_EQ(a_side(-30.0, -3.0), QStringLiteral("volume=1.400000dB:precision=double,"
                                                  "alimiter=limit=0.84139514:level=false"));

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

TEST(PreviewGraphTest, BGainComesFromTheProcessedMeasurement) {
    const auto measured = [](const char* loudness, const char* peak) {
        TextMap map;
        map.set(QStringLiteral("input_i"), QLatin1String(loudness));
        map.set(QStringLiteral("input_tp"), QLatin1String(peak));
        return map;
    };
    EXPECT_DOUBLE_EQ(detail::preview_b_gain(measured("-20.00", "-5.00")), 3.4);
    EXPECT_DOUBLE_EQ(detail::preview_b_gain(measured("-12.50", "-0.40")), -3.5);
    // A silent processed track gets no gain instead of a non-finite one.
    EXPECT_EQ(detail::preview_b_gain(measured("-inf", "-inf")), 0.0);
    EXPECT_THROW(detail::preview_b_gain(measured("loud", "-1.0")), ProcessingError);
}

class PreviewRunTest : public ::testing::Test {
  protected:
    void TearDown() override {
        service.cleanup();
        if (saved_ffmpeg.isNull()) {
            qunsetenv("KRT_FFMPEG");
        } else {
            qputenv("KRT_FFMPEG", saved_ffmpeg);
        }
    }

    QString tone(double seconds) {
        const QString path = dir.file(QStringLiteral("tone.wav"));
        test::make_tone(path, seconds, 44100, 2,
                        {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")});
        return path;
    }

    static AnalysisResult analysis_of(double duration, double lufs, double peak) {
        AnalysisResult analysis;
        analysis.duration = duration;
        analysis.integrated_lufs = lufs;
        analysis.true_peak_db = peak;
        analysis.channels = 2;
        return analysis;
    }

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
        file.write(QStringLiteral("#!/bin/sh\ncase \"$*\" in *pcm_s16le*) touch '%1'; %2;; esac\n"
                                  "exec ffmpeg \"$@\"\n")
                       .arg(marker, segment_behaviour)
                       .toUtf8());
        file.close();
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
        qputenv("KRT_FFMPEG", QFile::encodeName(script));
        return marker;
    }

    const QByteArray saved_ffmpeg = qgetenv("KRT_FFMPEG");
    TempDir dir;
    PreviewService service;
    std::vector<std::pair<int, QString>> reports;
    ProgressCallback record = [this](int percent, const QString& message) {
        reports.emplace_back(percent, message);
    };
};

TEST_F(PreviewRunTest, BothSidesAreLoudnessMatchedSegments) {
    // Five seconds of a -18 dBFS tone; the plan lifts the presence band so the B side would be
    // louder without its own measurement.
    const QString source = tone(5.0);
    const AnalysisResult analysis = AudioAnalyzer().analyze(source);
    const PreviewResult result = service.create(
        source, analysis, plan_with({QStringLiteral("equalizer=f=440:t=q:w=1:g=6")}), 1.5, record);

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
        EXPECT_NEAR(loudness_of(side), PREVIEW_TARGET_LUFS, 0.6);
    }
    // Nothing was written beside the source.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("tone.wav")});

    service.cleanup();
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(service.folders().isEmpty());
    service.cleanup();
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
        const QString marker = fake_segment_tool(QLatin1String(c.behaviour));
        QFile::remove(marker);
        const CancelCallback cancel = [&] {
            return c.cancel_on_segment && QFileInfo::exists(marker);
        };
        const qsizetype before = service.folders().size();
        try {
            service.create(source, analysis_of(1.0, -20.0, -10.0), plan_with({}), std::nullopt,
                           record, cancel);
            ADD_FAILURE() << "preview created";
        } catch (const ProcessingError& error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
            EXPECT_EQ(c.cancel_on_segment, dynamic_cast<const RenderCancelled*>(&error) != nullptr);
        }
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
    ASSERT_EQ(::mkfifo(QFile::encodeName(source).constData(), 0600), 0);
    try {
        service.create(source, analysis_of(30.0, -20.0, -6.0), plan_with({}), std::nullopt, record,
                       [] { return true; });
        FAIL() << "not cancelled";
    } catch (const RenderCancelled& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Рендер отменён пользователем."));
    }
    EXPECT_TRUE(reports.empty());
    ASSERT_EQ(service.folders().size(), 1);
    EXPECT_TRUE(QFileInfo(service.folders().front()).isDir());
}
#endif

}  // namespace
}  // namespace vornax::upgrade
